#pragma once

#include <QRect>
#include <framework/mlt.h>

// MLT 7.12's resize filter leaves the whole image it letterboxes unwritten
// when the picture comes out 6 pixels or less across, and MLT's scalers
// refuse such a size; the image then holds whatever the memory held. This
// happens wherever a resize filter works: on the engine's thumbnails, and
// inside projects, where the loader gives every clip one. Every resize
// filter is made with a step that foresees the picture's place as MLT
// computes it; when the place is that thin, the step makes the image
// itself: the picture asked for stretched to a size the scalers take,
// brought down to its place and painted into a letterbox as MLT paints it.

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
