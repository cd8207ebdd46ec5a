/*
 * Drives a PlayerProbe owned by the test, not the singleton, through each transport step on a
 * 100-frame clip with a null consumer. Each case checks the producer's speed and position, whether
 * the consumer is started, its properties and the recorded step calls. Set-up clears the record,
 * so each case sees only the steps it triggers, including those the player makes from inside
 * another step, such as play refreshing the consumer. Tables cover fast forward and rewind from
 * several speeds, play at speeds around a tenth, and previous and next around in point 20 and out
 * point 60. Single cases cover pause, seek, stop, missing media and the volume sent to plain and
 * multi consumers.
 */
#include "player_fixtures.h"
#include "player_probe.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using Call = PlayerProbe::Call;
using Calls = std::vector<Call>;

// A player on a clip of 100 frames with in point 0 and out point 99, and
// core's "null" consumer in place of its own, not started.
class PlayerTransport : public testing::Test
{
protected:
    void SetUp() override
    {
        player.open(shortClip(), QString());
        ASSERT_TRUE(player.currentProducer() && player.currentProducer()->is_valid());
        // The point tables below rely on this length: the last frame is 99.
        ASSERT_EQ(media().get_length(), 100);
        // A clip that pauses at its end sets its own speed to 0 as soon as a
        // started consumer gets there: the speeds that the cases look at
        // would depend on how fast the consumer is.
        media().set("eof", "loop");
        // useConsumer stops and replaces the player's own consumer. This pointer stays valid only
        // until that slot is replaced again.
        consumer = &player.useConsumer("null");
        ASSERT_TRUE(consumer->is_valid());
        // Clearing drops whatever open and the consumer swap recorded.
        player.calls.clear();
    }

    void TearDown() override { consumer->stop(); }

    Mlt::Producer &media() { return *player.currentProducer(); }

    // Moves the producer without going through the player, then clears the record so that these
    // moves do not count.
    void playFrom(int position, double speed)
    {
        media().seek(position);
        media().set_speed(speed);
        player.calls.clear();
    }

    // Runs the consumer on the frame at the position until it has shown it,
    // then stops it there. The time limit only stops a hang.
    void showFrameAndStop(int position)
    {
        playFrom(position, 0);
        consumer->start();
        QElapsedTimer timer;
        timer.start();
        // Polls every 5 ms until the consumer reports the frame. If the 120 s limit is reached
        // instead, the assertion after stop fails.
        while (consumer->position() != position && timer.elapsed() < 120000)
            QThread::msleep(5);
        consumer->stop();
        ASSERT_EQ(consumer->position(), position);
    }

    PlayerProbe player;
    Mlt::Consumer *consumer = nullptr;
};

// ---- speed steps ----

struct SpeedCase
{
    double before;
    // Expected speed after each step from the speed before. From 2, fastForward gives 4 either
    // way, rewind gives 1 and forced rewind gives -1. From -1, fastForward gives 0 unless forced,
    // when it gives 1.
    double fastForward, fastForwardForcing, rewind, rewindForcing;
};

std::ostream &operator<<(std::ostream &os, const SpeedCase &c) { return os << "speed " << c.before; }

class PlayerSpeedSteps : public PlayerTransport, public testing::WithParamInterface<SpeedCase>
{
protected:
    // Each step starts again from position 50 at the case's speed, so the forced and unforced
    // steps do not build on each other.
    void expectStep(void (Mlt::Controller::*step)(bool), bool forcing, double expected)
    {
        SCOPED_TRACE(forcing ? "forcing" : "not forcing");
        playFrom(50, GetParam().before);
        (player.*step)(forcing);
        EXPECT_EQ(media().get_speed(), expected);
        // From a standstill the step goes through play(), which records the new speed and starts
        // the consumer. The consumer is stopped again so that the next step starts from the same
        // state.
        if (GetParam().before == 0) {
            EXPECT_EQ(player.callsOf("play"), (Calls{{"play", expected}}));
            EXPECT_FALSE(consumer->is_stopped());
            consumer->stop();
        } else {
            // Only the speed changes: the consumer is neither started nor refreshed.
            EXPECT_TRUE(player.calls.empty());
            EXPECT_TRUE(consumer->is_stopped());
            // No volume property shows that nothing was sent to the consumer.
            EXPECT_FALSE(consumer->property_exists("volume"));
        }
    }
};

