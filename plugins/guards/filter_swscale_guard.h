#pragma once

#include <framework/mlt.h>

// The scaler that MLT's swscale filter gives its rescale filter hands
// pictures to FFmpeg as FFmpeg lays them out: 4:2:2 pictures of an odd
// width, a chroma pair wider than MLT's layout, are read sheared and past
// their end and written past the end of the buffer made for them; rows
// under 16 pixels, in any format, are read and written past their ends by
// FFmpeg's vectors. Every swscale filter is made with a scaler of the
// engine's in its place for such pictures: the picture is taken in rgba
// through the frame's conversion, scaled smoothly with Qt and converted
// back. Every other scaling is MLT's alone.
void guardScalers(mlt_repository repository);
