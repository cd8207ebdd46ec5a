/*
 * Turns a packed rgba picture into an rgba, rgb, 4:2:2 or 4:2:0 image in MLT's pool, and also
 * converts 4:2:2 to 4:2:0 and widens alpha planes. The rgba rows are always first copied into
 * ReadableRows, with padded strides and spare bytes at the end. rgb and rgba are then copied out
 * directly. The YUV formats go through swscale into 4:2:2 rows of whole pairs, which are then cut
 * to MLT's 2 * width layout or averaged down to 4:2:0. The matrix and range come from yuvTargetOf.
 * Every returned buffer comes from mlt_pool_alloc and belongs to the caller.
 */
#include "pictureconversion.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's converters read and write whole vectors past a row's end; their
// rows get this much room after the picture.
constexpr int vectorRoom = 64;
// Rows narrower than this are converted through a buffer of the engine's.
constexpr int narrowestDirectRow = 64;

// Any value other than 709 or 240, including 601 and 0, gives the 601 matrix.
int swsMatrixOf(int colorspace)
{
    switch (colorspace) {
    case 709:
        return SWS_CS_ITU709;
    case 240:
        return SWS_CS_SMPTE240M;
    default:
        return SWS_CS_ITU601;
    }
}

mlt_profile producerProfileOf(mlt_frame frame)
{
    // A frame with no original producer has no profile, so yuvTargetOf falls back to 601.
    const mlt_producer producer = mlt_frame_get_original_producer(frame);
    return producer ? mlt_service_profile(MLT_PRODUCER_SERVICE(producer)) : nullptr;
}

bool asksForFullRange(mlt_frame frame)
{
    // Only "pc" and "jpeg" mean full range. A missing property or any other text means limited
    // range.
    const char *range = mlt_properties_get(MLT_FRAME_PROPERTIES(frame), "consumer.color_range");
    return range && (std::strcmp(range, "pc") == 0 || std::strcmp(range, "jpeg") == 0);
}

// rgba rows in 4:2:2 as MLT's converter makes them, into rows `outStride`
// apart that hold whole pairs (2 * width bytes, rounded up to a pair).
bool swsToYuyv(const uint8_t *rgba, int stride, int width, int height, const YuvTarget &target, uint8_t *out,
               int outStride)
{
    // Width and height are the same on both sides, so swscale only changes the pixel format and
    // does not scale.
    SwsContext *context = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUYV422,
                                         SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr,
                                         nullptr, nullptr);
    if (!context)
        return false;
    const int *coefficients = sws_getCoefficients(swsMatrixOf(target.colorspace));
    // Both tables use the same matrix. The source range is 0 and the destination range follows the
    // target. Brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in swscale's
    // 16.16 fixed point.
    sws_setColorspaceDetails(context, coefficients, 0, coefficients, target.fullRange ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    const uint8_t *const source[4] = {rgba, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stride, 0, 0, 0};
    uint8_t *const destination[4] = {out, nullptr, nullptr, nullptr};
    const int destinationStride[4] = {outStride, 0, 0, 0};
    // sws_scale returns the number of rows it wrote, so anything short of height counts as
    // failure.
    const int rows = sws_scale(context, source, sourceStride, 0, height, destination, destinationStride);
    sws_freeContext(context);
    return rows == height;
}

// Rows read by the converter lie in a buffer with room after them: the
// picture's own where it is wide, else a copy.
struct ReadableRows
{
    const uint8_t *rows;
    int stride;
    std::vector<uint8_t> copy;
};

// A copy of the rows with room after each, grown to the size with the last
// column and row repeated.
void makeReadable(ReadableRows &readable, const uint8_t *rgba, int stride, int width, int height, int grownWidth,
                  int grownHeight)
{
    // The stride is rounded up to a multiple of 64 bytes. For example, grownWidth 17 gives 68
    // bytes, which becomes 128.
    readable.stride = ((grownWidth * 4 + vectorRoom - 1) / vectorRoom) * vectorRoom;
    // vectorRoom zeroed bytes after the last row keep whole-vector reads past the final row inside
    // the buffer.
    readable.copy.assign(size_t(readable.stride) * size_t(grownHeight) + vectorRoom, 0);
    for (int y = 0; y < grownHeight; ++y) {
        // Rows below the picture repeat its last row. For example, height 5 grown to 6 copies row
        // 4 into row 5.
        const uint8_t *source = rgba + size_t(y < height ? y : height - 1) * size_t(stride);
        uint8_t *row = readable.copy.data() + size_t(y) * readable.stride;
        std::memcpy(row, source, size_t(width) * 4);
        for (int x = width; x < grownWidth; ++x)
            std::memcpy(row + x * 4, source + (width - 1) * 4, 4);
    }
    readable.rows = readable.copy.data();
}