TEST_P(PlayerSpeedSteps, FastForwardAndRewind)
{
    const SpeedCase &c = GetParam();
    {
        SCOPED_TRACE("fastForward");
        expectStep(&Mlt::Controller::fastForward, false, c.fastForward);
        expectStep(&Mlt::Controller::fastForward, true, c.fastForwardForcing);
    }
    {
        SCOPED_TRACE("rewind");
        expectStep(&Mlt::Controller::rewind, false, c.rewind);
        expectStep(&Mlt::Controller::rewind, true, c.rewindForcing);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, PlayerSpeedSteps,
                         testing::Values(SpeedCase{0, 1, 1, -1, -1}, SpeedCase{1, 2, 2, 0, -1},
                                         SpeedCase{2, 4, 4, 1, -1}, SpeedCase{3, 6, 6, 1, -1},
                                         SpeedCase{0.5, 1, 1, 0, -1}, SpeedCase{-1, 0, 1, -2, -2},
                                         SpeedCase{-2, -1, 1, -4, -4}, SpeedCase{-3, -1, 1, -6, -6}));

TEST_F(PlayerTransport, RewindStepsBackFromTheLastFrameFirst)
{
    // Pairs of position before and after: from the last frame, 99, rewind moves to 98; elsewhere
    // the position stays.
    const std::vector<std::pair<int, int>> positions{{99, 98}, {98, 98}, {50, 50}};
    for (const auto &[before, after] : positions) {
        playFrom(before, 2);
        player.rewind(false);
        EXPECT_EQ(media().position(), after) << "from " << before;
        EXPECT_EQ(media().get_speed(), 1);
    }
}

TEST_F(PlayerTransport, SpeedStepsNeedAValidProducer)
{
    // A probe with no producer at all: neither step may call play or any other recorded step.
    PlayerProbe empty;
    empty.fastForward(false);
    empty.rewind(true);
    EXPECT_TRUE(empty.calls.empty());

    // A valid producer goes in first, and then the slot is replaced by a default-constructed,
    // invalid one, which the steps must also ignore. Clearing drops whatever setProducer recorded.
    ASSERT_EQ(empty.setProducer(new Mlt::Producer(player.projectProfile(), "color", "black")), 0);
    PlayerProbe::producerSlotOf(empty).reset(new Mlt::Producer());
    empty.calls.clear();
    empty.fastForward(false);
    empty.rewind(false);
    EXPECT_TRUE(empty.calls.empty());
}

// ---- play ----

struct PlayCase
{
    double speed;
    double volumeSent;  // the stored volume is 0.75
};

std::ostream &operator<<(std::ostream &os, const PlayCase &c) { return os << "speed " << c.speed; }

class PlayerPlay : public PlayerTransport, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlayerPlay, SetsTheSpeedStartsAndRefreshesTheConsumer)
{
    player.setVolume(0.75, false);
    player.scrubsAudio() = false;
    // scrub_audio starts at 1, so the check below shows that refreshConsumer(false) writes 0.
    consumer->set("scrub_audio", 1);
    player.calls.clear();

    player.play(GetParam().speed);

    EXPECT_EQ(media().get_speed(), GetParam().speed);
    EXPECT_FALSE(consumer->is_stopped());
    // play records itself first, then the refreshConsumer it makes inside, with scrubbing off
    // because scrubsAudio was set false.
    EXPECT_EQ(player.calls, (Calls{{"play", GetParam().speed}, {"refreshConsumer", 0}}));
    EXPECT_EQ(consumer->get_int("scrub_audio"), 0);
    EXPECT_EQ(consumer->get_int("refresh"), 1);
    // Speeds of at least a tenth in size, such as 0.1 and -2, send the stored 0.75. Speeds 0.05
    // and 0 send 0, while the stored volume stays 0.75.
    EXPECT_EQ(consumer->get_double("volume"), GetParam().volumeSent);
    EXPECT_EQ(player.storedVolume(), 0.75);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PlayerPlay,
                         testing::Values(PlayCase{1, 0.75}, PlayCase{-2, 0.75}, PlayCase{0.1, 0.75},
                                         PlayCase{0.05, 0}, PlayCase{0, 0}));

// ---- pause ----

