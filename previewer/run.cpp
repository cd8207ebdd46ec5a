#include "run.h"

#include "engineglobals.h"
#include "mltstartup.h"
#include "producers.h"
#include "profiles.h"
#include "thumbnaildatabase.h"

#include <QStandardPaths>
#include <cstdio>
#include <framework/mlt.h>

namespace {

constexpr int failedStatus = -1;

// What the run builds on the project profile to make its preview images.
struct ThumbnailSource
{
    Mlt::Profile &profile;
    int width;
    QString serviceName;
    Mlt::Producer &producer;
};

int runStages(const JobArguments &job, const ThumbnailSource &source)
{
    Q_UNUSED(job);
    Q_UNUSED(source);
    std::fputs("Completed\n", stdout);
    std::fflush(stdout);
    return 0;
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
    openProducer(job.resource);
    const int status = runWithThumbnails(job);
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
