#include "oddwidthconversion.h"

#include "servicewrapping.h"

#include <atomic>
#include <cstring>

namespace {

using Process = mlt_frame (*)(mlt_filter, mlt_frame);
using Convert = int (*)(mlt_frame, uint8_t **, mlt_image_format *, mlt_image_format);

std::atomic<mlt_register_callback> makeConverter{nullptr};
std::atomic<Process> converterProcess{nullptr};
std::atomic<Convert> mltConvert{nullptr};

// Bytes a pixel takes in a packed row; 4:2:2 counts its pairs as two
// pixels of two bytes each.
int bytesPerPixel(mlt_image_format format)
{
    switch (format) {
    case mlt_image_rgba:
        return 4;
    case mlt_image_rgb:
        return 3;
    case mlt_image_yuv422:
        return 2;
    default:
        return 0;
    }
}

bool isPackedRgb(mlt_image_format format)
{
    return format == mlt_image_rgba || format == mlt_image_rgb;
}

bool needsWholePairs(mlt_image_format from, mlt_image_format to, int width, int height)
{
    if (width <= 0 || height <= 0 || width % 2 == 0)
        return false;
    return (from == mlt_image_yuv422 && isPackedRgb(to)) || (to == mlt_image_yuv422 && isPackedRgb(from));
}

uint8_t *poolBytes(size_t size)
{
    return static_cast<uint8_t *>(mlt_pool_alloc(int(size)));
}

// Rows one pixel longer, the last pixel repeated.
uint8_t *widerRows(const uint8_t *image, int width, int height, int bytes)
{
    const size_t row = size_t(width) * size_t(bytes);
    uint8_t *wider = poolBytes((row + size_t(bytes)) * size_t(height));
    if (!wider)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = image + row * size_t(y);
        uint8_t *to = wider + (row + size_t(bytes)) * size_t(y);
        std::memcpy(to, from, row);
        std::memcpy(to + row, from + row - size_t(bytes), size_t(bytes));
    }
    return wider;
}

// A 4:2:2 row of an odd width ends in a pixel with its U alone; one pixel
// wider, that pixel is repeated and the pair closed with the V of the pair
// before, or a neutral V where there is none.
uint8_t *widerYuv422(const uint8_t *image, int width, int height)
{
    const size_t row = size_t(width) * 2;
    uint8_t *wider = poolBytes((row + 2) * size_t(height));
    if (!wider)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t *from = image + row * size_t(y);
        uint8_t *to = wider + (row + 2) * size_t(y);
        std::memcpy(to, from, row);
        to[row] = from[row - 2];
        to[row + 1] = width >= 3 ? from[row - 3] : 128;
    }
    return wider;
}

// Rows one pixel shorter, the last pixel left out.
uint8_t *narrowerRows(const uint8_t *wider, int width, int height, int bytes)
{
    const size_t row = size_t(width) * size_t(bytes);
    uint8_t *narrower = poolBytes(row * size_t(height));
    if (!narrower)
        return nullptr;
    for (int y = 0; y < height; ++y)
        std::memcpy(narrower + row * size_t(y), wider + (row + size_t(bytes)) * size_t(y), row);
    return narrower;
}

uint8_t *alphaOf(mlt_frame frame, int *size)
{
    *size = 0;
    uint8_t *alpha = mlt_frame_get_alpha_size(frame, size);
    return alpha && *size > 0 ? alpha : nullptr;
}

// MLT's converter puts the frame's alpha plane into an rgba image: a plane
// of the picture is given one more column for the wider picture.
void widenAlphaForRgba(mlt_frame frame, mlt_image_format to, int width, int height)
{
    int size = 0;
    const uint8_t *alpha = alphaOf(frame, &size);
    if (to != mlt_image_rgba || !alpha || size < width * height)
        return;
    if (uint8_t *wider = widerRows(alpha, width, height, 1))
        mlt_frame_set_alpha(frame, wider, (width + 1) * height, mlt_pool_release);
}

