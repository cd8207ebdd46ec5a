#include "producer_avformat_guard.h"

#include "pictureconversion.h"
#include "poolimage.h"
#include "reportonce.h"
#include "servicewrapping.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

// MLT 7.12's avformat producer converts a picture of an odd width into
// 4:2:2 rows as FFmpeg lays them out, one chroma pair wider than the rows
// of MLT's buffer: it writes past the buffer and the rows come out sheared.
// A 4:2:0 picture of an odd width is cut into planes too narrow for its
// chroma, and one pixel wide is not converted at all; FFmpeg writes past
// rows under 16 pixels by the tails of its vectors.
//
// The size of a picture is known only once it is decoded, and a stream may
// change it midway, so every avformat frame gets a step that watches the
// producer's image call: when the producer sets the buffer for a picture it
// would convert unsoundly, the step hands it a buffer laid out as FFmpeg
// writes 4:2:2 (whole pairs, room after the last row) before the
// conversion runs, keeping what the old buffer held (a picture from the
// producer's image cache is set and not converted again). MLT converts the
// picture once, in its own colours; the step mends the pair FFmpeg fills
// from past the picture's edge and packs the rows into MLT's layout at the
// picture's own size, or makes the 4:2:0 asked for. A picture one pixel
// wide, which MLT's YUV layout gives no V, is taken in rgba and goes on as
// a pair of its pixel. Pictures MLT converts soundly, and every rgb or
// rgba request, are left as MLT makes them, once the step has seen that
// the buffer holds the picture the producer states; a buffer of another
// size gives the frame MLT's stand-in.

