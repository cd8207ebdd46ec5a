/*
 * Converts rgba pictures into the byte layouts MLT uses, and grows or cuts pictures already in
 * those layouts, each result written to a fresh pool buffer. Each conversion first copies the rgba
 * rows into ReadableRows, padded to whole pairs with room after each row, so that swscale reads
 * only inside that copy. 4:2:2 and 4:2:0 then go through swsToYuyv into rows of whole pairs and
 * are cut or averaged into MLT's layout, while rgb and rgba are copied straight out. Colours
 * follow a YuvTarget read from the frame by yuvTargetOf and written back by stateYuvTarget.
 * Picture resizes by repeating the last column and row, and the frame helpers compare the size a
 * frame states for its buffer with what a format needs.
 */
#include "pictureconversion.h"

#include "poolimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's converters read and write whole vectors past a row's end; the
// rows the engine converts itself get this much room after the picture.
constexpr int vectorRoom = ffmpegPadding;
// Rows narrower than this are converted through a buffer of the engine's.
constexpr int narrowestDirectRow = 64;

// Only 709 and 240 get their own matrix; any other number, 2020 for one, falls back to BT.601.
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
    const mlt_producer producer = mlt_frame_get_original_producer(frame);
    return producer ? mlt_service_profile(MLT_PRODUCER_SERVICE(producer)) : nullptr;
}

// Only the exact strings "pc" and "jpeg" ask for full range; an unset property or any other value
// gives video range.
bool asksForFullRange(mlt_frame frame)
{
    const char *range = mlt_properties_get(MLT_FRAME_PROPERTIES(frame), "consumer.color_range");
    return range && (std::strcmp(range, "pc") == 0 || std::strcmp(range, "jpeg") == 0);
}

// rgba rows in 4:2:2 as MLT's converter makes them, into rows `outStride`
// apart that hold whole pairs (2 * width bytes, rounded up to a pair).
bool swsToYuyv(const uint8_t *rgba, int stride, int width, int height, const YuvTarget &target, uint8_t *out,
               int outStride)
{
    // A new context is made and freed on every call, so nothing is shared between pictures or
    // threads.
    SwsContext *context = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUYV422,
                                         SWS_BICUBIC | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND, nullptr,
                                         nullptr, nullptr);
    if (!context)
        return false;
    const int *coefficients = sws_getCoefficients(swsMatrixOf(target.colorspace));
    // Source and destination take the same matrix; the source range flag is 0 and only the
    // destination range follows the target, while brightness 0 and contrast and saturation of 1 <<
    // 16 (1.0 in 16.16 fixed point) leave the colours otherwise unchanged.
    sws_setColorspaceDetails(context, coefficients, 0, coefficients, target.fullRange ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    const uint8_t *const source[4] = {rgba, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stride, 0, 0, 0};
    uint8_t *const destination[4] = {out, nullptr, nullptr, nullptr};
    const int destinationStride[4] = {outStride, 0, 0, 0};
    const int rows = sws_scale(context, source, sourceStride, 0, height, destination, destinationStride);
    sws_freeContext(context);
    // A partial conversion counts as a failure, and callers then drop the whole picture.
    return rows == height;
}

// The rows read by the converter: a copy with room after each row, and
// whole pairs of pixels, since FFmpeg colours the pair that an odd row ends
// in from past the row. An odd row ends in its last pixel again.
struct ReadableRows
{
    const uint8_t *rows;
    int stride;
    int pairedWidth;
    std::vector<uint8_t> copy;
};

void makeReadable(ReadableRows &readable, const uint8_t *rgba, int stride, int width, int height)
{
    // An odd width gains one pixel: 15 becomes 16, and that sixteenth pixel repeats the fifteenth.
    readable.pairedWidth = width + width % 2;
    // A row of 16 paired pixels is 64 bytes, rounded up to the next multiple of vectorRoom, so
    // every row ends on a vector boundary with nothing beyond it but zeroed room.
    readable.stride = ((readable.pairedWidth * 4 + vectorRoom - 1) / vectorRoom) * vectorRoom;
    // The extra vectorRoom after the last row also covers the vector that reads past the final
    // row.
    readable.copy.assign(size_t(readable.stride) * size_t(height) + vectorRoom, 0);
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = rgba + size_t(y) * size_t(stride);
        uint8_t *row = readable.copy.data() + size_t(y) * readable.stride;
        std::memcpy(row, source, size_t(width) * 4);
        if (readable.pairedWidth > width)
            std::memcpy(row + width * 4, source + (width - 1) * 4, 4);
    }
    readable.rows = readable.copy.data();
}

