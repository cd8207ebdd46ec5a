#include "filter_resize_guard.h"

#include "pictureconversion.h"
#include "servicewrapping.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// MLT 7.12's resize filter leaves the whole image it letterboxes unwritten
// when the picture comes out 6 pixels or less across, and MLT's scalers
// refuse such a size; the image then holds whatever the memory held. This
// happens wherever a resize filter works: on the engine's thumbnails, and
// inside projects, where the loader gives every clip one. Every resize
// filter is made with a step that foresees the picture's place as MLT
// computes it; when the place is that thin, the step makes the image
// itself: the picture asked for stretched to a size the scalers take,
// brought down to its place and painted into a letterbox as MLT paints it.

namespace {

using Process = FilterProcess;

std::atomic<mlt_register_callback> makeResize{nullptr};
std::atomic<Process> resizeProcess{nullptr};

// MLT's letterbox writes nothing for a picture of 6 pixels or less; a pixel
// more is taken as thin too, for the rounding of another build.
constexpr int thinnestSoundSide = 8;
// The side asked of MLT for a thin picture: one that its scalers take.
constexpr int sideAskedOfMlt = 8;

bool isNumber(double value)
{
    return std::isfinite(value);
}

// A side in pixels, rounded as MLT rounds it, kept within 1 and the limit.
int side(double value, int limit)
{
    if (std::isnan(value))
        return limit;
    return int(std::clamp(std::rint(value), 1.0, double(limit)));
}

mlt_profile profileOf(mlt_filter filter)
{
    return mlt_service_profile(MLT_FILTER_SERVICE(filter));
}

int statedSide(mlt_properties frame, const char *mediaName, const char *frameName)
{
    const int media = mlt_properties_get_int(frame, mediaName);
    return media > 0 ? media : mlt_properties_get_int(frame, frameName);
}

// A picture taken stretched at the size, in rgba; null when MLT could not
// make it or made its own stand-in.
QImage stretchedPicture(mlt_frame frame, QSize size)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const bool hadTestImage = mlt_properties_get_int(properties, "test_image");
    mlt_properties_set_int(properties, "distort", 1);
    mlt_image_format format = mlt_image_rgba;
    uint8_t *data = nullptr;
    int width = size.width();
    int height = size.height();
    const int error = mlt_frame_get_image(frame, &data, &format, &width, &height, 0);
    mlt_properties_set_int(properties, "distort", 0);
    if (error || !data || format != mlt_image_rgba || width != size.width() || height != size.height()
        || (!hadTestImage && mlt_properties_get_int(properties, "test_image"))
        || !bufferHoldsPicture(frame, data, format, width, height))
        return QImage();
    return QImage(data, width, height, width * 4, QImage::Format_RGBA8888).copy();
}

// The letterboxed image in rgba: the picture brought down to its place,
// and around it a letterbox of the alpha the frame asks of resizing
// (transparent unless a transition asks otherwise), black as MLT's own;
// white where MLT had no picture, as its own stand-in is.
QImage letterboxedImage(const QImage &picture, const QRect &place, QSize size, int letterboxAlpha)
{
    QImage shown = picture.isNull() ? QImage()
                                    : picture.scaled(place.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (shown.isNull()) {
        shown = QImage(place.size(), QImage::Format_RGBA8888);
        shown.fill(Qt::white);
    }
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor(0, 0, 0, letterboxAlpha));
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(place.topLeft(), shown);
    painter.end();
    return image;
}

// A YUV image carries the letterbox in an alpha plane: MLT's transitions
// see it there.
int handOver(mlt_frame frame, const QImage &letterboxed, uint8_t **image, mlt_image_format *format, int *width,
             int *height)
{
    const mlt_image_format asked =
        isConvertibleFromRgba(*format) && *format != mlt_image_none ? *format : mlt_image_rgba;
    const bool yuv = asked == mlt_image_yuv422 || asked == mlt_image_yuv420p;
    // MLT's YUV layouts give an image one pixel wide no V: it goes on as a
    // pair of that pixel.
    const QImage rgba = yuv && letterboxed.width() == 1 ? letterboxed.scaled(2, letterboxed.height()) : letterboxed;
    const YuvTarget target = yuvTargetOf(frame);
    int size = 0;
    uint8_t *data = poolImageFromRgba(rgba.constBits(), int(rgba.bytesPerLine()), rgba.width(), rgba.height(),
                                      asked, target, &size);
    uint8_t *alpha =
        yuv ? poolAlphaOfRgba(rgba.constBits(), int(rgba.bytesPerLine()), rgba.width(), rgba.height()) : nullptr;
    if (!data || (yuv && !alpha)) {
        for (uint8_t *made : {data, alpha})
            if (made)
                mlt_pool_release(made);
        return 1;
    }
    mlt_frame_set_image(frame, data, size, mlt_pool_release);
    if (yuv) {
        mlt_frame_set_alpha(frame, alpha, rgba.width() * rgba.height(), mlt_pool_release);
        stateYuvTarget(frame, target);
    }
    *image = data;
    *format = asked;
    *width = rgba.width();
    *height = rgba.height();
    return 0;
}

struct ResizeEntries
{
    mlt_filter filter;
    double aspect;
};

ResizeEntries popEntries(mlt_frame frame)
{
    ResizeEntries entries;
    entries.filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    entries.aspect = mlt_deque_pop_back_double(frame->stack_image);
    return entries;
}

