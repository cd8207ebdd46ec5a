#pragma once

#include <QString>
#include <mlt++/MltProducer.h>
#include <mlt++/MltProfile.h>

// The smallest multiple of step at or above a positive value; a value of 0
// or less is left as it is, so that a size no picture has is reported as
// it was stated.
int roundUp(int value, int step);

// Copies every field but the description, with the width and height made
// even. The display aspect ratio is copied as it is.
void copyProfileWithEvenSize(Mlt::Profile &from, Mlt::Profile &to);

// Takes the size, rate, aspect ratios and colour space from the producer's
// media, then makes the size even. The profile stays not explicit.
void takeProfileFromMedia(Mlt::Profile &profile, Mlt::Producer &producer);

// Fills projectProfile from the named profile (made explicit), or from the
// automatic default when the name is empty (left not explicit).
void setProfile(const QString &name);

// What a profile that a resource wrote states of its pictures.
enum class ProfileShape { Usable, ImpossibleSize };

// A project can write any numbers into the profile it is opened on. A
// sample aspect with a side of 0 or less is read as square pixels, with one
// line on stderr; a frame size of 0 or less, from which MLT would paint
// images of a negative size, is reported to the caller and left as it is.
ProfileShape keepProfileUsable(Mlt::Profile &profile, const QString &resource);

// Thumbnail height in pixels; every thumbnail is this high.
constexpr int thumbnailHeight = 45;

// Width of a thumbnail for a frame of the given size, computed in single
// precision; 0 when no width can be had (a frame height of 0, say).
int thumbnailWidthFor(int frameWidth, int frameHeight);

// Turns a profile made from "atsc_720p_60" into the thumbnail profile of
// projectProfile and returns the thumbnail width. Every later user takes
// this number, never the profile's width after a producer was opened on it.
int setUpThumbnailProfile(Mlt::Profile &thumbnailProfile);

// Name of the profile that the thumbnail profile starts from.
constexpr const char *thumbnailBaseProfileName = "atsc_720p_60";
