#include "box_blur_guard.h"

#include "pictureconversion.h"
#include "poolimage.h"
#include "servicewrapping.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// MLT 7.12's box blur takes a radius up to half a side of the picture; at
// half an even side it reads past the rows (or columns) it has summed, so
// that the blurred picture holds memory that nothing wrote, and at more it
// is cut back to that half. An odd side is blurred soundly at any radius.
// Its filters ask for radii from their settings: box_blur from its own,
// pillar_echo 4 % of the picture's width by default, which reaches half the
// height of a panorama about 12 times wider than high.
//
// Every box_blur and pillar_echo filter is made with a step of the engine's
// beneath and above its own. Where the filter would blur a side of an even
// length by half that length or more, the step beneath hands it the picture
// one row (column) longer, the last repeated, which MLT blurs by the same
// radius, cut back as it would be; the step above takes the extra row
// (column) off again. Every other picture is left to MLT as it is.

namespace {

using Process = FilterProcess;

std::atomic<mlt_register_callback> makeBoxBlur{nullptr};
std::atomic<mlt_register_callback> makePillarEcho{nullptr};
std::atomic<Process> boxBlurProcess{nullptr};
std::atomic<Process> pillarEchoProcess{nullptr};

// What the step beneath added, for the step above; steps of filters stacked
// on one frame run nested, each pair within the one above it.
const char *const paddingKey = "_tavero.blur_padding";
constexpr int paddedRow = 1;
constexpr int paddedColumn = 2;

struct Radii
{
    int horizontal;
    int vertical;
};

// MLT's box blur cuts a radius back to half the side; at half an even side
// it reads past what it summed.
bool isSoundRadius(int radius, int side)
{
    return side % 2 != 0 || radius < side / 2;
}

mlt_properties filterProperties(mlt_filter filter)
{
    return MLT_FILTER_PROPERTIES(filter);
}

mlt_profile profileOf(mlt_filter filter)
{
    return mlt_service_profile(MLT_FILTER_SERVICE(filter));
}

double animatedDouble(mlt_filter filter, mlt_frame frame, const char *name)
{
    return mlt_properties_anim_get_double(filterProperties(filter), name, mlt_filter_get_position(filter, frame),
                                          mlt_filter_get_length2(filter, frame));
}

// box_blur's radii, in thousandths of the profile's width, scaled as the
// filter scales them from the width it is asked for; none when it leaves
// the picture alone.
bool boxBlurRadii(mlt_filter filter, mlt_frame frame, int askedWidth, Radii *radii)
{
    const mlt_profile profile = profileOf(filter);
    if (!profile)
        return false;
    const double factor = double(profile->width) * mlt_profile_scale_width(profile, askedWidth) / 1000.0;
    const double horizontal = std::round(animatedDouble(filter, frame, "hradius") * factor);
    const double vertical = std::round(animatedDouble(filter, frame, "vradius") * factor);
    if (!(horizontal > 0.0) && !(vertical > 0.0))
        return false;
    radii->horizontal = int(horizontal);
    radii->vertical = vertical > 0.0 ? int(vertical) : 0;
    return true;
}

// pillar_echo's area of interest in pixels of the size asked for, cut to
// the frame as the filter cuts it.
struct Area
{
    double x, y, w, h;
};

bool pillarEchoArea(mlt_filter filter, mlt_frame frame, int askedWidth, int askedHeight, Area *area)
{
    const mlt_profile profile = profileOf(filter);
    const char *rect = mlt_properties_get(filterProperties(filter), "rect");
    if (!profile || !rect)
        return false;
    const mlt_rect r = mlt_properties_anim_get_rect(filterProperties(filter), "rect",
                                                    mlt_filter_get_position(filter, frame),
                                                    mlt_filter_get_length2(filter, frame));
    double x = r.x, y = r.y, w = r.w, h = r.h;
    if (std::strchr(rect, '%')) {
        x *= profile->width;
        w *= profile->width;
        y *= profile->height;
        h *= profile->height;
    }
    const double scaleWidth = mlt_profile_scale_width(profile, askedWidth);
    const double scaleHeight = mlt_profile_scale_height(profile, askedHeight);
    x *= scaleWidth;
    w *= scaleWidth;
    y *= scaleHeight;
    h *= scaleHeight;
    // The filter cuts the area to a width scaled by the height's factor.
    const int frameWidth = int(profile->width * scaleHeight);
    const int frameHeight = int(profile->height * scaleHeight);
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w < 0)
        w = 0;
    if (y + h < 0)
        h = 0;
    if (x + w > frameWidth)
        w = frameWidth - x;
    if (y + h > frameHeight)
        h = frameHeight - y;
    *area = {x, y, w, h};
    return true;
}

