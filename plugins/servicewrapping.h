#pragma once

#include <framework/mlt.h>

// Puts a constructor of the engine's in place of the one that a system
// module registered for the id, keeping the service's metadata; returns the
// system's constructor, which the engine's calls, or null when the id is not
// registered (then nothing changes).
mlt_register_callback wrapServiceConstructor(mlt_repository repository, mlt_service_type type, const char *id,
                                             mlt_register_callback wrapper);
