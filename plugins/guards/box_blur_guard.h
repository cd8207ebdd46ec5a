#pragma once

// Guard on the box blur of MLT 7.12's box_blur and pillar_echo filters. At
// a radius of half an even side of the picture it reads past the rows (or
// columns) it has summed. Drop once the blur stays within the picture.

#include <framework/mlt.h>

void guardBoxBlurs(mlt_repository repository);