int pillarEchoRadius(mlt_filter filter, mlt_frame frame, int width)
{
    const mlt_profile profile = profileOf(filter);
    const double blur = animatedDouble(filter, frame, "blur");
    return int(std::round(mlt_profile_scale_width(profile, width) * (double(profile->width) * blur) / 100.0));
}

// The sides to lengthen so that MLT blurs the picture soundly.
int paddingFor(const Radii &radii, int width, int height)
{
    int padding = 0;
    if (radii.vertical != 0 && !isSoundRadius(radii.vertical, height))
        padding |= paddedRow;
    if (radii.horizontal != 0 && !isSoundRadius(radii.horizontal, width))
        padding |= paddedColumn;
    return padding;
}

// The rgba picture one row and/or column longer, the last repeated.
uint8_t *paddedPicture(const uint8_t *image, int width, int height, int padding)
{
    const int paddedWidth = width + ((padding & paddedColumn) ? 1 : 0);
    const int paddedHeight = height + ((padding & paddedRow) ? 1 : 0);
    const int size = mlt_image_format_size(mlt_image_rgba, paddedWidth, paddedHeight, nullptr);
    uint8_t *padded = poolImageBuffer(size);
    if (!padded)
        return nullptr;
    const size_t row = size_t(width) * 4;
    const size_t paddedRowBytes = size_t(paddedWidth) * 4;
    for (int y = 0; y < paddedHeight; ++y) {
        const uint8_t *from = image + row * size_t(std::min(y, height - 1));
        uint8_t *to = padded + paddedRowBytes * size_t(y);
        std::memcpy(to, from, row);
        if (paddedWidth > width)
            std::memcpy(to + row, from + row - 4, 4);
    }
    return padded;
}

int handOverPadded(mlt_frame frame, uint8_t **image, int *width, int *height, int padding)
{
    uint8_t *padded = paddedPicture(*image, *width, *height, padding);
    if (!padded)
        return 1;
    if (padding & paddedColumn)
        *width += 1;
    if (padding & paddedRow)
        *height += 1;
    mlt_frame_set_image(frame, padded, mlt_image_format_size(mlt_image_rgba, *width, *height, nullptr),
                        mlt_pool_release);
    *image = padded;
    mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), paddingKey, padding);
    return 0;
}

bool isBlurrable(int error, uint8_t *image, mlt_image_format format, int width, int height)
{
    return error == 0 && image && format == mlt_image_rgba && width > 0 && height > 0;
}

// A buffer too small for the picture it states is blurred by no one.
bool holdsNoPicture(mlt_frame frame, int error, uint8_t *image, mlt_image_format format, int width, int height)
{
    return error == 0 && image && !bufferHoldsPicture(frame, image, format, width, height);
}

int padForBoxBlur(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                  int writable)
{
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    Radii radii{};
    const bool blurs = boxBlurRadii(filter, frame, *width, &radii);
    const int error = mlt_frame_get_image(frame, image, format, width, height, writable);
    if (holdsNoPicture(frame, error, *image, *format, *width, *height))
        return 1;
    if (!blurs || !isBlurrable(error, *image, *format, *width, *height))
        return error;
    const int padding = paddingFor(radii, *width, *height);
    return padding ? handOverPadded(frame, image, width, height, padding) : 0;
}