// 4:2:2 in MLT's layout: whole pairs converted by FFmpeg into room of the
// engine's, then cut to 2 * width bytes a row.
bool toYuv422(const ReadableRows &rgba, int width, int height, const YuvTarget &target, uint8_t *out)
{
    const int pairedStride = rgba.pairedWidth * 2;
    // Direct conversion into `out` happens only when the width is even, so that no pair is cut,
    // and at least 32 pixels wide; a width of 40 writes rows of 80 bytes straight into the pool
    // image.
    if (pairedStride == width * 2 && width * 2 >= narrowestDirectRow)
        return swsToYuyv(rgba.rows, rgba.stride, width, height, target, out, pairedStride);
    // Width 15 instead converts 16 pixels into 32-byte rows here, and the loop below copies 30
    // bytes of each row into `out`.
    std::vector<uint8_t> paired(size_t(pairedStride) * size_t(height) + vectorRoom);
    if (!swsToYuyv(rgba.rows, rgba.stride, rgba.pairedWidth, height, target, paired.data(), pairedStride))
        return false;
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
    // Luma is every even byte of a Y U Y V row.
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pairs + size_t(y) * pairedStride;
        uint8_t *luma = out + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            luma[x] = row[x * 2];
    }
    // An odd height drops the chroma of its last row: 5 rows give 2 chroma rows, taken from rows 0
    // and 1 and from rows 2 and 3.
    const int chromaHeight = height / 2;
    uint8_t *u = out + size_t(width) * size_t(height);
    uint8_t *v = u + size_t(chromaWidth) * size_t(chromaHeight);
    for (int cy = 0; cy < chromaHeight; ++cy) {
        const uint8_t *top = pairs + size_t(cy * 2) * pairedStride;
        const uint8_t *bottom = top + pairedStride;
        for (int cx = 0; cx < chromaWidth; ++cx) {
            // U sits at byte 1 and V at byte 3 of each four-byte pair; the +1 rounds the mean up,
            // so 100 and 101 give 101.
            u[size_t(cy) * chromaWidth + cx] = uint8_t((top[cx * 4 + 1] + bottom[cx * 4 + 1] + 1) / 2);
            v[size_t(cy) * chromaWidth + cx] = uint8_t((top[cx * 4 + 3] + bottom[cx * 4 + 3] + 1) / 2);
        }
    }
}

bool toYuv420p(const ReadableRows &rgba, int width, int height, const YuvTarget &target, uint8_t *out, int size)
{
    const int pairedStride = rgba.pairedWidth * 2;
    std::vector<uint8_t> paired(size_t(pairedStride) * size_t(height) + vectorRoom);
    if (!swsToYuyv(rgba.rows, rgba.stride, rgba.pairedWidth, height, target, paired.data(), pairedStride))
        return false;
    // Any byte that the planes do not cover keeps 128, neutral chroma.
    std::memset(out, 128, size_t(size));
    // Chroma width is width / 2 rounded down, so the chroma of the last pixel of an odd row is
    // dropped.
    yuv420pFromPairs(paired.data(), pairedStride, width, height, width / 2, out);
    return true;
}

void toRgb(const ReadableRows &rgba, int width, int height, uint8_t *out)
{
    // Drops the alpha byte of each pixel; rgb rows are packed at 3 * width bytes with no padding.
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = rgba.rows + size_t(y) * rgba.stride;
        uint8_t *row = out + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x)
            std::memcpy(row + x * 3, source + x * 4, 3);
    }
}

void toRgba(const ReadableRows &rgba, int width, int height, uint8_t *out)
{
    for (int y = 0; y < height; ++y)
        std::memcpy(out + size_t(y) * size_t(width) * 4, rgba.rows + size_t(y) * rgba.stride, size_t(width) * 4);
}

// A picture in one of the layouts above, grown or cut to another size.
class Picture
{
public:
    Picture(const uint8_t *data, mlt_image_format format, int width, int height)
        : data_(data), format_(format), width_(width), height_(height)
    {
    }

