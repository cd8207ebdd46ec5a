#pragma once

#include <QString>
#include <mlt++/MltProducer.h>

// Keys under which preview images are cached. The same frames of the same
// media give the same key in every run and under every process locale.

// The clock time of a frame at the producer's frame rate, with two
// decimals: "00:00:01.20" for frame 30 at 25 frames per second. Empty when
// the producer has no profile.
QString frameTimeText(Mlt::Producer &producer, int position);

// Key of one thumbnail row.
QString thumbnailKey(Mlt::Producer &producer, int position);

// Name of a strip file over the frames first to last.
QString stripKey(Mlt::Producer &producer, int first, int last);

// Key of the audio-level row and name of its file.
QString audioLevelsKey(Mlt::Producer &producer);
