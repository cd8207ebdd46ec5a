/*
 * Checks the Qt slot object of the transport. Both its meta-object and the interface's must list
 * the same eleven public slots in one order, and the object must answer to both class names. Any
 * TransportControl, even one made on the spot, drives the process's single player, and invoking a
 * slot makes that player when it does not exist yet. The parameterised cases run each slot through
 * each meta-object against the singleton, on a 100-frame clip with a null consumer. Each case
 * prepares the producer, invokes the slot with a direct connection, then checks the producer and
 * the consumer.
 */
#include "player_fixtures.h"
#include "player_probe.h"
#include "player/transportcontrol.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Order matters: the first test compares these one by one with the methods that follow
// methodOffset.
const QList<QByteArray> slotSignatures{"play(double)", "play()",          "pause()",       "stop()",
                                       "seek(int)",    "rewind(bool)",    "fastForward(bool)",
                                       "previous(int)", "next(int)",      "setIn(int)",    "setOut(int)"};

// True selects the interface's meta-object and false the concrete control's; both are searched
// with the same slot signatures.
const QMetaObject &transportMetaObject(bool ofInterface)
{
    return ofInterface ? TransportControllable::staticMetaObject : Mlt::TransportControl::staticMetaObject;
}

TEST(PlayerTransportControl, BothMetaObjectsListTheElevenSlotsInOrder)
{
    for (const bool ofInterface : {true, false}) {
        const QMetaObject &meta = transportMetaObject(ofInterface);
        SCOPED_TRACE(meta.className());
        // methodCount minus methodOffset counts only the methods the class adds itself, so
        // QObject's inherited slots are left out.
        ASSERT_EQ(meta.methodCount() - meta.methodOffset(), slotSignatures.size());
        for (int i = 0; i < slotSignatures.size(); ++i) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            EXPECT_EQ(method.methodSignature(), slotSignatures[i]);
            EXPECT_EQ(method.methodType(), QMetaMethod::Slot);
            EXPECT_EQ(method.access(), QMetaMethod::Public);
        }
    }
}

