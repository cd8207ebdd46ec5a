#pragma once

#include "engineprocess.h"

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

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

    EngineRunOptions options;

private:
    QTemporaryDir base;
};
