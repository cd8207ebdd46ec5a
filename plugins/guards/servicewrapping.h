#pragma once

#include <atomic>
#include <framework/mlt.h>

// Puts a constructor of the engine's in place of the one that a system
// module registered for the id, keeping the service's metadata; returns the
// system's constructor, which the engine's calls, or null when the id is not
// registered (then nothing changes).
mlt_register_callback wrapServiceConstructor(mlt_repository repository, mlt_service_type type, const char *id,
                                             mlt_register_callback wrapper);

// The same, keeping the system's constructor in `original` when the id is
// registered.
void wrapServiceConstructor(mlt_repository repository, mlt_service_type type, const char *id,
                            std::atomic<mlt_register_callback> &original, mlt_register_callback wrapper);

// Puts the engine's function in a slot of a system service (its process,
// its frames' image step or conversion) where the system's stands. The
// system's function is learnt from the first slot seen, since every
// instance a system constructor makes holds the same one; a slot that holds
// another function, or none, is left alone. Returns whether it was replaced.
template <typename Function>
bool replaceSystemFunction(Function &slot, std::atomic<Function> &system, Function engines)
{
    Function expected = nullptr;
    system.compare_exchange_strong(expected, slot);
    if (!slot || slot != system.load())
        return false;
    slot = engines;
    return true;
}

using FilterProcess = mlt_frame (*)(mlt_filter, mlt_frame);

// A constructor to wrap a system filter's with: it makes the filter with
// the system's constructor, kept in `systemConstructor`, and puts the
// engine's process in the place of the system's, kept in `systemProcess`.
template <std::atomic<mlt_register_callback> &systemConstructor, std::atomic<FilterProcess> &systemProcess,
          FilterProcess enginesProcess>
void *makeWithEnginesProcess(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    auto filter = static_cast<mlt_filter>(systemConstructor.load()(profile, type, id, arg));
    if (filter)
        replaceSystemFunction<FilterProcess>(filter->process, systemProcess, enginesProcess);
    return filter;
}
