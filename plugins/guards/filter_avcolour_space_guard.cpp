#include "filter_avcolour_space_guard.h"

#include "pictureconversion.h"
#include "poolimage.h"
#include "servicewrapping.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// The frame conversion that MLT's avcolor_space filter gives a frame lays
// out 4:2:2 and 4:2:0 pictures of an odd width as FFmpeg does, a chroma pair
// wider than MLT's own layout: it reads such a picture sheared and past its
// end, and writes one past the end of the buffer it makes. FFmpeg also
// colours the second half of a 4:2:2 row of an odd width wrongly when it
// brings it to rgb, however the rows are laid out. FFmpeg's vectors
// also reach past rows under 16 pixels. Every avcolor_space filter is made
// with a step that gives its frames a conversion of the engine's: it hands
// such a picture to MLT's conversion grown to a sound width (the last
// column repeated, and for 4:2:0 the last row), and takes back the
// picture's own columns and rows in MLT's layout. Every other conversion
// is MLT's alone.

namespace {

using Process = FilterProcess;
using Convert = int (*)(mlt_frame, uint8_t **, mlt_image_format *, mlt_image_format);

std::atomic<mlt_register_callback> makeAvcolorSpace{nullptr};
std::atomic<mlt_register_callback> makeAvcolourSpace{nullptr};
std::atomic<Process> systemProcess{nullptr};
std::atomic<Convert> systemConvert{nullptr};

// FFmpeg's converters write whole vectors: narrower rows overrun.
constexpr int narrowestSoundWidth = 16;

bool isPaired(mlt_image_format format)
{
    return format == mlt_image_yuv422 || format == mlt_image_yuv420p;
}

bool isLaidOutHere(mlt_image_format format)
{
    return isResizableLayout(format);
}

// A pool plane (with room after it) of the plane at another size.
uint8_t *poolPlaneAt(const uint8_t *plane, int width, int height, int newWidth, int newHeight)
{
    uint8_t *out = poolImageBuffer(newWidth * newHeight);
    if (!out)
        return nullptr;
    for (int y = 0; y < newHeight; ++y)
        for (int x = 0; x < newWidth; ++x)
            out[size_t(y) * newWidth + x] =
                plane[size_t(std::min(y, height - 1)) * width + size_t(std::min(x, width - 1))];
    return out;
}

// The frame's alpha plane, when it has one of the picture's size, brought
// to another size.
void resizeAlpha(mlt_frame frame, int width, int height, int newWidth, int newHeight)
{
    int size = 0;
    const uint8_t *alpha = mlt_frame_get_alpha_size(frame, &size);
    if (!alpha || size != width * height)
        return;
    uint8_t *resized = poolPlaneAt(alpha, width, height, newWidth, newHeight);
    if (resized)
        mlt_frame_set_alpha(frame, resized, newWidth * newHeight, mlt_pool_release);
    else
        mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
}

void stateSize(mlt_frame frame, int width, int height)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "width", width);
    mlt_properties_set_int(properties, "height", height);
}

// The width and height that MLT's conversion between the formats takes
// soundly for a picture of the size: the size itself where it is sound.
struct ConversionSize
{
    int width;
    int height;
};

ConversionSize soundConversionSize(mlt_image_format from, mlt_image_format to, int width, int height)
{
    if (!isPaired(from) && !isPaired(to))
        return {width, height};
    const int soundWidth = std::max(width + width % 2, narrowestSoundWidth);
    const bool planar = from == mlt_image_yuv420p || to == mlt_image_yuv420p;
    return {soundWidth, planar ? height + height % 2 : height};
}

// MLT's conversion of the picture grown to a sound size, cut back to the
// picture's own.
int convertGrown(Convert convert, mlt_frame frame, uint8_t **image, mlt_image_format *format,
                 mlt_image_format output, int width, int height, ConversionSize sound)
{
    // FFmpeg reads the grown picture with its vectors, past its end.
    const PoolImage grown(poolPictureAt(*image, *format, width, height, sound.width, sound.height));
    if (!grown)
        return 1;
    resizeAlpha(frame, width, height, sound.width, sound.height);
    stateSize(frame, sound.width, sound.height);
    uint8_t *converted = grown.get();
    mlt_image_format convertedFormat = *format;
    const int error = convert(frame, &converted, &convertedFormat, output);
    stateSize(frame, width, height);
    resizeAlpha(frame, sound.width, sound.height, width, height);
    if (error || !converted || convertedFormat != output || !isLaidOutHere(convertedFormat))
        return error ? error : 1;

    uint8_t *own = poolPictureAt(converted, convertedFormat, sound.width, sound.height, width, height);
    if (!own)
        return 1;
    mlt_frame_set_image(frame, own, mlt_image_format_size(convertedFormat, width, height, nullptr),
                        mlt_pool_release);
    *image = own;
    *format = convertedFormat;
    return 0;
}

int guardedConvert(mlt_frame frame, uint8_t **image, mlt_image_format *format, mlt_image_format output)
{
    const Convert convert = systemConvert.load();
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const int width = mlt_properties_get_int(properties, "width");
    const int height = mlt_properties_get_int(properties, "height");
    if (!*image || *format == output || !isLaidOutHere(*format) || !isLaidOutHere(output) || width <= 0
        || height <= 0)
        return convert(frame, image, format, output);
    if (!bufferHoldsPicture(frame, *image, *format, width, height))
        return 1;
    const ConversionSize sound = soundConversionSize(*format, output, width, height);
    if (sound.width == width && sound.height == height)
        return convert(frame, image, format, output);
    return convertGrown(convert, frame, image, format, output, width, height, sound);
}

mlt_frame guardedProcess(mlt_filter filter, mlt_frame frame)
{
    systemProcess.load()(filter, frame);
    replaceSystemFunction<Convert>(frame->convert_image, systemConvert, guardedConvert);
    return frame;
}

} // namespace

void guardFrameConversions(mlt_repository repository)
{
    wrapServiceConstructor(repository, mlt_service_filter_type, "avcolor_space", makeAvcolorSpace,
                           makeWithEnginesProcess<makeAvcolorSpace, systemProcess, guardedProcess>);
    wrapServiceConstructor(repository, mlt_service_filter_type, "avcolour_space", makeAvcolourSpace,
                           makeWithEnginesProcess<makeAvcolourSpace, systemProcess, guardedProcess>);
}