namespace {

using GetFrame = int (*)(mlt_producer, mlt_frame_ptr, int);

std::atomic<mlt_register_callback> makeAvformat{nullptr};
std::atomic<mlt_register_callback> makeAvformatNovalidate{nullptr};
std::atomic<GetFrame> avformatGetFrame{nullptr};

// FFmpeg's converters write whole vectors: narrower rows overrun.
constexpr int narrowestSoundWidth = 16;

bool mltConvertsUnsoundly(int width)
{
    return width > 0 && (width % 2 != 0 || width < narrowestSoundWidth);
}

int roundedUpToEven(int value)
{
    return value + (value % 2);
}

enum class Remedy { None, WholePairs, Rgba };

// The producer's image call, watched from the moment it sets the buffer
// of the decoded picture until it returns. The pointers are those the call
// writes its results through.
struct PictureWatch
{
    mlt_frame frame;
    uint8_t **image;
    mlt_image_format *format;
    int *width;
    int *height;
    bool bufferSeen = false;
    Remedy remedy = Remedy::None;
    int swappedSize = 0;  // of the buffer swapped in, and the picture's size then
    int swappedWidth = 0;
    int swappedHeight = 0;
};

// The size of the buffer that the engine swaps in for a picture MLT would
// convert unsoundly.
int swappedBufferSize(int width, int height)
{
    return width > 1 ? roundedUpToEven(width) * height * 2 : width * height * 4;
}

// The new buffer takes what the old one holds: the producer also sets a
// picture it converted before, from its image cache, and converts nothing.
void swapBuffer(PictureWatch &watch, int size, mlt_image_format format, Remedy remedy)
{
    uint8_t *buffer = poolImageBuffer(size);
    if (!buffer)
        return;
    int heldSize = 0;
    const auto *held =
        static_cast<const uint8_t *>(mlt_properties_get_data(MLT_FRAME_PROPERTIES(watch.frame), "image", &heldSize));
    const int kept = held ? std::min(std::max(heldSize, 0), size) : 0;
    if (kept > 0)
        std::memcpy(buffer, held, size_t(kept));
    std::memset(buffer + kept, 0, size_t(size - kept));
    mlt_frame_set_image(watch.frame, buffer, size, mlt_pool_release);
    *watch.image = buffer;
    *watch.format = format;
    watch.remedy = remedy;
    watch.swappedSize = size;
    watch.swappedWidth = *watch.width;
    watch.swappedHeight = *watch.height;
}

// The buffer of a picture that MLT would convert unsoundly is swapped
// before the conversion runs: for one of whole 4:2:2 pairs with room after
// them, or for a picture one pixel wide, whose only pair FFmpeg colours
// wrongly, for rgba, which MLT converts soundly at any width and the engine
// converts on.
void swapUnsoundBuffer(PictureWatch &watch)
{
    const bool pairs = *watch.width > 1;
    swapBuffer(watch, swappedBufferSize(*watch.width, *watch.height), pairs ? mlt_image_yuv422 : mlt_image_rgba,
               pairs ? Remedy::WholePairs : Remedy::Rgba);
}

void onPropertyChanged(mlt_properties, void *data, mlt_event_data event)
{
    auto &watch = *static_cast<PictureWatch *>(data);
    const char *name = mlt_event_data_to_string(event);
    if (watch.bufferSeen || !name || std::strcmp(name, "image") != 0)
        return;
    // The producer sets the buffer of the decoded picture once, before it
    // converts into it: its size is the picture's.
    watch.bufferSeen = true;
    const bool yuv = *watch.format == mlt_image_yuv422 || *watch.format == mlt_image_yuv420p;
    if (!yuv || *watch.height <= 0 || !mltConvertsUnsoundly(*watch.width))
        return;
    // A buffer of another size holds another picture than the one stated
    // (see holdsStatedPicture); one swapped in before comes back from the
    // producer's image cache at the size it had.
    const int held = heldImageSize(watch.frame, *watch.image);
    if (held == mlt_image_format_size(*watch.format, *watch.width, *watch.height, nullptr)
        || held == swappedBufferSize(*watch.width, *watch.height))
        swapUnsoundBuffer(watch);
}

// Events on the frame for the length of the call; a frame has none of its
// own, and is left with none.
class FrameEvents
{
public:
    FrameEvents(mlt_frame frame, PictureWatch &watch) : properties_(MLT_FRAME_PROPERTIES(frame)), watch_(&watch)
    {
        ownsEvents_ = !mlt_properties_get_data(properties_, "_events", nullptr);
        if (ownsEvents_) {
            mlt_events_init(properties_);
            mlt_events_register(properties_, "property-changed");
        }
        mlt_events_listen(properties_, watch_, "property-changed", onPropertyChanged);
    }
    ~FrameEvents()
    {
        if (ownsEvents_)
            mlt_properties_set_data(properties_, "_events", nullptr, 0, nullptr, nullptr);
        else
            mlt_events_disconnect(properties_, watch_);
    }
    FrameEvents(const FrameEvents &) = delete;
    FrameEvents &operator=(const FrameEvents &) = delete;

private:
    mlt_properties properties_;
    PictureWatch *watch_;
    bool ownsEvents_ = false;
};

// FFmpeg fills the pair that an odd row ends in from past the picture's
// edge: the last pixel takes the chroma of the pair before it.
void mendLastPair(uint8_t *pairs, int width, int height)
{
    const int stride = roundedUpToEven(width) * 2;
    const int last = (width - 1) * 2;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = pairs + size_t(y) * stride;
        row[last + 1] = row[last - 3];
        row[last + 3] = row[last - 1];
    }
}

// Rows of whole pairs moved together into MLT's layout, 2 * width bytes
// each, the last pixel of an odd row alone with its U.
void packRows(uint8_t *pairs, int width, int height)
{
    const int stride = roundedUpToEven(width) * 2;
    for (int y = 1; y < height; ++y)
        std::memmove(pairs + size_t(y) * width * 2, pairs + size_t(y) * stride, size_t(width) * 2);
}

void stateSize(mlt_frame frame, mlt_image_format format, int width, int height)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "width", width);
    mlt_properties_set_int(properties, "height", height);
    mlt_properties_set_int(properties, "format", format);
}

