#pragma once

#include <cstdint>
#include <memory>
#include <framework/mlt.h>

// Images and alpha planes that the engine hands to MLT come from MLT's
// memory pool with room after them: MLT hands them on to FFmpeg, whose
// converters and scalers read whole vectors past a picture's end, as
// FFmpeg's own buffers allow (AV_INPUT_BUFFER_PADDING_SIZE).
constexpr int ffmpegPadding = 64;

// A pool buffer of the size with that room after it, the room zeroed; null
// when the size is negative or there is no memory.
uint8_t *poolImageBuffer(int size);

// A pool copy of the bytes with that room after them.
uint8_t *poolImageCopy(const uint8_t *bytes, int size);

// Owns a pool buffer until it is handed to a frame.
struct PoolRelease
{
    void operator()(uint8_t *buffer) const { mlt_pool_release(buffer); }
};
using PoolImage = std::unique_ptr<uint8_t, PoolRelease>;