TEST_F(PlayerTransport, PauseStopsOnTheFrameAfterTheOneShown)
{
    // The consumer last showed frame 40 and stops there. Pause then settles on 41, the frame after
    // it.
    showFrameAndStop(40);
    playFrom(media().position(), 1);
    player.setVolume(0.8, false);
    // These are set to the opposite of what pause writes, so the checks show that each one was
    // written.
    consumer->set("scrub_audio", 1);
    consumer->set("refresh", 0);
    player.calls.clear();

    player.pause();

    EXPECT_EQ(media().get_speed(), 0);
    EXPECT_EQ(media().position(), 41);
    EXPECT_FALSE(consumer->is_stopped());
    // Only refreshConsumer is recorded: pause sets the speed and position without going through
    // play or seek.
    EXPECT_EQ(player.calls, (Calls{{"refreshConsumer", 0}}));
    EXPECT_EQ(consumer->get_int("scrub_audio"), 0);
    EXPECT_EQ(consumer->get_int("refresh"), 1);
    EXPECT_EQ(consumer->get_double("volume"), 0);
    EXPECT_EQ(player.storedVolume(), 0.8);
}

TEST_F(PlayerTransport, PauseLeavesANonRealTimeConsumerUnrefreshed)
{
    showFrameAndStop(40);
    // With real_time 0, pause still moves to 41, even from speed -1, but it makes no refresh and
    // leaves scrub_audio at 1.
    consumer->set("real_time", 0);
    consumer->set("scrub_audio", 1);
    playFrom(media().position(), -1);

    player.pause();

    EXPECT_EQ(media().get_speed(), 0);
    EXPECT_EQ(media().position(), 41);
    EXPECT_TRUE(player.calls.empty());
    EXPECT_EQ(consumer->get_int("scrub_audio"), 1);
}

TEST_F(PlayerTransport, PauseBelowATenthOnlySilences)
{
    player.setVolume(0.8, false);
    playFrom(30, 0.05);

    player.pause();

    // Below a tenth, pause leaves the speed, the position and the consumer alone and only sends
    // volume 0.
    EXPECT_EQ(media().get_speed(), 0.05);
    EXPECT_EQ(media().position(), 30);
    EXPECT_TRUE(consumer->is_stopped());
    EXPECT_TRUE(player.calls.empty());
    EXPECT_EQ(consumer->get_double("volume"), 0);
}

// The engine's MLT has no consumer of the player's own id.
TEST_F(PlayerTransport, WithTheUnavailableConsumerOnlyTheProducerMoves)
{
    player.currentConsumer()->stop();
    // With the slot empty, setupConsumer builds the player's own consumer. The engine's MLT cannot
    // supply it, so setupConsumer returns 0 and leaves an invalid consumer in the slot.
    PlayerProbe::consumerOf(player).reset();
    EXPECT_EQ(player.setupConsumer(), 0);
    ASSERT_NE(player.currentConsumer(), nullptr);
    ASSERT_FALSE(player.currentConsumer()->is_valid());
    // The null consumer was destroyed by the reset, so TearDown must stop this one instead.
    consumer = player.currentConsumer();

    // With the invalid consumer, pause stays on 30 instead of moving a frame on. The other steps
    // still move the producer and store the volume.
    playFrom(30, 1);
    player.pause();
    EXPECT_EQ(media().get_speed(), 0);
    EXPECT_EQ(media().position(), 30);

    player.seek(60);
    EXPECT_EQ(media().position(), 60);
    player.play(2);
    player.setVolume(0.5, true);
    player.refreshConsumer(true);
    EXPECT_EQ(media().get_speed(), 2);
    EXPECT_EQ(player.storedVolume(), 0.5);
}

// ---- seek ----

TEST_F(PlayerTransport, SeekStartsAStoppedConsumerWithTheStoredVolume)
{
    // Setting the volume while playing stores 0.6. Setting it again while paused, with muting on,
    // sends 0 to the consumer, so the seek below must send the stored value.
    playFrom(10, 2);
    player.setVolume(0.6, true);
    playFrom(10, 0);
    player.setVolume(0.6, true);
    ASSERT_EQ(consumer->get_double("volume"), 0);

    player.seek(70);

    EXPECT_EQ(media().get_speed(), 0);
    EXPECT_EQ(media().position(), 70);
    EXPECT_FALSE(consumer->is_stopped());
    EXPECT_EQ(consumer->get_double("volume"), 0.6);
    // No refreshConsumer is recorded: a stopped consumer is started rather than refreshed.
    EXPECT_EQ(player.calls, (Calls{{"seek", 70}}));
}

