/*
 * Places a frame's picture where the letterbox puts it in a thumbnail, and paints pictures too
 * thin for MLT to scale. The stated size and sample aspects come from the frame and its profile;
 * the placed rectangle then decides whether MLT would refuse it, and a refused picture is taken
 * from MLT at a larger stretched size and scaled down into place.
 */
#include "thinpicture.h"

#include "frameimage.h"

#include <QPainter>
#include <QtGlobal>
#include <cmath>
#include <framework/mlt.h>

namespace Mlt {

namespace {

// MLT's letterbox writes nothing into an image when the picture is 6
// pixels or less across, and its scalers refuse such a size.
constexpr int thinnestSideMltScales = 7;
// The side asked of MLT for a thin picture: one that it scales.
constexpr int sideAskedOfMlt = 8;

// The media's size wins; the frame's own property is used when the media states 0 or less.
int statedSide(Mlt::Frame &frame, const char *mediaName, const char *frameName)
{
    const int media = frame.get_int(mediaName);
    return media > 0 ? media : frame.get_int(frameName);
}

int shortestSide(const QRect &rect)
{
    return qMin(rect.width(), rect.height());
}

// Gives an empty image when MLT returns no data, or answers with a test image that the frame did
// not have before; otherwise an ARGB copy.
QImage pictureAskedOfMlt(Mlt::Frame &frame, QSize size)
{
    askForFastScaling(frame);
    frame.set("distort", 1);  // stretched: the letterbox is painted here
    // Noted first, so that only a test image made by this very request counts as a refusal.
    const bool hadTestImage = frame.get_int("test_image") != 0;
    int width = size.width();
    int height = size.height();
    const uchar *data = rgbaImageOf(frame, width, height);
    if (!data || (!hadTestImage && frame.get_int("test_image")))
        return QImage();
    return argbCopyOfRgba(data, width, height);
}

} // namespace

StatedPicture statedPicture(Mlt::Frame &frame)
{
    return {statedSide(frame, "meta.media.width", "width"), statedSide(frame, "meta.media.height", "height"),
            frame.get_double("aspect_ratio")};
}

double profileSampleAspect(Mlt::Frame &frame)
{
    const mlt_producer producer = mlt_frame_get_original_producer(frame.get_frame());
    const mlt_profile profile = producer ? mlt_service_profile(MLT_PRODUCER_SERVICE(producer)) : nullptr;
    return profile ? mlt_profile_sar(profile) : 1.0;
}

QRect letterboxedPicture(const StatedPicture &picture, double profileSampleAspect, int width,
                         int height)
{
    // A sample aspect of 0 or less means the frame states none, so the profile's stands in.
    const double sampleAspect = picture.sampleAspect > 0.0 ? picture.sampleAspect : profileSampleAspect;
    const double pictureAspect = sampleAspect * picture.width / picture.height;
    const double frameAspect = profileSampleAspect * width / height;
    // Example, 80x45 thumbnail, square samples: a 1080x1920 picture gives rint(25.3) = 25 wide at
    // x 27; a 3840x1200 picture gives 144, too wide, so 80 by rint(25.0) = 25 high at y 10.
    double boxWidth = std::rint(pictureAspect * width / frameAspect);
    double boxHeight = height;
    if (boxWidth > width) {
        boxWidth = width;
        boxHeight = std::rint(frameAspect * height / pictureAspect);
    }
    // Bounded in floating point: a picture a pixel high and millions wide
    // would overflow an int.
    const int w = int(qBound(1.0, boxWidth, double(width)));
    const int h = int(qBound(1.0, boxHeight, double(height)));
    return QRect((width - w) / 2, (height - h) / 2, w, h);
}

bool isTooThinForMlt(const QRect &picture, bool mltMadeTestImage)
{
    const int side = shortestSide(picture);
    // A side of 6 or less is always too thin; a side of exactly 7 only when MLT answered with its
    // test image.
    return side < thinnestSideMltScales || (mltMadeTestImage && side <= thinnestSideMltScales);
}

QImage thinPictureImage(Mlt::Frame &frame, const QRect &picture, int width, int height)
{
    // Each side is raised to at least 8, so a 3x40 picture is asked as 8x40 and squeezed back to
    // 3x40 below.
    const QSize asked(qMax(picture.width(), sideAskedOfMlt), qMax(picture.height(), sideAskedOfMlt));
    QImage shown = pictureAskedOfMlt(frame, asked);
    if (shown.isNull()) {
        shown = QImage(picture.size(), QImage::Format_ARGB32);
        shown.fill(Qt::white);
    } else {
        shown = shown.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(0);
    QPainter painter(&image);
    // Source mode copies the picture's pixels, alpha included, over the transparent image instead
    // of blending them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(picture.topLeft(), shown);
    return image;
}

} // namespace Mlt
