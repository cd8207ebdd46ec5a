#pragma once

// Guard on the scaler of MLT 7.12's swscale filter. It hands 4:2:2
// pictures of an odd width to FFmpeg in MLT's layout, which FFmpeg reads
// and writes a chroma pair wider, and rows under 16 pixels, in any format,
// overrun by FFmpeg's vectors. Drop once the scaler takes such widths.

#include <framework/mlt.h>

void guardScalers(mlt_repository repository);
