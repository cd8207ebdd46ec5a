#pragma once

#include "arguments.h"
#include "thumbnailsource.h"

enum class StripOutcome { Finished, SaveFailed, QuitRequested };

// Paints the thumbnails of the job's frame range into a strip, saves it in
// the preview folder and prints "flash", also when the save failed: the
// editor waits for the line and copes with a strip that is not there. A q
// at the console stops it.
StripOutcome makeStrip(const JobArguments &job, const ThumbnailSource &source,
                       const QString &cacheFolder);
