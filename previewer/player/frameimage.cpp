#include "frameimage.h"

#include <framework/mlt.h>

namespace Mlt {

void askForFastScaling(Mlt::Frame &frame)
{
    frame.set("rescale.interp", "bilinear");
    frame.set("deinterlace_method", "onefield");
    frame.set("top_field_first", -1);
}

const uchar *rgbaImageOf(Mlt::Frame &frame, int &width, int &height)
{
    // As the object wrapper asks: square pixels for a consumer that states
    // none, and the format and writability noted on the frame.
    if (frame.get_double("consumer_aspect_ratio") == 0.0)
        frame.set("consumer_aspect_ratio", 1.0);
    mlt_image_format format = mlt_image_rgba;
    uint8_t *data = nullptr;
    const int error = mlt_frame_get_image(frame.get_frame(), &data, &format, &width, &height, 0);
    frame.set("format", format);
    frame.set("writable", 0);
    if (error || !data || format != mlt_image_rgba || width <= 0 || height <= 0)
        return nullptr;
    return data;
}

QImage argbCopyOfRgba(const uchar *rgba, int width, int height)
{
    const QImage view(rgba, width, height, width * 4, QImage::Format_RGBA8888);
    return view.convertToFormat(QImage::Format_ARGB32);
}

} // namespace Mlt