// The picture converted by MLT in whole pairs, handed on at its own size in
// MLT's layout, in 4:2:0 when that was asked for.
int handOnWholePairs(mlt_frame frame, mlt_image_format asked, uint8_t **image, mlt_image_format *format,
                     int *width, int *height)
{
    if (*width % 2 != 0)
        mendLastPair(*image, *width, *height);
    if (asked == mlt_image_yuv420p) {
        int size = 0;
        uint8_t *planes = poolYuv420pFromPairs(*image, roundedUpToEven(*width) * 2, *width, *height, &size);
        if (!planes)
            return 1;
        mlt_frame_set_image(frame, planes, size, mlt_pool_release);
        *image = planes;
        *format = mlt_image_yuv420p;
    } else if (*width % 2 != 0) {
        packRows(*image, *width, *height);
    }
    stateSize(frame, *format, *width, *height);
    return 0;
}

// The rgba picture converted on, in the colours MLT gives the producer's
// YUV: its profile's colour space, the picture's range.
int handOnFromRgba(mlt_frame frame, mlt_image_format asked, uint8_t **image, mlt_image_format *format,
                   int *width, int *height)
{
    const mlt_image_format made = asked == mlt_image_yuv420p ? mlt_image_yuv420p : mlt_image_yuv422;
    const mlt_producer producer = mlt_frame_get_original_producer(frame);
    const mlt_profile profile = producer ? mlt_service_profile(MLT_PRODUCER_SERVICE(producer)) : nullptr;
    const YuvTarget target{profile ? profile->colorspace : 601,
                           mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "full_range") != 0};
    // MLT's layout gives a picture one pixel wide no V: it goes on as a
    // pair of that pixel.
    const int madeWidth = roundedUpToEven(*width);
    const PoolImage rgba(poolPictureAt(*image, mlt_image_rgba, *width, *height, madeWidth, *height));
    if (!rgba)
        return 1;
    int size = 0;
    uint8_t *converted = poolImageFromRgba(rgba.get(), madeWidth * 4, madeWidth, *height, made, target, &size);
    if (!converted)
        return 1;
    // MLT gives a plane only to pictures with an alpha channel.
    uint8_t *alpha = isOpaqueRgba(rgba.get(), madeWidth * 4, madeWidth, *height)
                         ? nullptr
                         : poolAlphaOfRgba(rgba.get(), madeWidth * 4, madeWidth, *height);
    mlt_frame_set_image(frame, converted, size, mlt_pool_release);
    mlt_frame_set_alpha(frame, alpha, alpha ? madeWidth * *height : 0, alpha ? mlt_pool_release : nullptr);
    stateYuvTarget(frame, target);
    *image = converted;
    *format = made;
    *width = madeWidth;
    stateSize(frame, *format, *width, *height);
    return 0;
}

// What the producer was asked for, and what the frame stated before.
struct Request
{
    mlt_image_format format;
    int width;
    int height;
    int statedWidth;
    int statedHeight;
};

Request requestOf(mlt_frame frame, mlt_image_format format, int width, int height)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    return {format, width, height, mlt_properties_get_int(properties, "width"),
            mlt_properties_get_int(properties, "height")};
}

// Whether the producer's buffer holds the picture it states. A stream that
// changes its size midway, whose later frames MLT fails to decode (a raw
// H.264 or HEVC stream), comes back with the last picture decoded and the
// stream's new size: read by that size, the buffer is read past its end.
bool holdsStatedPicture(mlt_frame frame, const uint8_t *image, mlt_image_format format, int width, int height)
{
    const int held = heldImageSize(frame, image);
    return held == 0 || held == mlt_image_format_size(format, width, height, nullptr);
}

bool holdsSwappedPicture(const PictureWatch &watch, const uint8_t *image, int width, int height)
{
    return heldImageSize(watch.frame, image) == watch.swappedSize && width == watch.swappedWidth
           && height == watch.swappedHeight;
}

// Nothing of the buffer reaches a picture: the step fails with the size
// and frame as they were asked for, and MLT makes its stand-in from them,
// in rgb or rgba (in 4:2:2 of an odd width it would hold bytes that
// nothing wrote).
int askForStandIn(mlt_frame frame, const Request &asked, uint8_t **image, mlt_image_format *format, int *width,
                  int *height)
{
    mlt_frame_set_image(frame, nullptr, 0, nullptr);
    mlt_frame_set_alpha(frame, nullptr, 0, nullptr);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "width", asked.statedWidth);
    mlt_properties_set_int(properties, "height", asked.statedHeight);
    *image = nullptr;
    *format = asked.format == mlt_image_rgb ? mlt_image_rgb : mlt_image_rgba;
    *width = asked.width;
    *height = asked.height;
    return 1;
}