// 4:2:2 in MLT's layout: whole pairs converted by FFmpeg into room of the
// engine's, then cut to 2 * width bytes a row.
bool toYuv422(const ReadableRows &rgba, int width, int height, const YuvTarget &target, uint8_t *out)
{
    // Rounds the width up to whole pairs of 4 bytes each. For example, width 5 gives 12 bytes and
    // width 6 also gives 12.
    const int pairedStride = ((width + 1) / 2) * 4;
    // Only an even width already has rows in MLT's layout. Such rows of at least 64 bytes (32
    // pixels) are written straight into out; narrower or odd-width rows go through the paired
    // buffer.
    if (pairedStride == width * 2 && width * 2 >= narrowestDirectRow)
        return swsToYuyv(rgba.rows, rgba.stride, width, height, target, out, pairedStride);
    std::vector<uint8_t> paired(size_t(pairedStride) * size_t(height) + vectorRoom);
    if (!swsToYuyv(rgba.rows, rgba.stride, width, height, target, paired.data(), pairedStride))
        return false;
    // Each row keeps its first 2 * width bytes, dropping the end of a final half pair. For
    // example, width 5 keeps 10 of 12 bytes.
    for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(y) * size_t(width) * 2, paired.data() + size_t(y) * pairedStride,
                    size_t(width) * 2);
    return true;
}

// 4:2:0 from whole 4:2:2 pairs: each chroma sample the mean of the two
// rows it stands for.
void yuv420pFromPairs(const uint8_t *pairs, int pairedStride, int width, int height, int chromaWidth,
                      uint8_t *out)
{
    // The pairs are in YUYV order: Y at even bytes, U at 4 * cx + 1 and V at 4 * cx + 3.
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pairs + size_t(y) * pairedStride;
        uint8_t *luma = out + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            luma[x] = row[x * 2];
    }
    // chromaHeight is height / 2, so the last row of an odd height takes no part in the chroma
    // means.
    const int chromaHeight = height / 2;
    uint8_t *u = out + size_t(width) * size_t(height);
    uint8_t *v = u + size_t(chromaWidth) * size_t(chromaHeight);
    for (int cy = 0; cy < chromaHeight; ++cy) {
        const uint8_t *top = pairs + size_t(cy * 2) * pairedStride;
        const uint8_t *bottom = top + pairedStride;
        for (int cx = 0; cx < chromaWidth; ++cx) {
            // Adding 1 before halving rounds halves up. For example, 100 and 101 give 101.
            u[size_t(cy) * chromaWidth + cx] = uint8_t((top[cx * 4 + 1] + bottom[cx * 4 + 1] + 1) / 2);
            v[size_t(cy) * chromaWidth + cx] = uint8_t((top[cx * 4 + 3] + bottom[cx * 4 + 3] + 1) / 2);
        }
    }
}

bool toYuv420p(const ReadableRows &rgba, int width, int height, const YuvTarget &target, uint8_t *out, int size)
{
    const int pairedStride = ((width + 1) / 2) * 4;
    std::vector<uint8_t> paired(size_t(pairedStride) * size_t(height) + vectorRoom);
    if (!swsToYuyv(rgba.rows, rgba.stride, width, height, target, paired.data(), pairedStride))
        return false;
    // Every byte of out that the loops below leave unwritten stays 128, which is neutral chroma.
    std::memset(out, 128, size_t(size));
    // chromaWidth is width / 2, so for an odd width the last pair's chroma is not used.
    yuv420pFromPairs(paired.data(), pairedStride, width, height, width / 2, out);
    return true;
}

// Keeps the first three bytes of each rgba pixel and drops alpha.
void toRgb(const ReadableRows &rgba, int width, int height, uint8_t *out)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = rgba.rows + size_t(y) * rgba.stride;
        uint8_t *row = out + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x)
            std::memcpy(row + x * 3, source + x * 4, 3);
    }
}

void toRgba(const ReadableRows &rgba, int width, int height, uint8_t *out)
{
    // Copies width * 4 bytes from each padded row, so the padding is left behind.
    for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(y) * size_t(width) * 4, rgba.rows + size_t(y) * rgba.stride, size_t(width) * 4);
}

} // namespace

// For example, a producer profile of 709 with consumer range "pc" gives {709, true}.
YuvTarget yuvTargetOf(mlt_frame frame)
{
    const mlt_profile profile = producerProfileOf(frame);
    return {profile ? profile->colorspace : 601, asksForFullRange(frame)};
}

void stateYuvTarget(mlt_frame frame, const YuvTarget &target)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "colorspace", target.colorspace);
    mlt_properties_set_int(properties, "full_range", target.fullRange ? 1 : 0);
}

bool isConvertibleFromRgba(mlt_image_format format)
{
    // Only these four formats have a conversion below; any other format makes the pool functions
    // return null.
    return format == mlt_image_rgba || format == mlt_image_rgb || format == mlt_image_yuv422
           || format == mlt_image_yuv420p;
}

