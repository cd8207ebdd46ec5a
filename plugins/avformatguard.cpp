/*
 * Replaces the repository's constructors for the two avformat producer ids with wrappers that call
 * the saved system constructor and then swap each new producer's get_frame for a guarded one. The
 * first get_frame seen is stored once and shared by all guarded producers. After each successful
 * get_frame, a frame whose stated width is odd or under 16 gets an image step pushed. That step
 * fetches the picture in rgba and builds the asked format itself from a copy padded to even sides.
 */
#include "avformatguard.h"

#include "rgbaconversion.h"
#include "servicewrapping.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using GetFrame = int (*)(mlt_producer, mlt_frame_ptr, int);

// Set by wrap() from what wrapServiceConstructor returns; the makeGuarded wrappers call whatever
// is stored here.
std::atomic<mlt_register_callback> makeAvformat{nullptr};
std::atomic<mlt_register_callback> makeAvformatNovalidate{nullptr};
// The get_frame of the first avformat producer seen; a producer whose get_frame differs from it is
// left as it is.
std::atomic<GetFrame> avformatGetFrame{nullptr};

// FFmpeg's converters write whole vectors: narrower rows overrun.
constexpr int narrowestSoundWidth = 16;

int statedWidth(mlt_frame frame)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    // The media's own width wins; the frame's width is used when the media states zero or less.
    const int media = mlt_properties_get_int(properties, "meta.media.width");
    return media > 0 ? media : mlt_properties_get_int(properties, "width");
}

bool mltConvertsUnsoundly(int width)
{
    // A width of zero or less is left to MLT; for example 17 (odd) and 14 (even, under 16) take
    // the detour, 16 does not.
    return width > 0 && (width % 2 != 0 || width < narrowestSoundWidth);
}

// Packed rgb and rgba rows hold whole pixels; every other format is made
// here.
bool takesDetour(mlt_image_format format)
{
    return format != mlt_image_rgba && format != mlt_image_rgb;
}

// The picture grown to even sides where the format pairs its chroma, the
// last column and row repeated.
std::vector<uint8_t> evenPicture(const uint8_t *rgba, int width, int height, int evenWidth, int evenHeight)
{
    // Rows past the source height repeat the last row: a height of 3 grown to 4 copies row 2
    // twice.
    std::vector<uint8_t> even(size_t(evenWidth) * size_t(evenHeight) * 4);
    for (int y = 0; y < evenHeight; ++y) {
        const uint8_t *source = rgba + size_t(y < height ? y : height - 1) * size_t(width) * 4;
        uint8_t *row = even.data() + size_t(y) * size_t(evenWidth) * 4;
        std::memcpy(row, source, size_t(width) * 4);
        // The even width exceeds the width by at most one, so one rgba pixel of 4 bytes fills the
        // extra column.
        if (evenWidth > width)
            std::memcpy(row + size_t(width) * 4, source + size_t(width - 1) * 4, 4);
    }
    return even;
}

int roundedUpToEven(int value)
{
    // An odd positive value gains one: 7 gives 8, 8 stays 8.
    return value + (value % 2);
}

int guardedGetImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                    int writable)
{
    // Requests for rgba or rgb go straight to the frame.
    if (!takesDetour(*format))
        return mlt_frame_get_image(frame, image, format, width, height, writable);

    // A request for no particular format is served as yuv422.
    const mlt_image_format asked = *format == mlt_image_none ? mlt_image_yuv422 : *format;
    mlt_image_format delivered = mlt_image_rgba;
    uint8_t *rgba = nullptr;
    int pictureWidth = *width;
    int pictureHeight = *height;
    // The picture is fetched read-only in rgba; the frame may change the size, so the width and
    // height it hands back are used from here on.
    const int error = mlt_frame_get_image(frame, &rgba, &delivered, &pictureWidth, &pictureHeight, 0);
    // A failure that reports no error code still returns 1, so the caller never sees success
    // without a picture.
    if (error || !rgba || delivered != mlt_image_rgba || pictureWidth <= 0 || pictureHeight <= 0)
        return error ? error : 1;

    // A format that is made here from rgba is laid out in whole pairs; any
    // other stays in rgba for the frame's own conversion.
    if (!isConvertibleFromRgba(asked)) {
        *image = rgba;
        *format = mlt_image_rgba;
        *width = pictureWidth;
        *height = pictureHeight;
        return 0;
    }
    const int evenWidth = roundedUpToEven(pictureWidth);
    // Only 4:2:0 pairs rows as well: a 17x9 picture asked as yuv420p becomes 18x10, asked as
    // yuv422 it becomes 18x9.
    const int evenHeight = asked == mlt_image_yuv420p ? roundedUpToEven(pictureHeight) : pictureHeight;
    const std::vector<uint8_t> even = evenPicture(rgba, pictureWidth, pictureHeight, evenWidth, evenHeight);
    int size = 0;
    // The padded vector is only read here, so it may go when this function returns.
    uint8_t *converted = poolImageFromRgba(even.data(), evenWidth, evenHeight, asked, &size);
    if (!converted)
        return 1;
    // The frame takes over the pool buffer and releases it through mlt_pool_release.
    mlt_frame_set_image(frame, converted, size, mlt_pool_release);
    *image = converted;
    *format = asked;
    *width = evenWidth;
    *height = evenHeight;
    // The caller gets the padded sides, not the media's.
    return 0;
}

// The step is decided from what the frame states before any image is
// asked for.
int guardedGetFrame(mlt_producer producer, mlt_frame_ptr frame, int index)
{
    // The producer's own get_frame runs first; the step is pushed only when it succeeds and gives
    // a frame.
    const int error = avformatGetFrame.load()(producer, frame, index);
    if (error == 0 && *frame && mltConvertsUnsoundly(statedWidth(*frame)))
        mlt_frame_push_get_image(*frame, guardedGetImage);
    return error;
}

mlt_producer guarded(mlt_producer producer)
{
    if (!producer || !producer->get_frame)
        return producer;
    GetFrame expected = nullptr;
    // Only the first producer's get_frame is stored; once a value is stored, the exchange leaves
    // it as it is.
    avformatGetFrame.compare_exchange_strong(expected, producer->get_frame);
    // A producer is only wrapped when its get_frame matches the stored one, so calling guarded()
    // again on it changes nothing.
    if (producer->get_frame == avformatGetFrame.load())
        producer->get_frame = guardedGetFrame;
    return producer;
}

void *makeGuardedAvformat(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    // A null producer from the system constructor passes through guarded() unchanged.
    return guarded(static_cast<mlt_producer>(makeAvformat.load()(profile, type, id, arg)));
}

void *makeGuardedAvformatNovalidate(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    return guarded(static_cast<mlt_producer>(makeAvformatNovalidate.load()(profile, type, id, arg)));
}

void wrap(mlt_repository repository, const char *id, std::atomic<mlt_register_callback> &original,
          mlt_register_callback wrapper)
{
    // The saved constructor is updated only when wrapServiceConstructor returns a non-null one.
    if (const mlt_register_callback system =
            wrapServiceConstructor(repository, mlt_service_producer_type, id, wrapper))
        original = system;
}

} // namespace

void guardAvformatPictures(mlt_repository repository)
{
    wrap(repository, "avformat", makeAvformat, makeGuardedAvformat);
    wrap(repository, "avformat-novalidate", makeAvformatNovalidate,
         makeGuardedAvformatNovalidate);
}