TEST_F(PlayerTransport, SeekRefreshesARunningConsumer)
{
    for (const bool scrub : {true, false}) {
        playFrom(10, 0);
        consumer->start();
        player.scrubsAudio() = scrub;
        // scrub_audio starts opposite to the player's flag, so the check shows that
        // refreshConsumer wrote the flag.
        consumer->set("scrub_audio", scrub ? 0 : 1);
        consumer->set("refresh", 0);

        player.seek(70);

        EXPECT_EQ(media().position(), 70);
        EXPECT_FALSE(consumer->is_stopped());
        EXPECT_EQ(player.calls, (Calls{{"seek", 70}, {"refreshConsumer", scrub ? 1.0 : 0.0}}));
        EXPECT_EQ(consumer->get_int("scrub_audio"), scrub ? 1 : 0);
        EXPECT_EQ(consumer->get_int("refresh"), 1);
        // Stopped and cleared so that the second pass starts like the first.
        consumer->stop();
        player.calls.clear();
    }
}

TEST_F(PlayerTransport, SeekWithoutMediaStillSendsTheVolume)
{
    // After close the test goes on using the same consumer; seek then only sends the stored volume
    // and does not start it.
    player.close();
    player.setVolume(0.4, false);
    consumer->set("volume", 0.0);

    player.seek(20);

    EXPECT_EQ(consumer->get_double("volume"), 0.4);
    EXPECT_TRUE(consumer->is_stopped());
}

// ---- previous and next points ----

struct PointCase
{
    // The position given to previous and seekToNextPoint, followed by the positions each of them
    // must seek to.
    int currentPosition;
    int previousTarget;
    int nextTarget;
};

std::ostream &operator<<(std::ostream &os, const PointCase &c) { return os << "at " << c.currentPosition; }

// Points 20 and 60 on a clip of 100 frames.
class PlayerPoints : public PlayerTransport, public testing::WithParamInterface<PointCase>
{
protected:
    void SetUp() override
    {
        PlayerTransport::SetUp();
        // In point 20 and out point 60 with the length still 100, so the points are 0, 20, 60 and
        // 99.
        media().set("in", 20);
        media().set("out", 60);
        ASSERT_EQ(media().get_in(), 20);
        ASSERT_EQ(media().get_out(), 60);
        ASSERT_EQ(media().get_length(), 100);
    }
};

TEST_P(PlayerPoints, PreviousAndNextSeekToTheNearestPoint)
{
    const PointCase &c = GetParam();
    player.previous(c.currentPosition);
    // previous and seekToNextPoint go through the virtual seek, so the record holds the target.
    EXPECT_EQ(player.callsOf("seek"), (Calls{{"seek", double(c.previousTarget)}}));

    player.calls.clear();
    player.seekToNextPoint(c.currentPosition);
    EXPECT_EQ(player.callsOf("seek"), (Calls{{"seek", double(c.nextTarget)}}));
}

// A position on a point goes past it: previous from 20 gives 0, and next from 60 gives 99. Beyond
// the end, 150 still finds 60 and 99.
INSTANTIATE_TEST_SUITE_P(Positions, PlayerPoints,
                         testing::Values(PointCase{0, 0, 20}, PointCase{10, 0, 20}, PointCase{20, 0, 60},
                                         PointCase{21, 20, 60}, PointCase{59, 20, 60},
                                         PointCase{60, 20, 99}, PointCase{61, 60, 99},
                                         PointCase{99, 60, 99}, PointCase{150, 60, 99}));

TEST_F(PlayerTransport, PointsAreIgnoredOnProjectsAndWithoutMedia)
{
    QTemporaryDir folder;
    // A project holding the clip replaces the plain clip; on a project the points give no seek at
    // all.
    player.open(writeProject(folder.path(), "project.mlt",
                             {shortClip(), 50, {}, {}, {}, taveroProperty("tavero", "1")}),
                QString());
    ASSERT_TRUE(player.isProject());
    player.calls.clear();
    player.previous(30);
    player.seekToNextPoint(30);
    EXPECT_TRUE(player.calls.empty());

    // After close there is no media, which must also give no seek.
    player.close();
    player.calls.clear();
    player.previous(30);
    player.seekToNextPoint(30);
    EXPECT_TRUE(player.calls.empty());
}

// ---- stop ----

