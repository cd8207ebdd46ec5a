#pragma once

#include "engineprocess.h"

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary folder for engine runs: the data location and the working
// folder of the runs, and the strip they leave in the cache.
class EngineJobFolder
{
public:
    EngineJobFolder()
    {
        if (!base.isValid())
            return;
        QDir(base.path()).mkpath("data");
        QDir(base.path()).mkpath("work");
        options.dataHome = base.filePath("data");
        options.workingFolder = base.filePath("work");
    }

    bool isValid() const { return base.isValid(); }
    QString path() const { return base.path(); }

    // The one strip in the cache's preview folder; a null image when there
    // is none or more than one.
    QImage onlyStrip() const
    {
        const QDir preview(base.filePath("data/Tavero/Cache/preview"));
        const QStringList strips = preview.entryList({"*.png"}, QDir::Files);
        return strips.size() == 1 ? QImage(preview.filePath(strips.first())) : QImage();
    }

    // Runs a strip job of five 80 x 45 thumbnails (frames 0 to 40, 400
    // pixels wide, no audio) and hands back its strip. Fails the test when
    // the run does not complete; call it under ASSERT_NO_FATAL_FAILURE.
    void runStripJob(const QString &resource, QImage *strip) const
    {
        const EngineRunResult result = runEngine({"", resource, "0", "40", "400", "1", "0"}, options);
        ASSERT_TRUE(result.exited()) << result.err.constData();
        ASSERT_EQ(result.exitStatus, 0) << result.err.constData();
        EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
        *strip = onlyStrip();
        ASSERT_EQ(strip->size(), QSize(400, 45));
    }

    EngineRunOptions options;

private:
    QTemporaryDir base;
};
