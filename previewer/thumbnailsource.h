#pragma once

#include <QString>
#include <mlt++/MltProducer.h>
#include <mlt++/MltProfile.h>

// What a run derives from the project profile and the main producer to
// make its preview images.
struct ThumbnailSource
{
    Mlt::Profile &profile;     // 45 pixels high, at the project's frame rate
    int width;                 // thumbnail width, taken when the profile was made
    QString serviceName;       // service that reopens the main producer's resource
    Mlt::Producer &producer;   // the thumbnail producer; may be not valid
};
