#include "audiolevels.h"

void makeAudioLevels(bool asked, const ThumbnailSource &source, Mlt::Producer &mainProducer,
                     const QString &cacheFolder)
{
    Q_UNUSED(asked);
    Q_UNUSED(source);
    Q_UNUSED(mainProducer);
    Q_UNUSED(cacheFolder);
}
