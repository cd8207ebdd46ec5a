#pragma once

#include <QImage>
#include <mlt++/MltFrame.h>

namespace Mlt {

// Settings that make MLT scale a frame down quickly: bilinear scaling and
// one field of an interlaced picture.
void askForFastScaling(Mlt::Frame &frame);

// The frame's image in rgba at the size asked for, through MLT's C call,
// whose error the object wrapper drops; null when MLT reports an error or
// delivers no rgba data of a size above 0. The size comes back as delivered.
const uchar *rgbaImageOf(Mlt::Frame &frame, int &width, int &height);

// A Format_ARGB32 copy of an image in MLT's rgba layout, rows packed.
QImage argbCopyOfRgba(const uchar *rgba, int width, int height);

} // namespace Mlt
