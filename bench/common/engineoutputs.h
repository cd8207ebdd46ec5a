#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// What an engine run leaves in its cache: the files of the preview folder by
// name and the rows of the thumbnail database (key and image bytes).
struct EngineOutputs
{
    QMap<QString, QByteArray> files;
    QMap<QString, QByteArray> rows;
};

// The outputs in the cache of a data location (the run's XDG_DATA_HOME).
EngineOutputs engineOutputs(const QString &dataHome);

// The names that one side lacks or holds with other bytes.
QStringList differences(const QMap<QString, QByteArray> &reference, const QMap<QString, QByteArray> &built);