// The system filter's process leaves its aspect, the filter and its step on
// the stack; the step is known once seen, and the entries are taken only
// when they lie as that process leaves them.
std::atomic<void *> resizeStep{nullptr};

bool systemResizeLiesBeneath(mlt_frame frame, mlt_filter filter)
{
    const int count = mlt_deque_count(frame->stack_image);
    return count >= 3 && mlt_deque_peek_back(frame->stack_image) == resizeStep.load()
           && mlt_deque_peek(frame->stack_image, count - 2) == filter;
}

void dropSystemResize(mlt_frame frame)
{
    mlt_frame_pop_get_image(frame);
    mlt_frame_pop_service(frame);
    mlt_deque_pop_back_double(frame->stack_image);
}

QRect undistortedPlace(mlt_frame frame, const ResizeEntries &entries, int width, int height)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const mlt_profile profile = profileOf(entries.filter);
    return letterboxPlace({width, height, profile ? profile->width : width, profile ? profile->height : height,
                           profile ? mlt_profile_sar(profile) : 1.0,
                           statedSide(properties, "meta.media.width", "width"),
                           statedSide(properties, "meta.media.height", "height"), entries.aspect});
}

bool skipsResizing(mlt_frame frame, mlt_image_format format)
{
    const char *interp = mlt_properties_get(MLT_FRAME_PROPERTIES(frame), "rescale.interp");
    return format == mlt_image_none || (interp && std::strcmp(interp, "none") == 0);
}

int guardedGetImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                    int writable)
{
    const ResizeEntries entries = popEntries(frame);
    const mlt_profile profile = profileOf(entries.filter);
    int askedWidth = *width;
    int askedHeight = *height;
    if ((askedWidth <= 0 || askedHeight <= 0) && profile) {
        askedWidth = profile->width;
        askedHeight = profile->height;
    }
    if (skipsResizing(frame, *format) || askedWidth <= 0 || askedHeight <= 0)
        return mlt_frame_get_image(frame, image, format, width, height, writable);

    // A thin picture asked for stretched is taken here too: the system
    // filter would clear the frame's "distort" before the resize filters
    // of a project's clips see it, and they would letterbox it thin again.
    const QRect letterboxed = undistortedPlace(frame, entries, askedWidth, askedHeight);
    const bool stretched = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "distort");
    const QRect place = stretched ? QRect(0, 0, askedWidth, askedHeight) : letterboxed;
    if (!(isTooThinForMlt(letterboxed) || isTooThinForMlt(place)) || !systemResizeLiesBeneath(frame, entries.filter))
        return mlt_frame_get_image(frame, image, format, width, height, writable);
    dropSystemResize(frame);

    // The aspect is the profile's from here on, as the system filter leaves it.
    mlt_properties_set_double(MLT_FRAME_PROPERTIES(frame), "aspect_ratio",
                              profile ? mlt_profile_sar(profile) : 1.0);
    const QSize asked(std::max(place.width(), sideAskedOfMlt), std::max(place.height(), sideAskedOfMlt));
    const QImage picture = stretchedPicture(frame, asked);
    const int letterboxAlpha = std::clamp(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "resize_alpha"), 0, 255);
    return handOver(frame, letterboxedImage(picture, place, QSize(askedWidth, askedHeight), letterboxAlpha), image,
                    format, width, height);
}

mlt_frame guardedProcess(mlt_filter filter, mlt_frame frame)
{
    const double aspect = mlt_frame_get_aspect_ratio(frame);
    resizeProcess.load()(filter, frame);
    void *expected = nullptr;
    void *step = mlt_deque_peek_back(frame->stack_image);
    resizeStep.compare_exchange_strong(expected, step);
    if (step != resizeStep.load())
        return frame;
    mlt_deque_push_back_double(frame->stack_image, aspect);
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, guardedGetImage);
    return frame;
}

} // namespace

QRect letterboxPlace(const LetterboxSettings &s)
{
    const double consumerAspect = isNumber(s.profileAspect) && s.profileAspect > 0 ? s.profileAspect : 1.0;
    const double aspect = s.pictureAspect == 0.0 ? consumerAspect : s.pictureAspect;
    const double normalisedWidth = s.profileWidth > 0 ? s.profileWidth : s.width;
    const double normalisedHeight = s.profileHeight > 0 ? s.profileHeight : s.height;
    if (s.pictureWidth <= 0 || s.pictureHeight <= 0)
        return QRect(0, 0, s.width, s.height);

    const double inputAspect = aspect * s.pictureWidth / s.pictureHeight;
    const double outputAspect = consumerAspect * s.width / s.height;
    double scaledWidth = std::rint(inputAspect * normalisedWidth / outputAspect);
    double scaledHeight = normalisedHeight;
    if (!(scaledWidth <= normalisedWidth)) {
        scaledWidth = normalisedWidth;
        scaledHeight = std::rint(outputAspect * normalisedHeight / inputAspect);
    }
    const int w = side(scaledWidth * s.width / normalisedWidth, s.width);
    const int h = side(scaledHeight * s.height / normalisedHeight, s.height);
    return QRect((s.width - w) / 2, (s.height - h) / 2, w, h);
}

bool isTooThinForMlt(const QRect &place)
{
    return std::min(place.width(), place.height()) < thinnestSoundSide;
}

void guardThinLetterboxes(mlt_repository repository)
{
    wrapServiceConstructor(repository, mlt_service_filter_type, "resize", makeResize, makeWithEnginesProcess<makeResize, resizeProcess, guardedProcess>);
}
