/*
 * Defines the process-wide state that one preview run shares.
 */
#include "engineglobals.h"

QString cacheFolder;
Mlt::Profile projectProfile;
Mlt::Producer *mainProducer = nullptr;
