#pragma once

#include "thumbnailsource.h"

#include <QImage>
#include <QString>
#include <mlt++/MltProducer.h>

enum class AudioLevelsOutcome { Finished, SaveFailed };

// Makes the audio-level image of the resource when it is asked for and its
// file is missing or empty, and saves it in the preview folder. A q at the
// console ends the reading early; the run goes on.
AudioLevelsOutcome makeAudioLevels(bool asked, const ThumbnailSource &source,
                                   Mlt::Producer &mainProducer, const QString &cacheFolder);

// The audio-level image of the audio producer: the stored one, or one made
// from its levels and stored. Audio is requested in frames of the given
// frame rate. Null when fewer than three frames gave levels, and for media
// whose length MLT does not know (a still picture, say), of which one line
// on stderr tells; neither is stored.
QImage audioLevelsImage(Mlt::Producer &audioProducer, float framesPerSecond);

// The file of an audio key in the preview folder, or an empty text when
// the key would name a file outside that folder.
QString audioLevelsFilePath(const QString &cacheFolder, const QString &key);
