#include "strip.h"

StripOutcome makeStrip(const JobArguments &job, const ThumbnailSource &source,
                       const QString &cacheFolder)
{
    Q_UNUSED(job);
    Q_UNUSED(source);
    Q_UNUSED(cacheFolder);
    return StripOutcome::Finished;
}
