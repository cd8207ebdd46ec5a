#pragma once

#include <framework/mlt.h>

// Adds the engine's own services to a repository that MLT's start has just
// filled with the system's modules. Call it once per repository.
void registerEngineServices(mlt_repository repository);
