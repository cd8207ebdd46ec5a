/*
 * Turns frames a quarter turn, in two roles of one filter. An inactive instance only stamps each
 * frame with its "dir" and the media's original size, and swaps meta.media.width and height for a
 * quarter turn. An active instance queues an image step that reads "dir" from the frame and
 * fetches the image. It converts the image to RGBA, turns it and its alpha plane with libyuv into
 * pool buffers the frame then owns, and reports the swapped size. Any other direction passes the
 * request through, and a failure along the way leaves the image as delivered.
 */
#include "filter_transpose.h"

#include "poolimage.h"

#include <algorithm>
#include <cstdlib>
#include <libyuv.h>

namespace {

// Values of "dir"; any other value, 0 among them, means no turn.
enum Direction { Clockwise = 1, CounterClockwise = 2 };

bool turnsQuarter(int dir)
{
    return dir == Clockwise || dir == CounterClockwise;
}

libyuv::RotationMode rotationFor(int dir)
{
    // Called only after turnsQuarter, so every value other than Clockwise here is
    // CounterClockwise.
    return dir == Clockwise ? libyuv::kRotate90 : libyuv::kRotate270;
}

void recordDirection(mlt_filter filter, mlt_frame frame)
{
    mlt_properties frameProperties = MLT_FRAME_PROPERTIES(frame);
    const int dir = mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "dir");
    // Read before the swap below, so media of 1920 x 1080 turned with dir 1 reads 1080 x 1920
    // afterwards, and 1920 x 1080 is kept as its original size.
    const int mediaWidth = mlt_properties_get_int(frameProperties, "meta.media.width");
    const int mediaHeight = mlt_properties_get_int(frameProperties, "meta.media.height");

    // The rotating instance reads the direction from the frame, not from its own properties.
    mlt_properties_set_int(frameProperties, "dir", dir);
    mlt_properties_set_int(frameProperties, "transpose.original_width", mediaWidth);
    mlt_properties_set_int(frameProperties, "transpose.original_height", mediaHeight);
    if (turnsQuarter(dir)) {
        // Everything after this filter sees the media as it will be shown.
        mlt_properties_set_int(frameProperties, "meta.media.width", mediaHeight);
        mlt_properties_set_int(frameProperties, "meta.media.height", mediaWidth);
    }
}

// The rotation runs over four-byte pixels only; any other layout is left
// to the caller as delivered.
bool bringToRgba(mlt_frame frame, uint8_t **image, mlt_image_format *format)
{
    if (*format != mlt_image_rgba && frame->convert_image)
        frame->convert_image(frame, image, format, mlt_image_rgba);
    return *format == mlt_image_rgba && *image;
}

// The frame takes the rotated buffer and frees the one it replaces.
bool rotateImage(mlt_frame frame, uint8_t **image, int width, int height, int dir)
{
    const int rotatedWidth = height;
    const int rotatedHeight = width;
    // Four bytes per pixel at the turned size; without a buffer the image stays unturned and the
    // step still succeeds.
    const int size = mlt_image_format_size(mlt_image_rgba, rotatedWidth, rotatedHeight, nullptr);
    uint8_t *rotated = poolImageBuffer(size);
    if (!rotated)
        return false;

    uint8_t *source[4];
    int sourceStrides[4];
    uint8_t *destination[4];
    int destinationStrides[4];
    mlt_image_format_planes(mlt_image_rgba, width, height, *image, source, sourceStrides);
    mlt_image_format_planes(mlt_image_rgba, rotatedWidth, rotatedHeight, rotated, destination,
                            destinationStrides);
    // Pixels move as whole four-byte units, so channel order does not matter; width and height are
    // those of the source.
    libyuv::ARGBRotate(source[0], sourceStrides[0], destination[0], destinationStrides[0], width,
                       height, rotationFor(dir));

    mlt_frame_set_image(frame, rotated, size, mlt_pool_release);
    *image = rotated;
    return true;
}

void rotateAlpha(mlt_frame frame, int width, int height, int dir)
{
    uint8_t *alpha = mlt_frame_get_alpha(frame);
    int alphaSize = 0;
    mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "alpha", &alphaSize);
    const int planeSize = width * height;
    // An absent alpha plane, or one smaller than a full plane, is left as it is.
    if (!alpha || alphaSize < planeSize)
        return;

    uint8_t *rotated = poolImageBuffer(planeSize);
    if (!rotated)
        return;
    if (dir == Clockwise)
        libyuv::RotatePlane90(alpha, width, rotated, height, width, height);
    else
        libyuv::RotatePlane270(alpha, width, rotated, height, width, height);
    mlt_frame_set_alpha(frame, rotated, planeSize, mlt_pool_release);
}

} // namespace

int transpose_get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width,
                        int *height, int writable)
{
    auto profile = static_cast<mlt_profile>(mlt_frame_pop_service(frame));
    const int dir = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "dir");
    if (!turnsQuarter(dir))
        return mlt_frame_get_image(frame, image, format, width, height, writable);

    // When the requester leaves the size open, the profile's size is asked for instead.
    if ((*width == 0 || *height == 0) && profile) {
        *width = profile->width;
        *height = profile->height;
    }
    const int error = mlt_frame_get_image(frame, image, format, width, height, writable);
    const int sourceWidth = std::max(*width, 0);
    const int sourceHeight = std::max(*height, 0);
    if (error || !*image || sourceWidth <= 0 || sourceHeight <= 0)
        return error;

    mlt_log(nullptr, MLT_LOG_DEBUG, "[filter transpose] %s %dx%d -> %dx%d\n",
            mlt_image_format_name(*format), sourceWidth, sourceHeight, sourceHeight, sourceWidth);
    // An image that cannot be had as RGBA goes on unturned, with success and its size unswapped.
    if (!bringToRgba(frame, image, format)) {
        mlt_log(nullptr, MLT_LOG_DEBUG, "[filter transpose] no rgba image, not rotated\n");
        return 0;
    }
    if (!rotateImage(frame, image, sourceWidth, sourceHeight, dir))
        return 0;
    // The alpha plane turns the same way, then the reported size swaps: 1920 x 1080 becomes 1080 x
    // 1920.
    rotateAlpha(frame, sourceWidth, sourceHeight, dir);
    *width = sourceHeight;
    *height = sourceWidth;
    return 0;
}

mlt_frame transpose_process(mlt_filter filter, mlt_frame frame)
{
    if (mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "active")) {
        // "active" is read on every frame; the profile is pushed for the image step to pop, and
        // may be null.
        mlt_frame_push_service(frame, mlt_service_profile(MLT_FILTER_SERVICE(filter)));
        mlt_frame_push_get_image(frame, transpose_get_image);
    } else {
        recordDirection(filter, frame);
    }
    return frame;
}

mlt_filter filter_transpose_init(mlt_profile, mlt_service_type, const char *, char *arg)
{
    auto filter = static_cast<mlt_filter>(calloc(1, sizeof(struct mlt_filter_s)));
    if (!filter)
        return nullptr;
    if (mlt_filter_init(filter, filter) != 0) {
        free(filter);
        return nullptr;
    }
    filter->process = transpose_process;
    // Without an argument "active" stays unset, and a non-numeric one reads as 0; either way the
    // instance only records.
    if (arg)
        mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "active", atoi(arg));
    return filter;
}
