#pragma once

#include <QString>
#include <mlt++/MltProducer.h>
#include <mlt++/MltProfile.h>

// Process-wide state of one preview run.

// The user's writable data location followed by "/Tavero/Cache".
extern QString cacheFolder;

// The project profile; filled by setProfile and openProducer.
extern Mlt::Profile projectProfile;

// The producer of the resource. Never null once openProducer has run,
// but not valid when the resource could not be opened.
extern Mlt::Producer *mainProducer;
