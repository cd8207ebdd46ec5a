#pragma once

#include "arguments.h"
#include "thumbnailsource.h"

// NotWritten: a strip was asked for and no file holds it, because it was too
// large to make or its save failed.
enum class StripOutcome { Finished, NotWritten, QuitRequested };

// Paints the thumbnails of the job's frame range into a strip, saves it in
// the preview folder and prints "flash", also when the save failed: the
// editor waits for the line and copes with a strip that is not there. A q
// at the console stops it.
StripOutcome makeStrip(const JobArguments &job, const ThumbnailSource &source,
                       const QString &cacheFolder);
