/*
 * Converts a packed rgba picture into an MLT pool image in rgba, rgb, yuv422 or yuv420p.
 * poolImageFromRgba checks the format and size, allocates mlt_image_format_size bytes, zeroes them
 * and hands them to the converter for the format. The yuv converters take each pixel's Y, U and V
 * from yuvOf and clamp them to a byte.
 */
#include "rgbaconversion.h"

#include <cstring>

namespace {

struct Yuv
{
    int y, u, v;
};

uint8_t clampByte(int value)
{
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// ITU-R BT.601 in video range, as MLT converts rgb to yuv by default.
Yuv yuvOf(const uint8_t *pixel)
{
    const int r = pixel[0], g = pixel[1], b = pixel[2];
    // For white (255, 255, 255), Y is (56100 + 128) >> 8 + 16 = 235, and U and V are 128.
    return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
            ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

const uint8_t *pixelAt(const uint8_t *rgba, int width, int x, int y)
{
    return rgba + (size_t(y) * size_t(width) + size_t(x)) * 4;
}

void toYuv422(const uint8_t *rgba, int width, int height, uint8_t *out)
{
    for (int y = 0; y < height; ++y) {
        uint8_t *row = out + size_t(y) * size_t(width) * 2;
        for (int x = 0; x < width; x += 2) {
            const Yuv first = yuvOf(pixelAt(rgba, width, x, y));
            uint8_t *pair = row + size_t(x) * 2;
            // With an odd width the last pixel is alone: for width 3 the row is 6 bytes, a pair at
            // 0 to 3, then the last Y and U at 4 and 5.
            if (x + 1 == width) {
                pair[0] = clampByte(first.y);
                pair[1] = clampByte(first.u);
                break;
            }
            const Yuv second = yuvOf(pixelAt(rgba, width, x + 1, y));
            pair[0] = clampByte(first.y);
            // Each pair shares one U and one V, averaged and rounded up on a half.
            pair[1] = clampByte((first.u + second.u + 1) / 2);
            pair[2] = clampByte(second.y);
            pair[3] = clampByte((first.v + second.v + 1) / 2);
        }
    }
}

void toYuv420p(const uint8_t *rgba, int width, int height, uint8_t *out, int size)
{
    // Bytes left after the chroma planes keep this neutral 128; the Y plane is overwritten next.
    std::memset(out, 128, size_t(size));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[size_t(y) * size_t(width) + size_t(x)] = clampByte(yuvOf(pixelAt(rgba, width, x, y)).y);
    // Only whole 2x2 blocks give chroma: a 5x3 picture has 2x1 chroma planes.
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    uint8_t *u = out + size_t(width) * size_t(height);
    uint8_t *v = u + size_t(chromaWidth) * size_t(chromaHeight);
    for (int cy = 0; cy < chromaHeight; ++cy) {
        for (int cx = 0; cx < chromaWidth; ++cx) {
            int sumU = 0, sumV = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Yuv each = yuvOf(pixelAt(rgba, width, cx * 2 + dx, cy * 2 + dy));
                    sumU += each.u;
                    sumV += each.v;
                }
            const size_t at = size_t(cy) * size_t(chromaWidth) + size_t(cx);
            u[at] = clampByte((sumU + 2) / 4);
            v[at] = clampByte((sumV + 2) / 4);
        }
    }
}

void toRgb(const uint8_t *rgba, int width, int height, uint8_t *out)
{
    const size_t pixels = size_t(width) * size_t(height);
    // Keeps each pixel's first three bytes and drops the fourth, the alpha.
    for (size_t i = 0; i < pixels; ++i)
        std::memcpy(out + i * 3, rgba + i * 4, 3);
}

} // namespace

bool isConvertibleFromRgba(mlt_image_format format)
{
    return format == mlt_image_rgba || format == mlt_image_rgb || format == mlt_image_yuv422
           || format == mlt_image_yuv420p;
}

uint8_t *poolImageFromRgba(const uint8_t *rgba, int width, int height, mlt_image_format format, int *size)
{
    // A refused format or an empty size leaves *size unwritten.
    if (!isConvertibleFromRgba(format) || width <= 0 || height <= 0)
        return nullptr;
    *size = mlt_image_format_size(format, width, height, nullptr);
    auto *image = static_cast<uint8_t *>(mlt_pool_alloc(*size));
    if (!image)
        return nullptr;
    std::memset(image, 0, size_t(*size));  // whatever a layout leaves over
    switch (format) {
    case mlt_image_rgba:
        std::memcpy(image, rgba, size_t(width) * size_t(height) * 4);
        break;
    case mlt_image_rgb:
        toRgb(rgba, width, height, image);
        break;
    case mlt_image_yuv422:
        toYuv422(rgba, width, height, image);
        break;
    default:
        toYuv420p(rgba, width, height, image, *size);
        break;
    }
    return image;
}