TEST(PlayerTransportControl, AnswersToBothClassNames)
{
    Mlt::TransportControl control;
    EXPECT_STREQ(Mlt::TransportControl::staticMetaObject.className(), "Mlt::TransportControl");
    EXPECT_STREQ(TransportControllable::staticMetaObject.className(), "TransportControllable");
    EXPECT_EQ(Mlt::TransportControl::staticMetaObject.superClass(), &TransportControllable::staticMetaObject);
    EXPECT_EQ(TransportControllable::staticMetaObject.superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(control.qt_metacast("Mlt::TransportControl"), &control);
    EXPECT_EQ(control.qt_metacast("TransportControllable"), static_cast<TransportControllable *>(&control));
    EXPECT_EQ(qobject_cast<TransportControllable *>(&control), &control);
}

TEST(PlayerTransportControl, IsOwnedByThePlayerButNotItsChild)
{
    Mlt::Controller &player = Mlt::Controller::singleton();
    Mlt::TransportControl &control = PlayerProbe::transportControlOf(player);
    // The control is a member of the player, not a QObject child of it.
    EXPECT_EQ(control.parent(), nullptr);
    EXPECT_FALSE(player.children().contains(&control));
}

TEST(PlayerTransportControl, InvokingASlotMakesThePlayerFirst)
{
    // Registration of the Mlt::Frame type marks that the singleton was made already; once it
    // exists, the test cannot watch it being made, so it skips.
    if (QMetaType::type("Mlt::Frame") != QMetaType::UnknownType)
        GTEST_SKIP() << "the player of this process exists already";
    // A locale other than C beforehand shows that making the player is what sets LC_ALL to C.
    qputenv("LC_ALL", "POSIX");
    Mlt::TransportControl control;

    ASSERT_TRUE(QMetaObject::invokeMethod(&control, "pause"));

    EXPECT_NE(QMetaType::type("Mlt::Frame"), int(QMetaType::UnknownType));
    EXPECT_EQ(qgetenv("LC_ALL"), "C");
}

// ---- every slot reaches the one player ----

struct SlotCase
{
    // The slot's normalised signature, as indexOfMethod and the test names need it.
    const char *signature;
    // Calls the slot with the case's argument through QMetaMethod::invoke and returns whether the
    // call could be made.
    std::function<bool(const QMetaMethod &, QObject *)> invoke;
    // Puts the producer at a position and speed from which the slot's effect can be told apart.
    std::function<void(Mlt::Producer &, Mlt::Consumer &)> prepare;
    std::function<void(Mlt::Producer &, Mlt::Consumer &)> check;
};

std::ostream &operator<<(std::ostream &os, const SlotCase &c) { return os << c.signature; }

// Moves the producer directly, without going through the player.
void at(Mlt::Producer &media, int position, double speed)
{
    media.seek(position);
    media.set_speed(speed);
}

// Expected values follow the player's steps on a 100-frame clip with in point 0 and out point 99.
// rewind(false) from speed 2 gives 1, and fastForward(true) from -2 gives 1. previous(50) goes to
// the in point 0 and next(50) to the last frame, 99. setIn and setOut each change only their own
// end.
const std::vector<SlotCase> slotCases{
    {"play(double)",
     [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(double, -2.0)); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 50, 0); },
     [](Mlt::Producer &media, Mlt::Consumer &consumer) {
         EXPECT_EQ(media.get_speed(), -2);
         EXPECT_FALSE(consumer.is_stopped());
     }},
    {"play()", [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 50, 0); },
     [](Mlt::Producer &media, Mlt::Consumer &consumer) {
         EXPECT_EQ(media.get_speed(), 1);
         EXPECT_FALSE(consumer.is_stopped());
     }},
    {"pause()", [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 50, 1); },
     [](Mlt::Producer &media, Mlt::Consumer &consumer) {
         EXPECT_EQ(media.get_speed(), 0);
         // SetUp left the player's volume at 1 with muting off, yet pause sends 0 to the consumer.
         EXPECT_EQ(consumer.get_double("volume"), 0);
     }},
    {"stop()", [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection); },
     [](Mlt::Producer &media, Mlt::Consumer &consumer) {
         at(media, 50, 0);
         // A started consumer shows that stop() stopped it, rather than finding it stopped
         // already.
         consumer.start();
     },
     [](Mlt::Producer &media, Mlt::Consumer &consumer) {
         EXPECT_TRUE(consumer.is_stopped());
         EXPECT_EQ(media.position(), 0);
     }},
    {"seek(int)", [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(int, 30)); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 50, 2); },
     [](Mlt::Producer &media, Mlt::Consumer &) {
         EXPECT_EQ(media.position(), 30);
         EXPECT_EQ(media.get_speed(), 0);
     }},
    {"rewind(bool)",
     [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(bool, false)); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 50, 2); },
     [](Mlt::Producer &media, Mlt::Consumer &) { EXPECT_EQ(media.get_speed(), 1); }},
    {"fastForward(bool)",
     [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(bool, true)); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 50, -2); },
     [](Mlt::Producer &media, Mlt::Consumer &) { EXPECT_EQ(media.get_speed(), 1); }},
    {"previous(int)",
     [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(int, 50)); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 60, 0); },
     [](Mlt::Producer &media, Mlt::Consumer &) { EXPECT_EQ(media.position(), 0); }},
    {"next(int)", [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(int, 50)); },
     [](Mlt::Producer &media, Mlt::Consumer &) { at(media, 60, 0); },
     [](Mlt::Producer &media, Mlt::Consumer &) { EXPECT_EQ(media.position(), 99); }},
    {"setIn(int)", [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(int, 10)); },
     [](Mlt::Producer &, Mlt::Consumer &) {},
     [](Mlt::Producer &media, Mlt::Consumer &) {
         EXPECT_EQ(media.get_in(), 10);
         EXPECT_EQ(media.get_out(), 99);
     }},
    {"setOut(int)",
     [](const QMetaMethod &m, QObject *o) { return m.invoke(o, Qt::DirectConnection, Q_ARG(int, 80)); },
     [](Mlt::Producer &, Mlt::Consumer &) {},
     [](Mlt::Producer &media, Mlt::Consumer &) {
         EXPECT_EQ(media.get_in(), 0);
         EXPECT_EQ(media.get_out(), 80);
     }},
};

