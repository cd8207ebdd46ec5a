#pragma once

#include "engineprocess.h"

#include <QByteArray>
#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// One engine run in a data location and working folder of its own, with no
// display: the engine must work headless, as the editor's jobs run.
class EngineRunTest : public testing::Test
{
protected:
    void SetUp() override;

    EngineRunResult run(const QStringList &arguments) { return runEngine(arguments, options); }

    QString cacheFolder() const { return base.filePath("data/Tavero/Cache"); }

    // The PNG files of the preview folder, by name.
    QStringList previewFiles() const;

    // Every row of the thumbnail cache: key and image bytes.
    QMap<QString, QByteArray> storedImages() const;

    QTemporaryDir base;
    EngineRunOptions options;
};

// The run ended by itself with status 0 and printed "Completed" last.
void expectCompleted(const EngineRunResult &result);