int standInForMismatch(mlt_producer producer, mlt_frame frame, const Request &asked, uint8_t **image,
                       mlt_image_format *format, int *width, int *height)
{
    const char *resource = mlt_properties_get(MLT_PRODUCER_PROPERTIES(producer), "resource");
    reportOnce(std::string("tavero-preview: ") + (resource ? resource : "")
               + ": frames whose decoded picture is not of the size the stream states are shown blank\n");
    return askForStandIn(frame, asked, image, format, width, height);
}

int guardedGetImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                    int writable)
{
    auto producer = static_cast<mlt_producer>(mlt_frame_pop_service(frame));
    const Request request = requestOf(frame, *format, *width, *height);
    if (*format == mlt_image_rgba || *format == mlt_image_rgb) {
        const int error = mlt_frame_get_image(frame, image, format, width, height, writable);
        if (!error && *image && !holdsStatedPicture(frame, *image, *format, *width, *height))
            return standInForMismatch(producer, frame, request, image, format, width, height);
        return error;
    }

    PictureWatch watch{frame, image, format, width, height};
    // The frame's own conversion waits for this step: one run inside the
    // producer's call would convert the unsound picture before it is whole.
    const auto convert = frame->convert_image;
    frame->convert_image = nullptr;
    int error = 0;
    {
        const FrameEvents events(frame, watch);
        error = mlt_frame_get_image(frame, image, format, width, height, writable);
    }
    frame->convert_image = convert;
    if (watch.remedy == Remedy::None) {
        if (!error && *image && !holdsStatedPicture(frame, *image, *format, *width, *height))
            return standInForMismatch(producer, frame, request, image, format, width, height);
        return error;
    }
    const mlt_image_format expected = watch.remedy == Remedy::WholePairs ? mlt_image_yuv422 : mlt_image_rgba;
    // Nothing of a buffer that was not converted into reaches a picture.
    if (error || !*image || *format != expected)
        return askForStandIn(frame, request, image, format, width, height);
    if (!holdsSwappedPicture(watch, *image, *width, *height))
        return standInForMismatch(producer, frame, request, image, format, width, height);
    const int handedOn = watch.remedy == Remedy::WholePairs
                             ? handOnWholePairs(frame, request.format, image, format, width, height)
                             : handOnFromRgba(frame, request.format, image, format, width, height);
    return handedOn ? askForStandIn(frame, request, image, format, width, height) : 0;
}

int guardedGetFrame(mlt_producer producer, mlt_frame_ptr frame, int index)
{
    const int error = avformatGetFrame.load()(producer, frame, index);
    if (error == 0 && *frame) {
        mlt_frame_push_service(*frame, producer);
        mlt_frame_push_get_image(*frame, guardedGetImage);
    }
    return error;
}

mlt_producer guarded(mlt_producer producer)
{
    if (producer)
        replaceSystemFunction<GetFrame>(producer->get_frame, avformatGetFrame, guardedGetFrame);
    return producer;
}

void *makeGuardedAvformat(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    return guarded(static_cast<mlt_producer>(makeAvformat.load()(profile, type, id, arg)));
}

void *makeGuardedAvformatNovalidate(mlt_profile profile, mlt_service_type type, const char *id, const void *arg)
{
    return guarded(static_cast<mlt_producer>(makeAvformatNovalidate.load()(profile, type, id, arg)));
}

} // namespace

void guardAvformatPictures(mlt_repository repository)
{
    wrapServiceConstructor(repository, mlt_service_producer_type, "avformat", makeAvformat, makeGuardedAvformat);
    wrapServiceConstructor(repository, mlt_service_producer_type, "avformat-novalidate", makeAvformatNovalidate,
                           makeGuardedAvformatNovalidate);
}
