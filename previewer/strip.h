#pragma once

#include "arguments.h"
#include "thumbnailsource.h"

enum class StripOutcome { Finished, QuitRequested };

// Paints the thumbnails of the job's frame range into a strip, saves it in
// the preview folder and prints "flash". A q at the console stops it.
StripOutcome makeStrip(const JobArguments &job, const ThumbnailSource &source,
                       const QString &cacheFolder);
