#pragma once

#include <framework/mlt.h>

// MLT 7.12's avformat producer converts a picture of an odd width into
// 4:2:2 or 4:2:0 with FFmpeg, which lays the rows out one chroma pair wider
// than MLT's buffer holds: it writes past the buffer (two bytes a row), and
// a picture one pixel wide is not converted at all. Pictures under 16
// pixels wide are written past the buffer too. For such pictures the
// engine takes the picture from the producer in rgba, which MLT converts
// soundly, and makes the format asked for itself, a pixel wider (and for
// 4:2:0 higher) where the layout needs whole pairs, the last column (row)
// repeated. Every avformat producer is made with this step, however it is
// opened: by the loader, in a project, for the profile of the media.
void guardAvformatPictures(mlt_repository repository);
