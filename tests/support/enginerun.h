#pragma once

#include "enginejobfolder.h"
#include "engineprocess.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

// Engine runs in a job folder of their own with no display: the engine must
// work headless, as the editor's jobs run.
class EngineRunTest : public testing::Test
{
protected:
    void SetUp() override;

    EngineRunResult run(const QStringList &arguments) { return runEngine(arguments, job.options); }

    QString cacheFolder() const { return job.options.dataHome + "/Tavero/Cache"; }

    // The PNG files of the preview folder, by name.
    QStringList previewFiles() const;

    // Every row of the thumbnail cache: key and image bytes.
    QMap<QString, QByteArray> storedImages() const;

    EngineJobFolder job;
};

// The run ended by itself with status 0 and printed "Completed" last.
void expectCompleted(const EngineRunResult &result);
