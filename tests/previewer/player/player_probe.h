/*
 * Wraps the concrete player for tests. Deriving from it lets the probe form pointers to the
 * protected members of Mlt::Controller, and those pointers work on any Controller, the process's
 * singleton included. The overridden transport steps append a Call and then forward to the base.
 * Because the call is recorded before forwarding, a step the base makes from inside another step
 * is listed after its caller. useConsumerOn swaps in a consumer that tests can start and stop
 * themselves.
 */
#pragma once

#include "player/mltplayer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <framework/mlt.h>
#include <ostream>
#include <mlt++/MltFilteredConsumer.h>
#include <vector>

// A player for tests: it reaches the protected state of any player (the
// process's singleton included) and records the calls of the virtual
// transport steps, which it then passes on unchanged.
class PlayerProbe : public Mlt::mltplayer
{
public:
    // One recorded step: its name and its argument. A bool is stored as 1 or 0, and a step without
    // an argument as 0. Equality and printing let gtest compare whole vectors and show a failure
    // as, say, seek(70).
    struct Call
    {
        QByteArray operation;
        double value;
        bool operator==(const Call &other) const
        {
            return operation == other.operation && value == other.value;
        }
        friend std::ostream &operator<<(std::ostream &os, const Call &call)
        {
            return os << call.operation.constData() << '(' << call.value << ')';
        }
    };

    // Every recorded step in the order of the calls. Tests clear it after set-up so that only the
    // steps of the case remain.
    std::vector<Call> calls;

    // The recorded calls of one operation.
    std::vector<Call> callsOf(const char *operation) const
    {
        std::vector<Call> found;
        for (const Call &call : calls)
            if (call.operation == operation)
                found.push_back(call);
        return found;
    }

    using mltplayer::seekToNextPoint;
    using mltplayer::stopTransport;

    void play(double speed) override
    {
        calls.push_back({"play", speed});
        mltplayer::play(speed);
    }
    void seek(int position) override
    {
        calls.push_back({"seek", double(position)});
        mltplayer::seek(position);
    }
    void refreshConsumer(bool scrub) override
    {
        calls.push_back({"refreshConsumer", scrub ? 1.0 : 0.0});
        mltplayer::refreshConsumer(scrub);
    }
    void close() override
    {
        calls.push_back({"close", 0});
        mltplayer::close();
    }

    // &PlayerProbe::producer has the type of a member of the class that declares it. It can
    // therefore be applied to any Mlt::Controller, not only to a PlayerProbe, and the same holds
    // for the accessors below.
    static Mlt::Producer *producerOf(Mlt::Controller &player) { return (player.*&PlayerProbe::producer).data(); }
    static QScopedPointer<Mlt::Producer> &producerSlotOf(Mlt::Controller &player)
    {
        return player.*&PlayerProbe::producer;
    }
    static QScopedPointer<Mlt::Consumer> &consumerOf(Mlt::Controller &player)
    {
        return player.*&PlayerProbe::consumer;
    }
    static Mlt::Profile &profileOf(Mlt::Controller &player) { return player.*&PlayerProbe::profile; }
    static Mlt::Profile &previewProfileOf(Mlt::Controller &player)
    {
        return player.*&PlayerProbe::previewProfile;
    }
    static Mlt::TransportControl &transportControlOf(Mlt::Controller &player)
    {
        return player.*&PlayerProbe::transportControl;
    }

    Mlt::Producer *currentProducer() { return producer.data(); }
    Mlt::Producer *saved() { return savedProducer.data(); }
    Mlt::Consumer *currentConsumer() { return consumer.data(); }
    Mlt::Profile &projectProfile() { return profile; }
    Mlt::Profile &consumerProfile() { return previewProfile; }
    // These return references so that tests can set the protected flags and values directly, as in
    // scrubsAudio() = false.
    bool &automaticProfile() { return autoProfile; }
    bool &scrubsAudio() { return scrubAudio; }
    int &projectAudioChannels() { return audioChannels; }
    QString &projectFolderPath() { return projectFolder; }
    QString &urlToSave() { return url; }
    double storedVolume() const { return volume; }

    // A real consumer of MLT's core module in place of the player's own,
    // connected to the current producer.
    Mlt::Consumer &useConsumer(const char *id) { return useConsumerOn(*this, id); }

    // Stops any current consumer and then replaces it. The new consumer is built on the preview
    // profile and connected only when a producer is open; with no producer it stays unconnected.
    static Mlt::Consumer &useConsumerOn(Mlt::Controller &player, const char *id)
    {
        QScopedPointer<Mlt::Consumer> &slot = consumerOf(player);
        if (slot)
            slot->stop();
        slot.reset(new Mlt::FilteredConsumer(previewProfileOf(player), id));
        if (Mlt::Producer *media = producerOf(player))
            slot->connect(*media);
        return *slot;
    }
};
