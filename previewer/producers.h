#pragma once

#include "profiles.h"

#include <QString>
#include <memory>
#include <mlt++/MltProducer.h>
#include <mlt++/MltProfile.h>

// Opens mainProducer for the resource on projectProfile, taking the profile
// from the media when projectProfile is not explicit. A resource that cannot
// be opened leaves a producer that is not valid, and one line on stderr. A
// project whose profile states a frame size that no picture has stops the
// opening there, with one line on stderr, and gives ImpossibleSize.
ProfileShape openProducer(const QString &resource);

// Opens a resource on the profile through the service, or through MLT's
// default producer (the loader with its normalising filters) when the
// service is null.
Mlt::Producer *openMedia(Mlt::Profile &profile, const char *service, const QByteArray &resource);

// Avformat clips open as the editor opens them: not validated again, and
// not muted while paused.
void relaxAvformatService(Mlt::Producer &producer);

// The service through which the thumbnail and audio producers open the
// main producer's resource.
QString thumbnailServiceName(Mlt::Producer &mainProducer);

// The producer of the thumbnails, with the image filters "swscale",
// "resize" and "avcolor_space" when it is valid. A project opened on the
// thumbnail profile writes its own profile into it; an impossible sample
// aspect is then read as square pixels.
std::unique_ptr<Mlt::Producer> openThumbnailProducer(Mlt::Profile &thumbnailProfile,
                                                     const QString &serviceName,
                                                     Mlt::Producer &mainProducer);

// The producer of the audio levels, with the filters "audiochannels",
// "audioconvert" and "audiolevel" and no video when it is valid.
std::unique_ptr<Mlt::Producer> openAudioProducer(Mlt::Profile &thumbnailProfile,
                                                 const QString &serviceName,
                                                 Mlt::Producer &mainProducer);
