#pragma once

// Guard on MLT 7.12's typewriter filter (Qt module). Its image step takes
// the filter's lock and returns without releasing it on a frame that no
// title producer made, or whose title has no XML text, so that the next
// frame through the filter waits for ever. Drop once the step releases its
// lock on every frame.

#include <framework/mlt.h>

void guardTypewriters(mlt_repository repository);
