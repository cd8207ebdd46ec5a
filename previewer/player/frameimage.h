#pragma once

#include <QImage>
#include <mlt++/MltFrame.h>

namespace Mlt {

// Settings that make MLT scale a frame down quickly: bilinear scaling and
// one field of an interlaced picture.
void askForFastScaling(Mlt::Frame &frame);

// A Format_ARGB32 copy of an image in MLT's rgba layout, rows packed.
QImage argbCopyOfRgba(const uchar *rgba, int width, int height);

} // namespace Mlt
