/*
 * Allocates pool buffers with zeroed padding after the image and copies bytes into them.
 */
#include "poolimage.h"

#include <climits>
#include <cstring>

uint8_t *poolImageBuffer(int size)
{
    // Rejecting sizes above INT_MAX - ffmpegPadding keeps the padded total from overflowing int.
    if (size < 0 || size > INT_MAX - ffmpegPadding)
        return nullptr;
    auto *buffer = static_cast<uint8_t *>(mlt_pool_alloc(size + ffmpegPadding));
    if (buffer)
        std::memset(buffer + size, 0, ffmpegPadding);
    return buffer;
}

uint8_t *poolImageCopy(const uint8_t *bytes, int size)
{
    uint8_t *copy = poolImageBuffer(size);
    // With a zero size nothing is copied, so bytes is never read.
    if (copy && size > 0)
        std::memcpy(copy, bytes, size_t(size));
    return copy;
}
