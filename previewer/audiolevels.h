#pragma once

#include "thumbnailsource.h"

#include <QImage>
#include <mlt++/MltProducer.h>

// Makes the audio-level image of the resource when it is asked for and its
// file is missing, and saves it in the preview folder.
void makeAudioLevels(bool asked, const ThumbnailSource &source, Mlt::Producer &mainProducer,
                     const QString &cacheFolder);
