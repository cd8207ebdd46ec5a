#include "player/controller.h"
#include "mltstartup.h"

#include <QMetaMethod>
#include <QMetaType>
#include <QThreadPool>
#include <clocale>
#include <cstdio>
#include <framework/mlt.h>
#include <gtest/gtest.h>

// Every case makes the player in a process of its own, as CTest runs them.
namespace {

TEST(PlayerSingleton, IsMadeOnceAndSwitchesTheProcessToC)
{
    qputenv("LC_ALL", "de_DE.UTF-8");
    startMlt();
    const bool commaLocale = qstrcmp(std::setlocale(LC_ALL, nullptr), "de_DE.UTF-8") == 0;

    Mlt::Controller &first = Mlt::Controller::singleton();
    Mlt::Controller &second = Mlt::Controller::singleton();

    EXPECT_EQ(&first, &second);
    EXPECT_EQ(qgetenv("LC_ALL"), "C");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    if (commaLocale) {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 2.5);
        EXPECT_STREQ(text, "2.5");
    }
}

TEST(PlayerSingleton, RegistersTheFrameTypeWithQt)
{
    startMlt();
    EXPECT_EQ(QMetaType::type("Mlt::Frame"), int(QMetaType::UnknownType));

    Mlt::Controller::singleton();

    const int type = QMetaType::type("Mlt::Frame");
    ASSERT_NE(type, int(QMetaType::UnknownType));
    EXPECT_EQ(QMetaType::typeFlags(type),
              QMetaType::TypeFlags(QMetaType::NeedsConstruction | QMetaType::NeedsDestruction));
    EXPECT_EQ(QMetaType::metaObjectForType(type), nullptr);
    void *frame = QMetaType::create(type);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(static_cast<Mlt::Frame *>(frame)->is_valid());
    QMetaType::destroy(type, frame);
}

// The second start of MLT must keep the engine's folders beside the
// executable, as the first one set them.
TEST(PlayerSingleton, KeepsTheEngineFoldersOfMlt)
{
    qunsetenv("MLT_DATA");
    startMlt();
    Mlt::Controller::singleton();

    const QString folder = executableFolder();
    EXPECT_EQ(QString::fromUtf8(mlt_environment("MLT_DATA")), folder + "/plugins/mlt");
    EXPECT_EQ(QString::fromUtf8(mlt_environment("MLT_PROFILES_PATH")), folder + "/opts/profiles");
    EXPECT_EQ(QString::fromUtf8(mlt_environment("MLT_APPDIR")), folder);
}

struct CacheSizeCase
{
    int maxThreads;
    int cacheSize;
};

std::ostream &operator<<(std::ostream &os, const CacheSizeCase &c)
{
    return os << c.maxThreads << " threads";
}

class PlayerAvformatCache : public testing::TestWithParam<CacheSizeCase> {};

TEST_P(PlayerAvformatCache, HoldsADecoderForEveryThreadAndAtLeastFour)
{
    startMlt();
    QThreadPool::globalInstance()->setMaxThreadCount(GetParam().maxThreads);

    Mlt::Controller::singleton();

    EXPECT_EQ(mlt_service_cache_get_size(nullptr, "producer_avformat"), GetParam().cacheSize);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, PlayerAvformatCache,
                         testing::Values(CacheSizeCase{1, 4}, CacheSizeCase{2, 4}, CacheSizeCase{4, 4},
                                         CacheSizeCase{8, 8}, CacheSizeCase{13, 13}));

// Meta-objects are what a host connects to; the concrete player has none of
// its own.
TEST(PlayerMetaObject, IsTheControllersWithItsTwoSignals)
{
    startMlt();
    const QMetaObject *meta = Mlt::Controller::singleton().metaObject();

    EXPECT_STREQ(meta->className(), "Mlt::Controller");
    EXPECT_EQ(meta, &Mlt::Controller::staticMetaObject);
    const int positionChanged = meta->indexOfSignal("positionChanged(qlonglong)");
    const int frameDisplayed = meta->indexOfSignal("frameDisplayed(SharedFrame)");
    EXPECT_GE(positionChanged, 0);
    EXPECT_EQ(frameDisplayed, positionChanged + 1);
    EXPECT_EQ(meta->methodCount() - meta->methodOffset(), 2);
}

// No rtaudio consumer exists in the engine's MLT, and no media is open:
// set-up gives up quietly however often it is asked.
TEST(PlayerConsumer, SetUpWithoutConsumerOrMediaDoesNotFail)
{
    startMlt();
    Mlt::Controller &player = Mlt::Controller::singleton();
    EXPECT_EQ(player.setupConsumer(), 0);
    EXPECT_EQ(player.setupConsumer(), 0);
}

} // namespace
