/*
 * Provides the playback controls. They change the producer's speed and position and keep the
 * consumer in step by restarting it, purging its queued frames and asking for a refresh. Speed
 * also decides the volume: a speed under 0.1 either way counts as paused, and setVolume can then
 * silence the consumer. The point jumps step between a clip's in point, out point and ends, and
 * leave a project where it is.
 */
#include "controller.h"

#include <QtGlobal>
#include <cmath>

namespace Mlt {

namespace {

// Speeds this close to 0 count as paused.
constexpr double pausedSpeedLimit = 0.1;

// For example, speeds of -0.05 and 0.09 count as paused, while 0.1 does not.
bool isPausedSpeed(double speed) { return std::fabs(speed) < pausedSpeedLimit; }

// A "multi" consumer hands its properties on by their index prefix.
const char *volumeProperty(Mlt::Consumer &consumer)
{
    return qstrcmp(consumer.get("mlt_service"), "multi") == 0 ? "0.volume" : "volume";
}

} // namespace

bool Controller::hasValidProducer() const { return producer && producer->is_valid(); }

void Controller::setVolume(double newVolume, bool muteWhilePaused)
{
    // The stored volume changes even when the consumer is silenced, so a later call gives it back.
    volume = newVolume;
    if (!consumer)
        return;
    const bool silent = muteWhilePaused && producer && isPausedSpeed(producer->get_speed());
    consumer->set(volumeProperty(*consumer), silent ? 0.0 : newVolume);
}

void Controller::refreshConsumer(bool scrub)
{
    if (!consumer)
        return;
    consumer->set("scrub_audio", scrub ? 1 : 0);
    consumer->set("refresh", 1);
}

void Controller::play(double speed)
{
    if (producer)
        producer->set_speed(speed);
    if (consumer) {
        consumer->start();
        refreshConsumer(scrubAudio);
    }
    // Muting is asked for here, so a speed set near 0 plays in silence.
    setVolume(volume, true);
}

void Controller::pause()
{
    if (producer && !isPausedSpeed(producer->get_speed())) {
        producer->set_speed(0);
        if (consumer && consumer->is_valid()) {
            // Resume from the frame after the one on screen, not from where
            // the consumer's read-ahead left the producer.
            producer->seek(consumer->position() + 1);
            consumer->purge();
            consumer->start();
            // Only a real-time consumer is refreshed, and then without audio scrubbing.
            if (consumer->get_int("real_time") > 0)
                refreshConsumer(false);
        }
    }
    setVolume(volume, true);
}

void Controller::seek(int position)
{
    // No muting is asked for, so a paused seek keeps its volume for the scrub audio.
    setVolume(volume, false);
    if (!hasValidProducer())
        return;
    producer->set_speed(0);
    producer->seek(position);
    if (consumer && consumer->is_valid()) {
        // A stopped consumer is started, while a running one drops its queued frames and shows the
        // new position.
        if (consumer->is_stopped()) {
            consumer->start();
        } else {
            consumer->purge();
            refreshConsumer(scrubAudio);
        }
    }
}

void Controller::fastForward(bool forceChangeDirection)
{
    if (!hasValidProducer())
        return;
    const double speed = producer->get_speed();
    if (speed == 0) {
        play(1.0);
        return;
    }
    // For example, a backward speed of -4 becomes ceil(-2) = -2, and -1 becomes ceil(-0.5), which
    // is 0 and so a standstill.
    if (forceChangeDirection && speed < 0)
        producer->set_speed(1.0);
    else if (speed > 0)
        producer->set_speed(2 * speed);
    else
        producer->set_speed(std::ceil(speed / 2));
}

void Controller::rewind(bool forceChangeDirection)
{
    if (!hasValidProducer())
        return;
    // Backward play needs a frame to step back to.
    const int length = producer->get_length();
    // For example, with a length of 100, position 99 moves back to 98.
    if (producer->position() >= length - 1)
        producer->seek(length - 2);
    const double speed = producer->get_speed();
    if (speed == 0) {
        play(-1.0);
        return;
    }
    // For example, a forward speed of 2 becomes floor(1) = 1, and 1 becomes floor(0.5) = 0.
    if (forceChangeDirection && speed > 0)
        producer->set_speed(-1.0);
    else if (speed < 0)
        producer->set_speed(2 * speed);
    else
        producer->set_speed(std::floor(speed / 2));
}

// In and out points are a clip's; a project stays where it is.
void Controller::previous(int currentPosition)
{
    if (!hasValidProducer() || isProject())
        return;
    const int in = producer->get_in();
    const int out = producer->get_out();
    // For example, with in 10 and out 50, position 60 goes to 50, position 30 goes to 10, and
    // position 10 goes to 0.
    if (currentPosition > out)
        seek(out);
    else if (currentPosition > in)
        seek(in);
    else
        seek(0);
}

void Controller::seekToNextPoint(int currentPosition)
{
    if (!hasValidProducer() || isProject())
        return;
    const int in = producer->get_in();
    const int out = producer->get_out();
    // For example, with in 10 and out 50, position 5 goes to 10, position 30 goes to 50, and
    // position 50 goes to the last frame.
    if (currentPosition < in)
        seek(in);
    else if (currentPosition < out)
        seek(out);
    else
        seek(producer->get_length() - 1);
}

void Controller::stopTransport()
{
    if (consumer && !consumer->is_stopped())
        consumer->stop();
    // The producer seeks directly, not through seek, which would start the consumer again.
    if (hasValidProducer())
        producer->seek(0);
}

} // namespace Mlt