TEST_F(PlayerTransport, StopRewindsToTheStartAndKeepsTheSpeed)
{
    playFrom(50, 2);
    consumer->start();
    player.setVolume(0.7, false);
    player.calls.clear();

    player.stopTransport();

    EXPECT_TRUE(consumer->is_stopped());
    EXPECT_EQ(media().position(), 0);
    // Stop keeps speed 2 and volume 0.7 and records no steps: it neither seeks nor refreshes
    // through the virtual steps.
    EXPECT_EQ(media().get_speed(), 2);
    EXPECT_EQ(consumer->get_double("volume"), 0.7);
    EXPECT_TRUE(player.calls.empty());

    // The transport carries on from the speed the producer kept.
    player.fastForward(false);
    // fastForward doubles the kept speed of 2 rather than starting from a standstill.
    EXPECT_EQ(media().get_speed(), 4);
    player.play(1);
    EXPECT_EQ(media().get_speed(), 1);
}

TEST_F(PlayerTransport, StopWithoutMediaStopsTheConsumer)
{
    // With no producer, stop must still stop a running consumer.
    player.close();
    consumer->start();
    player.stopTransport();
    EXPECT_TRUE(consumer->is_stopped());
}

// ---- volume ----

struct VolumeCase
{
    const char *name;
    const char *consumerId;     // null: no consumer
    const char *serviceName;    // given to the consumer's "mlt_service", when set
    bool withMedia;
    double speed;
    bool muteWhilePaused;
    // The property the volume must appear under: 0.volume for a multi consumer, volume otherwise.
    const char *property;
    double sent;
};

std::ostream &operator<<(std::ostream &os, const VolumeCase &c) { return os << c.name; }

class PlayerVolume : public testing::TestWithParam<VolumeCase> {};

TEST_P(PlayerVolume, IsStoredAndSentToTheConsumer)
{
    const VolumeCase &c = GetParam();
    PlayerProbe player;
    if (c.withMedia) {
        player.open(shortClip(), QString());
        player.currentProducer()->set_speed(c.speed);
    }
    // A null consumerId leaves the player's own consumer in place, and the case then checks only
    // the stored volume.
    Mlt::Consumer *consumer = c.consumerId ? &player.useConsumer(c.consumerId) : nullptr;
    // With mlt_service set to a capital Multi, the consumer is still treated like any plain one.
    if (consumer && c.serviceName)
        consumer->set("mlt_service", c.serviceName);

    player.setVolume(0.6, c.muteWhilePaused);

    EXPECT_EQ(player.storedVolume(), 0.6);
    if (!consumer)
        return;
    ASSERT_TRUE(consumer->is_valid());
    EXPECT_TRUE(consumer->property_exists(c.property));
    EXPECT_EQ(consumer->get_double(c.property), c.sent);
    // Only one of the two property names may be set.
    const char *other = qstrcmp(c.property, "volume") == 0 ? "0.volume" : "volume";
    EXPECT_FALSE(consumer->property_exists(other));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerVolume,
    testing::Values(VolumeCase{"Playing", "null", nullptr, true, 1, true, "volume", 0.6},
                    VolumeCase{"PausedAndMuted", "null", nullptr, true, 0, true, "volume", 0},
                    VolumeCase{"AlmostStillAndMuted", "null", nullptr, true, -0.05, true, "volume", 0},
                    VolumeCase{"PausedNotMuted", "null", nullptr, true, 0, false, "volume", 0.6},
                    VolumeCase{"MutedWithoutMedia", "null", nullptr, false, 0, true, "volume", 0.6},
                    VolumeCase{"Multi", "multi", nullptr, true, 1, true, "0.volume", 0.6},
                    VolumeCase{"MultiPausedAndMuted", "multi", nullptr, true, 0, true, "0.volume", 0},
                    VolumeCase{"CapitalMulti", "null", "Multi", true, 1, true, "volume", 0.6},
                    VolumeCase{"NoConsumer", nullptr, nullptr, true, 0, true, "", 0}),
    [](const testing::TestParamInfo<VolumeCase> &info) { return std::string(info.param.name); });

TEST(PlayerVolume, PlayGivesTheStoredVolumeToALaterConsumer)
{
    PlayerProbe player;
    player.open(shortClip(), QString());
    player.setVolume(0.3, false);
    // The consumer is made after the volume was set, so only play can have sent the volume to it.
    Mlt::Consumer &consumer = player.useConsumer("null");

    player.play(1);

    EXPECT_EQ(consumer.get_double("volume"), 0.3);
    consumer.stop();
}

} // namespace
