#include "filter_swscale_guard.h"

#include "pictureconversion.h"
#include "poolimage.h"
#include "servicewrapping.h"

#include <QImage>
#include <atomic>
#include <cstring>

// The scaler that MLT's swscale filter gives its rescale filter hands
// pictures to FFmpeg as FFmpeg lays them out: 4:2:2 pictures of an odd
// width, a chroma pair wider than MLT's layout, are read sheared and past
// their end and written past the end of the buffer made for them; rows
// under 16 pixels, in any format, are read and written past their ends by
// FFmpeg's vectors. Every swscale filter is made with a scaler of the
// engine's in its place for such pictures: the picture is taken in rgba
// through the frame's conversion, scaled smoothly with Qt and converted
// back. Every other scaling is MLT's alone.

namespace {

// The scaler a rescale filter calls, kept in its "method" property.
using Scaler = int (*)(mlt_frame, uint8_t **, mlt_image_format *, int, int, int, int);

std::atomic<mlt_register_callback> makeSwscale{nullptr};
std::atomic<Scaler> systemScaler{nullptr};

// FFmpeg's converters write whole vectors: narrower rows overrun.
constexpr int narrowestSoundWidth = 16;

void stateImage(mlt_frame frame, mlt_image_format format, int width, int height)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "width", width);
    mlt_properties_set_int(properties, "height", height);
    mlt_properties_set_int(properties, "format", format);
}

// The frame's picture in another format through the frame's conversion.
bool convertOnFrame(mlt_frame frame, uint8_t **image, mlt_image_format *format, mlt_image_format wanted)
{
    if (*format == wanted)
        return true;
    return frame->convert_image && frame->convert_image(frame, image, format, wanted) == 0 && *format == wanted
           && *image;
}

int scaleThroughRgba(mlt_frame frame, uint8_t **image, mlt_image_format *format, int iwidth, int iheight,
                     int owidth, int oheight)
{
    const mlt_image_format asked = *format;
    uint8_t *rgba = *image;
    mlt_image_format rgbaFormat = *format;
    stateImage(frame, *format, iwidth, iheight);
    if (!convertOnFrame(frame, &rgba, &rgbaFormat, mlt_image_rgba))
        return 1;
    // Taken as premultiplied, Qt weighs each channel alone, as MLT's
    // scalers do: a picture's edge fades to the transparent black around it.
    const QImage scaled = QImage(rgba, iwidth, iheight, iwidth * 4, QImage::Format_RGBA8888_Premultiplied)
                              .scaled(owidth, oheight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        return 1;
    const int size = mlt_image_format_size(mlt_image_rgba, owidth, oheight, nullptr);
    uint8_t *own = poolImageBuffer(size);
    if (!own)
        return 1;
    for (int y = 0; y < oheight; ++y)
        std::memcpy(own + size_t(y) * owidth * 4, scaled.constScanLine(y), size_t(owidth) * 4);
    mlt_frame_set_image(frame, own, size, mlt_pool_release);
    stateImage(frame, mlt_image_rgba, owidth, oheight);
    uint8_t *result = own;
    mlt_image_format resultFormat = mlt_image_rgba;
    if (!convertOnFrame(frame, &result, &resultFormat, asked))
        return 1;
    *image = result;
    *format = resultFormat;
    return 0;
}

// Whether MLT's scaler takes a picture of the format from the one width to
// the other unsoundly.
bool scalesUnsoundly(mlt_image_format format, int fromWidth, int toWidth)
{
    if (fromWidth <= 0 || toWidth <= 0)
        return false;
    const bool narrow = fromWidth < narrowestSoundWidth || toWidth < narrowestSoundWidth;
    switch (format) {
    case mlt_image_yuv422:
        return narrow || fromWidth % 2 != 0 || toWidth % 2 != 0;
    case mlt_image_rgba:
    case mlt_image_rgb:
        return narrow;
    default:
        return false;
    }
}

int guardedScale(mlt_frame frame, uint8_t **image, mlt_image_format *format, int iwidth, int iheight,
                 int owidth, int oheight)
{
    const Scaler scale = systemScaler.load();
    if (*image && !bufferHoldsPicture(frame, *image, *format, iwidth, iheight))
        return 1;
    if (!scalesUnsoundly(*format, iwidth, owidth) || !*image || iheight <= 0 || oheight <= 0)
        return scale(frame, image, format, iwidth, iheight, owidth, oheight);
    return scaleThroughRgba(frame, image, format, iwidth, iheight, owidth, oheight);
}

void *makeGuardedSwscale(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    auto filter = static_cast<mlt_filter>(makeSwscale.load()(profile, type, id, arg));
    if (!filter)
        return filter;
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    auto scaler = reinterpret_cast<Scaler>(mlt_properties_get_data(properties, "method", nullptr));
    if (replaceSystemFunction<Scaler>(scaler, systemScaler, guardedScale))
        mlt_properties_set_data(properties, "method", reinterpret_cast<void *>(scaler), 0, nullptr, nullptr);
    return filter;
}

} // namespace

void guardScalers(mlt_repository repository)
{
    wrapServiceConstructor(repository, mlt_service_filter_type, "swscale", makeSwscale, makeGuardedSwscale);
}
