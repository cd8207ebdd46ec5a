#include "frameimage.h"

namespace Mlt {

void askForFastScaling(Mlt::Frame &frame)
{
    frame.set("rescale.interp", "bilinear");
    frame.set("deinterlace_method", "onefield");
    frame.set("top_field_first", -1);
}

QImage argbCopyOfRgba(const uchar *rgba, int width, int height)
{
    const QImage view(rgba, width, height, width * 4, QImage::Format_RGBA8888);
    return view.convertToFormat(QImage::Format_ARGB32);
}

} // namespace Mlt