// An alpha plane that is now the wider picture's, made by the converter or
// widened above, is brought back to the picture's width.
void narrowAlpha(mlt_frame frame, int width, int height)
{
    int size = 0;
    const uint8_t *alpha = alphaOf(frame, &size);
    if (!alpha || size != (width + 1) * height)
        return;
    if (uint8_t *narrower = narrowerRows(alpha, width, height, 1))
        mlt_frame_set_alpha(frame, narrower, width * height, mlt_pool_release);
    else
        mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
}

uint8_t *widerPicture(const uint8_t *image, mlt_image_format format, int width, int height)
{
    return format == mlt_image_yuv422 ? widerYuv422(image, width, height)
                                      : widerRows(image, width, height, bytesPerPixel(format));
}

// MLT's converter on the picture one pixel wider; its result, still wider,
// is the frame's image.
int convertWider(mlt_frame frame, uint8_t *wider, mlt_image_format from, mlt_image_format to, int width,
                 uint8_t **converted)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "width", width + 1);
    uint8_t *image = wider;
    mlt_image_format format = from;
    const int error = mltConvert.load()(frame, &image, &format, to);
    mlt_properties_set_int(properties, "width", width);
    if (error)
        return error;
    if (!image || image == wider || format != to)
        return 1;
    *converted = image;
    return 0;
}

int convertInWholePairs(mlt_frame frame, uint8_t **image, mlt_image_format *format, mlt_image_format output)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const int width = mlt_properties_get_int(properties, "width");
    const int height = mlt_properties_get_int(properties, "height");
    if (!*image || !needsWholePairs(*format, output, width, height))
        return mltConvert.load()(frame, image, format, output);

    uint8_t *wider = widerPicture(*image, *format, width, height);
    if (!wider)
        return 1;
    int alphaSize = 0;
    const uint8_t *alphaBefore = alphaOf(frame, &alphaSize);
    widenAlphaForRgba(frame, output, width, height);
    uint8_t *converted = nullptr;
    const int error = convertWider(frame, wider, *format, output, width, &converted);
    mlt_pool_release(wider);
    int alphaAfterSize = 0;
    if (alphaOf(frame, &alphaAfterSize) != alphaBefore)
        narrowAlpha(frame, width, height);
    if (error)
        return error;

    uint8_t *narrower = narrowerRows(converted, width, height, bytesPerPixel(output));
    if (!narrower)
        return 1;
    mlt_frame_set_image(frame, narrower, mlt_image_format_size(output, width, height, nullptr), mlt_pool_release);
    *image = narrower;
    *format = output;
    return 0;
}

mlt_frame guardedProcess(mlt_filter filter, mlt_frame frame)
{
    converterProcess.load()(filter, frame);
    if (frame->convert_image == mltConvert.load())
        frame->convert_image = convertInWholePairs;
    return frame;
}

// The system filter gives a frame that has no conversion its own; a frame
// of no service shows which one. The frame states a colour space, which the
// filter would otherwise take from a profile that it is given only once made.
void learnConversion(Process process, mlt_filter filter)
{
    mlt_frame frame = mlt_frame_init(nullptr);
    if (!frame)
        return;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "colorspace", 601);
    process(filter, frame);
    Convert expected = nullptr;
    if (frame->convert_image && frame->convert_image != convertInWholePairs)
        mltConvert.compare_exchange_strong(expected, frame->convert_image);
    mlt_frame_close(frame);
}

void *makeGuardedConverter(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    auto filter = static_cast<mlt_filter>(makeConverter.load()(profile, type, id, arg));
    if (!filter || !filter->process)
        return filter;
    Process expected = nullptr;
    converterProcess.compare_exchange_strong(expected, filter->process);
    if (filter->process != converterProcess.load())
        return filter;
    if (!mltConvert.load())
        learnConversion(filter->process, filter);
    if (mltConvert.load())
        filter->process = guardedProcess;
    return filter;
}

} // namespace

void guardOddWidthConversions(mlt_repository repository)
{
    if (const mlt_register_callback system =
            wrapServiceConstructor(repository, mlt_service_filter_type, "avcolor_space", makeGuardedConverter))
        makeConverter = system;
}