    // The picture at the size: columns and rows past its own repeat its
    // last ones, and those past the size are left out.
    uint8_t *poolImageAt(int width, int height) const
    {
        // Sized by the format's size for the new dimensions, so the result matches what MLT
        // expects of a picture that size.
        uint8_t *out = poolImageBuffer(mlt_image_format_size(format_, width, height, nullptr));
        if (!out)
            return nullptr;
        switch (format_) {
        case mlt_image_rgba:
        case mlt_image_rgb:
            packedAt(width, height, format_ == mlt_image_rgba ? 4 : 3, out);
            break;
        case mlt_image_yuv422:
            yuv422At(width, height, out);
            break;
        // Every format other than the three named is laid out here as 4:2:0 planes;
        // isResizableLayout names the formats this switch handles.
        default:
            yuv420pAt(width, height, out);
            break;
        }
        return out;
    }

private:
    // Needs a limit of at least 1; an index at or past the limit becomes the last valid one, so 7
    // with a limit of 5 gives 4.
    static int clampTo(int value, int limit) { return std::min(value, limit - 1); }

    void packedAt(int width, int height, int bytes, uint8_t *out) const
    {
        for (int y = 0; y < height; ++y) {
            const uint8_t *source = data_ + size_t(clampTo(y, height_)) * size_t(width_) * bytes;
            uint8_t *row = out + size_t(y) * size_t(width) * bytes;
            const int kept = std::min(width, width_);
            std::memcpy(row, source, size_t(kept) * bytes);
            for (int x = kept; x < width; ++x)
                std::memcpy(row + x * bytes, source + (width_ - 1) * bytes, bytes);
        }
    }

    // MLT's 4:2:2 rows are 2 * width bytes: pairs of Y U Y V, and the last
    // pixel of an odd row alone with its U; its V is the pair's before it.
    void yuv422At(int width, int height, uint8_t *out) const
    {
        // Width 5 has 3 pairs, the last holding only pixel 4.
        const int pairs = (width_ + 1) / 2;
        std::vector<uint8_t> luma(width_), u(pairs), v(pairs);
        for (int y = 0; y < height; ++y) {
            const uint8_t *source = data_ + size_t(clampTo(y, height_)) * size_t(width_) * 2;
            for (int x = 0; x < width_; ++x)
                luma[x] = source[x * 2];
            for (int p = 0; p < pairs; ++p) {
                u[p] = source[p * 4 + 1];
                // For width 5 and p = 2 there is no second pixel, so V is byte 7, the V of pair 1;
                // a picture one pixel wide has no earlier pair and takes neutral 128.
                v[p] = p * 2 + 1 < width_ ? source[p * 4 + 3] : (p > 0 ? source[p * 4 - 1] : 128);
            }
            uint8_t *row = out + size_t(y) * size_t(width) * 2;
            for (int x = 0; x < width; ++x) {
                // Growing 5 to 8 columns maps x = 6 and 7 to pair 3, which is clamped to pair 2,
                // and their luma to column 4.
                const int p = clampTo(x / 2, pairs);
                row[x * 2] = luma[clampTo(x, width_)];
                row[x * 2 + 1] = x % 2 == 0 ? u[p] : v[p];
            }
        }
    }

    // MLT's 4:2:0 planes: the chroma of whole pairs of columns and rows.
    void yuv420pAt(int width, int height, uint8_t *out) const
    {
        for (int y = 0; y < height; ++y) {
            const uint8_t *source = data_ + size_t(clampTo(y, height_)) * size_t(width_);
            uint8_t *row = out + size_t(y) * size_t(width);
            for (int x = 0; x < width; ++x)
                row[x] = source[clampTo(x, width_)];
        }
        // A source one pixel wide or one row high has no chroma plane, and its output chroma is
        // filled with neutral 128.
        const int chromaWidth = width_ / 2, chromaHeight = height_ / 2;
        const int outChromaWidth = width / 2, outChromaHeight = height / 2;
        const uint8_t *chroma = data_ + size_t(width_) * size_t(height_);
        uint8_t *outChroma = out + size_t(width) * size_t(height);
        for (int plane = 0; plane < 2; ++plane) {
            for (int y = 0; y < outChromaHeight; ++y) {
                uint8_t *row = outChroma + size_t(y) * size_t(outChromaWidth);
                if (chromaWidth <= 0 || chromaHeight <= 0) {
                    std::memset(row, 128, size_t(outChromaWidth));
                    continue;
                }
                const uint8_t *source = chroma + size_t(clampTo(y, chromaHeight)) * size_t(chromaWidth);
                for (int x = 0; x < outChromaWidth; ++x)
                    row[x] = source[clampTo(x, chromaWidth)];
            }
            // The V plane follows the U plane directly in both source and output, so each pointer
            // moves on by one plane's size.
            chroma += size_t(chromaWidth) * size_t(chromaHeight);
            outChroma += size_t(outChromaWidth) * size_t(outChromaHeight);
        }
    }

    const uint8_t *data_;
    mlt_image_format format_;
    int width_;
    int height_;
};

} // namespace