namespace {

uint8_t *poolImageFromReadable(const ReadableRows &readable, int width, int height, mlt_image_format format,
                               const YuvTarget &target, int *size)
{
    *size = mlt_image_format_size(format, width, height, nullptr);
    // Room after the image for the vectors of a direct conversion.
    auto *image = static_cast<uint8_t *>(mlt_pool_alloc(*size + vectorRoom));
    if (!image)
        return nullptr;
    // MLT's scalers read the image by whole vectors too.
    std::memset(image + *size, 0, vectorRoom);
    // The rgba and rgb copies cannot fail; only the swscale paths can.
    bool converted = true;
    switch (format) {
    case mlt_image_rgba:
        toRgba(readable, width, height, image);
        break;
    case mlt_image_rgb:
        toRgb(readable, width, height, image);
        break;
    case mlt_image_yuv422:
        converted = toYuv422(readable, width, height, target, image);
        break;
    // Reached only for yuv420p, because isConvertibleFromRgba has already rejected every other
    // format.
    default:
        converted = toYuv420p(readable, width, height, target, image, *size);
        break;
    }
    // The unfinished image is released, so a failure hands the caller nothing to free.
    if (!converted) {
        mlt_pool_release(image);
        return nullptr;
    }
    return image;
}

int roundedUpToEven(int value)
{
    // For example, 5 gives 6 and 6 stays 6. The callers only pass positive values.
    return value + (value % 2);
}

} // namespace

uint8_t *poolImageFromRgba(const uint8_t *rgba, int stride, int width, int height, mlt_image_format format,
                           const YuvTarget &target, int *size)
{
    // A rejected format or an empty size returns null before *size is written.
    if (!isConvertibleFromRgba(format) || width <= 0 || height <= 0)
        return nullptr;
    ReadableRows readable;
    // The grown size equals the picture size here, so the copy only adds room after the rows.
    makeReadable(readable, rgba, stride, width, height, width, height);
    return poolImageFromReadable(readable, width, height, format, target, size);
}

uint8_t *poolWholePairsFromRgba(const uint8_t *rgba, int stride, int *width, int *height,
                                mlt_image_format format, const YuvTarget &target, int *size)
{
    if (!isConvertibleFromRgba(format) || *width <= 0 || *height <= 0)
        return nullptr;
    // 4:2:2 and 4:2:0 are grown to an even width so each row ends in a whole pair, and 4:2:0 also
    // to an even height so each chroma row covers two rows. For example, 5x3 becomes 6x4 as
    // yuv420p, 6x3 as yuv422, and stays 5x3 as rgb.
    const bool paired = format == mlt_image_yuv422 || format == mlt_image_yuv420p;
    const int grownWidth = paired ? roundedUpToEven(*width) : *width;
    const int grownHeight = format == mlt_image_yuv420p ? roundedUpToEven(*height) : *height;
    ReadableRows readable;
    makeReadable(readable, rgba, stride, *width, *height, grownWidth, grownHeight);
    uint8_t *image = poolImageFromReadable(readable, grownWidth, grownHeight, format, target, size);
    // The sizes change only on success, so the caller's width and height always describe the image
    // it holds.
    if (image) {
        *width = grownWidth;
        *height = grownHeight;
    }
    return image;
}

uint8_t *poolYuv420pFromYuv422(const uint8_t *yuv422, int width, int height, int *size)
{
    // An odd width is rejected, because packed rows of that width do not end in a whole pair.
    if (width <= 0 || height <= 0 || width % 2 != 0)
        return nullptr;
    // An odd height gets one more row, the last row repeated. For example, 4x3 becomes 4x4.
    const int evenHeight = height + height % 2;
    *size = mlt_image_format_size(mlt_image_yuv420p, width, evenHeight, nullptr);
    auto *image = static_cast<uint8_t *>(mlt_pool_alloc(*size));
    if (!image)
        return nullptr;
    const int stride = width * 2;
    // An even height lets the means be taken straight from the caller's rows, with no copy.
    if (evenHeight == height) {
        yuv420pFromPairs(yuv422, stride, width, height, width / 2, image);
        return image;
    }
    std::vector<uint8_t> rows(size_t(stride) * size_t(evenHeight));
    std::memcpy(rows.data(), yuv422, size_t(stride) * size_t(height));
    // Appends a copy of the last input row, so the final chroma row averages that row with itself.
    std::memcpy(rows.data() + size_t(stride) * size_t(height), yuv422 + size_t(stride) * size_t(height - 1),
                size_t(stride));
    yuv420pFromPairs(rows.data(), stride, width, evenHeight, width / 2, image);
    return image;
}

uint8_t *poolAlphaWidened(const uint8_t *alpha, int width, int height, int newWidth, int newHeight)
{
    // Only growing is allowed. No plane, an empty size or a smaller target size gives null.
    if (!alpha || width <= 0 || height <= 0 || newWidth < width || newHeight < height)
        return nullptr;
    auto *widened = static_cast<uint8_t *>(mlt_pool_alloc(newWidth * newHeight));
    if (!widened)
        return nullptr;
    for (int y = 0; y < newHeight; ++y) {
        // Rows below the old height repeat its last row, as in makeReadable.
        const uint8_t *source = alpha + size_t(y < height ? y : height - 1) * size_t(width);
        uint8_t *row = widened + size_t(y) * size_t(newWidth);
        std::memcpy(row, source, size_t(width));
        // Columns beyond the old width take the row's last alpha value.
        std::memset(row + width, source[width - 1], size_t(newWidth - width));
    }
    return widened;
}
