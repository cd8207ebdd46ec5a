#include "run.h"

#include "audiolevels.h"
#include "engineglobals.h"
#include "mltstartup.h"
#include "producers.h"
#include "profiles.h"
#include "strip.h"
#include "thumbnailsource.h"
#include "cache/thumbnaildatabase.h"

#include <QStandardPaths>
#include <cstdio>
#include <framework/mlt.h>

namespace {

constexpr int failedStatus = -1;

// A preview image that could not be made or saved fails the run, as an unusable
// cache does, though the run goes on to "Completed": the editor waits for
// that line and already copes with an image that is not there.
int runStages(const JobArguments &job, const ThumbnailSource &source)
{
    bool imageMissing = false;
    if (job.makeStrip) {
        const StripOutcome strip = makeStrip(job, source, cacheFolder);
        if (strip == StripOutcome::QuitRequested)
            return failedStatus;
        imageMissing = strip == StripOutcome::NotWritten;
    }
    if (makeAudioLevels(job.makeAudioLevels, source, *mainProducer, cacheFolder)
        == AudioLevelsOutcome::SaveFailed)
        imageMissing = true;
    std::fputs("Completed\n", stdout);
    std::fflush(stdout);
    return imageMissing ? failedStatus : 0;
}

// Steps from the thumbnail profile to the last stage. Every producer made
// here is released on return, before the closing step.
int runWithThumbnails(const JobArguments &job)
{
    Mlt::Profile thumbnailProfile(thumbnailBaseProfileName);
    const int thumbnailWidth = setUpThumbnailProfile(thumbnailProfile);
    const QString serviceName = thumbnailServiceName(*mainProducer);
    const auto thumbnailProducer = openThumbnailProducer(thumbnailProfile, serviceName, *mainProducer);

    if (!openThumbnailDatabase(cacheFolder))
        return failedStatus;
    ensureDatabaseSchema();
    return runStages(job, {thumbnailProfile, thumbnailWidth, serviceName, *thumbnailProducer});
}

} // namespace

QString writableDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation);
}

int runJob(const JobArguments &job)
{
    startMlt();
    setProfile(job.profileName);
    const int status = openProducer(job.resource) == ProfileShape::Usable ? runWithThumbnails(job) : failedStatus;
    delete mainProducer;
    mainProducer = nullptr;
    finishRun();
    return status;
}

void finishRun()
{
    commitAndCloseDatabase();
    std::fflush(stdout);
    mlt_factory_close();
}
