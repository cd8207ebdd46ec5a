#pragma once

// Guard on MLT 7.12's avformat producer. It converts 4:2:2 and 4:2:0
// pictures of an odd width, or under 16 pixels wide, into rows as FFmpeg
// lays them out, a chroma pair wider than MLT's buffer: it writes past the
// buffer and shears the rows; a picture one pixel wide it does not convert.
// It also hands back a raw stream's frames that it could not decode after
// a change of size as the last picture, stating the new size. Drop once
// the producer converts such widths into MLT's own layout and states the
// size of the picture it hands back.

#include <framework/mlt.h>

void guardAvformatPictures(mlt_repository repository);
