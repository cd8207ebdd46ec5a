#pragma once

#include <framework/mlt.h>

// MLT 7.12's avformat producer converts a picture of an odd width into
// 4:2:2 rows as FFmpeg lays them out, one chroma pair wider than the rows
// of MLT's buffer: it writes past the buffer and the rows come out sheared.
// A 4:2:0 picture of an odd width is cut into planes too narrow for its
// chroma, and one pixel wide is not converted at all; FFmpeg writes past
// rows under 16 pixels by the tails of its vectors.
//
// The size of a picture is known only once it is decoded, and a stream may
// change it midway, so every avformat frame gets a step that watches the
// producer's image call: when the producer sets the buffer for a picture it
// would convert unsoundly, the step hands it a buffer laid out as FFmpeg
// writes 4:2:2 (whole pairs, room after the last row) before the
// conversion runs, keeping what the old buffer held (a picture from the
// producer's image cache is set and not converted again). MLT converts the
// picture once, in its own colours; the step mends the pair FFmpeg fills
// from past the picture's edge and packs the rows into MLT's layout at the
// picture's own size, or makes the 4:2:0 asked for. A picture one pixel
// wide, which MLT's YUV layout gives no V, is taken in rgba and goes on as
// a pair of its pixel. Pictures MLT converts soundly, and every rgb or
// rgba request, are left as MLT makes them.
void guardAvformatPictures(mlt_repository repository);