// The one player of the process on a clip of 100 frames, with core's "null"
// consumer in place of its own.
class PlayerSlots : public testing::TestWithParam<std::tuple<bool, SlotCase>>
{
protected:
    // Each case opens the clip afresh on the singleton and puts the volume back to 1 with muting
    // off.
    void SetUp() override
    {
        player.open(shortClip(), QString());
        ASSERT_TRUE(PlayerProbe::producerOf(player) && PlayerProbe::producerOf(player)->is_valid());
        // A clip that pauses at its end sets its own speed to 0 as soon as a
        // started consumer gets there, however soon a case looks.
        PlayerProbe::producerOf(player)->set("eof", "loop");
        consumer = &PlayerProbe::useConsumerOn(player, "null");
        ASSERT_TRUE(consumer->is_valid());
        player.setVolume(1.0, false);
    }

    // Stops a consumer the case may have started; the next case's useConsumerOn then replaces it.
    void TearDown() override { consumer->stop(); }

    Mlt::Controller &player = Mlt::Controller::singleton();
    Mlt::Consumer *consumer = nullptr;
};

TEST_P(PlayerSlots, ReachTheOnePlayerThroughEitherMetaObject)
{
    const auto &[ofInterface, c] = GetParam();
    const QMetaObject &meta = transportMetaObject(ofInterface);
    // indexOfMethod also searches inherited methods, so the next assertion makes sure the slot was
    // found in the meta-object asked for and not in a base.
    const QMetaMethod method = meta.method(meta.indexOfMethod(c.signature));
    ASSERT_TRUE(method.isValid());
    ASSERT_EQ(method.enclosingMetaObject(), &meta);
    Mlt::Producer &media = *PlayerProbe::producerOf(player);
    c.prepare(media, *consumer);

    // A slot object of its own: the slot still drives the process's player.
    Mlt::TransportControl control;
    ASSERT_TRUE(c.invoke(method, &control));

    c.check(media, *consumer);
}

// Each slot runs once per meta-object, 22 cases in all.
INSTANTIATE_TEST_SUITE_P(Slots, PlayerSlots, testing::Combine(testing::Bool(), testing::ValuesIn(slotCases)),
                         [](const testing::TestParamInfo<std::tuple<bool, SlotCase>> &info) {
                             QByteArray name = std::get<1>(info.param).signature;
                             // gtest allows only letters, digits and underscores in names, so
                             // play() becomes play and seek(int) becomes seek_int. The prefix
                             // tells the two meta-objects apart.
                             name.replace("()", "").replace('(', '_').replace(')', "");
                             return std::string(std::get<0>(info.param) ? "Interface_" : "Control_")
                                    + name.constData();
                         });

TEST(PlayerSlots, ThePlayersOwnControlPlaysByName)
{
    Mlt::Controller &player = Mlt::Controller::singleton();
    player.open(shortClip(), QString());
    Mlt::TransportControl &control = PlayerProbe::transportControlOf(player);

    // invokeMethod by name with no arguments picks play(), so the speed becomes 1. setOut needs
    // its int argument to match a slot.
    ASSERT_TRUE(QMetaObject::invokeMethod(&control, "play"));
    EXPECT_EQ(PlayerProbe::producerOf(player)->get_speed(), 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(&control, "setOut", Q_ARG(int, 40)));
    EXPECT_EQ(PlayerProbe::producerOf(player)->get_out(), 40);
    // Closing leaves the singleton without media for whatever runs next in this process.
    player.close();
}

// MLT cannot seek a producer that failed to load; the slots must not try.
TEST(PlayerSlots, LeaveMediaThatDidNotLoadAlone)
{
    QTemporaryDir folder;
    Mlt::Controller &player = Mlt::Controller::singleton();
    Mlt::Consumer &consumer = PlayerProbe::useConsumerOn(player, "null");
    // The folder is new and empty, so the file cannot exist. The player still keeps a producer,
    // but an invalid one.
    player.open(folder.filePath("missing.mp4"), QString());
    ASSERT_FALSE(PlayerProbe::producerOf(player)->is_valid());

    Mlt::TransportControl control;
    const QMetaObject &meta = TransportControllable::staticMetaObject;
    for (const SlotCase &c : slotCases)
        EXPECT_TRUE(c.invoke(meta.method(meta.indexOfMethod(c.signature)), &control)) << c.signature;

    EXPECT_FALSE(PlayerProbe::producerOf(player)->is_valid());
    // Later tests in this process reuse the singleton, so its consumer is stopped here.
    consumer.stop();
}

} // namespace
