#pragma once

#include <QImage>
#include <QRect>
#include <mlt++/MltFrame.h>

namespace Mlt {

// The size of a frame's picture and its sample aspect, as the frame states
// them before MLT scales it.
struct StatedPicture
{
    int width = 0;
    int height = 0;
    double sampleAspect = 0.0;  // 0 when the frame states none

    bool isKnown() const { return width > 0 && height > 0; }
};

StatedPicture statedPicture(Mlt::Frame &frame);

// The sample aspect of the profile that the frame was made in, 1 when it
// has none.
double profileSampleAspect(Mlt::Frame &frame);

// Where the letterbox puts the picture in an image of width x height:
// centred, rounded as MLT's resize filter rounds it, at least one pixel
// each way.
QRect letterboxedPicture(const StatedPicture &picture, double profileSampleAspect, int width,
                         int height);

// MLT's scalers refuse a picture this thin and its letterbox then leaves
// the whole image unwritten; a request that MLT answered with its test
// image, for a picture within a pixel of that, is taken as refused too.
bool isTooThinForMlt(const QRect &picture, bool mltMadeTestImage);

// The thumbnail of a thin picture, from a frame not yet asked for an image:
// the picture taken from MLT stretched to a size that it scales, brought
// down to its letterboxed place and painted into a transparent image. A
// frame without a picture shows white there, as MLT's stand-in does.
QImage thinPictureImage(Mlt::Frame &frame, const QRect &picture, int width, int height);

} // namespace Mlt
