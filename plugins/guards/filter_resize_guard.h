#pragma once

// Guard on MLT 7.12's resize filter. Its letterbox writes nothing for a
// picture whose place comes out 6 pixels or less across, and its scalers
// refuse such a size, so the image holds memory that nothing wrote. Drop
// once the letterbox paints thin places.

#include <QRect>
#include <framework/mlt.h>

void guardThinLetterboxes(mlt_repository repository);

// What MLT's resize filter computes the picture's place from.
struct LetterboxSettings
{
    int width;              // asked for
    int height;
    int profileWidth;       // of the filter's profile
    int profileHeight;
    double profileAspect;   // sample aspect of the filter's profile
    int pictureWidth;       // as the frame states it
    int pictureHeight;
    double pictureAspect;   // sample aspect, 0 for the profile's
};

// The picture's place in the image, as MLT's resize filter computes it;
// each side at least 1 pixel and at most the image's. Sizes and aspects
// that give no number (a picture of no size, an aspect of infinity) give
// the nearest place that has one.
QRect letterboxPlace(const LetterboxSettings &settings);

// The places that MLT's letterbox and scalers leave unwritten.
bool isTooThinForMlt(const QRect &place);
