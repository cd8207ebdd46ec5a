#pragma once

#include <QImage>
#include <mlt++/MltProducer.h>

// The thumbnail of one frame: from the thumbnail database when a usable row
// is stored under its key, otherwise rendered through the player and stored.
// Null when the producer is not valid or the frame gives no image; such a
// result is never stored, so a later run tries again.
QImage cachedThumbnail(Mlt::Producer &producer, int position, int width, int height);