YuvTarget yuvTargetOf(mlt_frame frame)
{
    const mlt_profile profile = producerProfileOf(frame);
    // With no original producer or profile, the frame is taken as BT.601.
    return {profile ? profile->colorspace : 601, asksForFullRange(frame)};
}

void stateYuvTarget(mlt_frame frame, const YuvTarget &target)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    // Written as ints that MLT's later steps read as the frame's colour space and range.
    mlt_properties_set_int(properties, "colorspace", target.colorspace);
    mlt_properties_set_int(properties, "full_range", target.fullRange ? 1 : 0);
}

bool isConvertibleFromRgba(mlt_image_format format)
{
    return format == mlt_image_rgba || format == mlt_image_rgb || format == mlt_image_yuv422
           || format == mlt_image_yuv420p;
}

namespace {

uint8_t *poolImageFromReadable(const ReadableRows &readable, int width, int height, mlt_image_format format,
                               const YuvTarget &target, int *size)
{
    *size = mlt_image_format_size(format, width, height, nullptr);
    // The room after the image also takes the vectors of a direct
    // conversion.
    uint8_t *image = poolImageBuffer(*size);
    // On failure the caller gets null and `*size` still holds the size that was asked for.
    if (!image)
        return nullptr;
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
    default:
        converted = toYuv420p(readable, width, height, target, image, *size);
        break;
    }
    // A failed conversion returns the pool buffer so that nothing partial reaches the frame.
    if (!converted) {
        mlt_pool_release(image);
        return nullptr;
    }
    return image;
}

} // namespace

uint8_t *poolImageFromRgba(const uint8_t *rgba, int stride, int width, int height, mlt_image_format format,
                           const YuvTarget &target, int *size)
{
    // Empty or negative sizes are turned away before makeReadable, which would otherwise repeat
    // pixel width - 1 and index before the row.
    if (!isConvertibleFromRgba(format) || width <= 0 || height <= 0)
        return nullptr;
    ReadableRows readable;
    makeReadable(readable, rgba, stride, width, height);
    return poolImageFromReadable(readable, width, height, format, target, size);
}

uint8_t *poolYuv420pFromPairs(const uint8_t *pairs, int stride, int width, int height, int *size)
{
    // The stride must take every pair a row ends in: width 15 needs 8 pairs, at least 32 bytes.
    if (width <= 0 || height <= 0 || stride < ((width + 1) / 2) * 4)
        return nullptr;
    *size = mlt_image_format_size(mlt_image_yuv420p, width, height, nullptr);
    uint8_t *image = poolImageBuffer(*size);
    if (!image)
        return nullptr;
    std::memset(image, 128, size_t(*size));
    yuv420pFromPairs(pairs, stride, width, height, width / 2, image);
    return image;
}

uint8_t *poolAlphaOfRgba(const uint8_t *rgba, int stride, int width, int height)
{
    // The plane is packed at width bytes a row, whatever the rgba stride.
    uint8_t *alpha = poolImageBuffer(width * height);
    if (!alpha)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = rgba + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            alpha[size_t(y) * size_t(width) + size_t(x)] = row[x * 4 + 3];
    }
    return alpha;
}

// An empty picture has no pixel to check, so it counts as opaque.
bool isOpaqueRgba(const uint8_t *rgba, int stride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = rgba + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            if (row[x * 4 + 3] != 255)
                return false;
    }
    return true;
}

// The stored pointer must be this very image; a frame holding another buffer yields -1 even when
// the sizes match.
int heldImageSize(mlt_frame frame, const uint8_t *image)
{
    int size = 0;
    const void *held = mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "image", &size);
    return held && held == image ? size : -1;
}

bool bufferHoldsPicture(mlt_frame frame, const uint8_t *image, mlt_image_format format, int width, int height)
{
    const int size = heldImageSize(frame, image);
    // Both 0 (no size stated) and -1 (another buffer) pass, so only a stated size smaller than the
    // format needs fails.
    return size <= 0 || size >= mlt_image_format_size(format, width, height, nullptr);
}

bool isResizableLayout(mlt_image_format format)
{
    return format == mlt_image_yuv422 || format == mlt_image_yuv420p || format == mlt_image_rgba
           || format == mlt_image_rgb;
}

uint8_t *poolPictureAt(const uint8_t *data, mlt_image_format format, int width, int height, int newWidth,
                      int newHeight)
{
    // The Picture is a temporary that only reads `data`; the caller owns the returned pool image.
    return Picture(data, format, width, height).poolImageAt(newWidth, newHeight);
}