int padForPillarEcho(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                     int writable)
{
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    Area area{};
    const bool hasArea = pillarEchoArea(filter, frame, *width, *height, &area);
    const int error = mlt_frame_get_image(frame, image, format, width, height, writable);
    if (holdsNoPicture(frame, error, *image, *format, *width, *height))
        return 1;
    // The filter leaves alone a frame whose area is less than a pixel, or
    // covers the whole picture.
    if (!hasArea || area.w < 1.0 || area.h < 1.0 || !isBlurrable(error, *image, *format, *width, *height))
        return error;
    if (area.x <= 0 && area.y <= 0 && area.w >= *width && area.h >= *height)
        return 0;
    const int radius = pillarEchoRadius(filter, frame, *width);
    int padding = paddingFor({radius, radius}, *width, *height);
    // A column more widens the radius, which is taken from the width.
    if (padding & paddedColumn) {
        const int wider = pillarEchoRadius(filter, frame, *width + 1);
        padding = paddedColumn | paddingFor({0, wider}, *width + 1, *height);
    }
    return padding ? handOverPadded(frame, image, width, height, padding) : 0;
}

// The picture without the row and column added beneath.
int cropPadding(mlt_frame frame, uint8_t **image, int *width, int *height, int padding)
{
    const int width0 = *width - ((padding & paddedColumn) ? 1 : 0);
    const int height0 = *height - ((padding & paddedRow) ? 1 : 0);
    if (width0 <= 0 || height0 <= 0)
        return 1;
    if (padding & paddedColumn) {
        const int size = mlt_image_format_size(mlt_image_rgba, width0, height0, nullptr);
        uint8_t *cropped = poolImageBuffer(size);
        if (!cropped)
            return 1;
        for (int y = 0; y < height0; ++y)
            std::memcpy(cropped + size_t(y) * width0 * 4, *image + size_t(y) * *width * 4, size_t(width0) * 4);
        mlt_frame_set_image(frame, cropped, size, mlt_pool_release);
        *image = cropped;
    }
    // A row comes off by the height alone: rows lie in order.
    *width = width0;
    *height = height0;
    return 0;
}

// The filter's own step is called here directly, so that its picture comes
// back as the filter leaves it, before any conversion to the format asked
// for; the frame converts it once this step returns.
int cropAfterBlur(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                  int writable)
{
    mlt_frame_pop_service(frame);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, paddingKey, 0);
    const mlt_get_image filterStep = mlt_frame_pop_get_image(frame);
    if (!filterStep)
        return 1;
    const int error = filterStep(frame, image, format, width, height, writable);
    const int padding = mlt_properties_get_int(properties, paddingKey);
    mlt_properties_set_int(properties, paddingKey, 0);
    if (error || !padding || !*image)
        return error;
    if (*format != mlt_image_rgba)
        return 1;
    return cropPadding(frame, image, width, height, padding);
}

// The steps lie around the filter's own only when its process left one;
// otherwise the frame is left as the process leaves it.
mlt_frame wrapFilterStep(Process system, mlt_filter filter, mlt_frame frame, mlt_get_image pad)
{
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, pad);
    const int count = mlt_deque_count(frame->stack_image);
    system(filter, frame);
    const int after = mlt_deque_count(frame->stack_image);
    if (after == count && mlt_deque_peek_back(frame->stack_image) == reinterpret_cast<void *>(pad)) {
        mlt_frame_pop_get_image(frame);
        mlt_frame_pop_service(frame);
        return frame;
    }
    if (after > count && mlt_deque_peek(frame->stack_image, count - 1) == reinterpret_cast<void *>(pad)) {
        mlt_frame_push_service(frame, filter);
        mlt_frame_push_get_image(frame, cropAfterBlur);
    }
    return frame;
}

mlt_frame guardedBoxBlurProcess(mlt_filter filter, mlt_frame frame)
{
    return wrapFilterStep(boxBlurProcess.load(), filter, frame, padForBoxBlur);
}

mlt_frame guardedPillarEchoProcess(mlt_filter filter, mlt_frame frame)
{
    return wrapFilterStep(pillarEchoProcess.load(), filter, frame, padForPillarEcho);
}

} // namespace

void guardBoxBlurs(mlt_repository repository)
{
    wrapServiceConstructor(repository, mlt_service_filter_type, "box_blur", makeBoxBlur,
                           makeWithEnginesProcess<makeBoxBlur, boxBlurProcess, guardedBoxBlurProcess>);
    wrapServiceConstructor(repository, mlt_service_filter_type, "pillar_echo", makePillarEcho,
                           makeWithEnginesProcess<makePillarEcho, pillarEchoProcess, guardedPillarEchoProcess>);
}
