#pragma once

#include "engineprocess.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <gtest/gtest.h>

// One job run twice, each time in a data location of its own and with
// glibc filling new and freed memory with another byte: a picture made from
// memory that nothing wrote differs between the two.
struct FilledMemoryRun
{
    EngineRunResult result;
    QMap<QString, QByteArray> previewFiles;  // name and bytes of each PNG file
    QMap<QString, QByteArray> rows;          // key and image bytes of each cached row
};

QList<FilledMemoryRun> runWithMemoryFilled(const QStringList &arguments, const EngineRunOptions &options,
                                           const QString &folder);

// Both runs ended by themselves, with the same status, files and rows.
void expectTheSameOnEveryRun(const QList<FilledMemoryRun> &runs);

// Every pixel is transparent (the letterbox, or no thumbnail at all) or one
// colour within the tolerance of the picture's, at the picture's edge also
// blended with the letterbox.
void expectOnlyTheColourAndTheLetterbox(const QImage &image, const QColor &colour, int tolerance);

// The picture's colour is there.
bool showsTheColour(const QImage &image, const QColor &colour, int tolerance);
