/*
 * Forwards every transport slot to the process's one Controller, so the slot objects keep no state
 * of their own.
 */
#include "transportcontrol.h"

#include "controller.h"

namespace Mlt {

TransportControl::TransportControl(QObject *parent)
    : TransportControllable(parent)
{
}

void TransportControl::play(double speed) { Controller::singleton().play(speed); }

void TransportControl::pause() { Controller::singleton().pause(); }

void TransportControl::stop() { Controller::singleton().stopTransport(); }

void TransportControl::seek(int position) { Controller::singleton().seek(position); }

void TransportControl::rewind(bool forceChangeDirection)
{
    Controller::singleton().rewind(forceChangeDirection);
}

void TransportControl::fastForward(bool forceChangeDirection)
{
    Controller::singleton().fastForward(forceChangeDirection);
}

void TransportControl::previous(int currentPosition)
{
    Controller::singleton().previous(currentPosition);
}

// Forwards to seekToNextPoint, while previous keeps the same name on the controller.
void TransportControl::next(int currentPosition)
{
    Controller::singleton().seekToNextPoint(currentPosition);
}

// The controller's setIn and setOut also move the producer's filters that follow the trimmed edge,
// and its fade filters.
void TransportControl::setIn(int in) { Controller::singleton().setIn(in); }

void TransportControl::setOut(int out) { Controller::singleton().setOut(out); }

} // namespace Mlt
