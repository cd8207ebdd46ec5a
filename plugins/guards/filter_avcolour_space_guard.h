#pragma once

#include <framework/mlt.h>

// The frame conversion that MLT's avcolor_space filter gives a frame lays
// out 4:2:2 and 4:2:0 pictures of an odd width as FFmpeg does, a chroma pair
// wider than MLT's own layout: it reads such a picture sheared and past its
// end, and writes one past the end of the buffer it makes. FFmpeg also
// colours the second half of a 4:2:2 row of an odd width wrongly when it
// brings it to rgb, however the rows are laid out. FFmpeg's vectors
// also reach past rows under 16 pixels. Every avcolor_space filter is made
// with a step that gives its frames a conversion of the engine's: it hands
// such a picture to MLT's conversion grown to a sound width (the last
// column repeated, and for 4:2:0 the last row), and takes back the
// picture's own columns and rows in MLT's layout. Every other conversion
// is MLT's alone.
void guardFrameConversions(mlt_repository repository);
