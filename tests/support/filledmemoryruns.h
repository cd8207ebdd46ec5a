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

// The same with the fill bytes given: memory that nothing wrote may come
// out alike under some pairs (a sum of fill bytes that the scalers round
// away) and show under others.
QList<FilledMemoryRun> runWithMemoryFilled(const QStringList &arguments, const EngineRunOptions &options,
                                           const QString &folder, const QList<int> &fills);

// One run in the data location, memory as glibc leaves it.
FilledMemoryRun runInDataLocation(const QStringList &arguments, EngineRunOptions options,
                                  const QString &dataHome);

// The run's strip: its one preview file 45 pixels high; null when there is
// none or more than one.
QImage stripOf(const FilledMemoryRun &run);

// The lines on stderr that begin with the prefix and name the file.
QList<QByteArray> linesAbout(const EngineRunResult &result, const char *prefix, const QString &file);

// Both runs ended by themselves, with the same status, files and rows.
void expectTheSameOnEveryRun(const QList<FilledMemoryRun> &runs);

// Every pixel is transparent (the letterbox, or no thumbnail at all) or one
// colour within the tolerance of the picture's, at the picture's edge also
// blended with the letterbox.
void expectOnlyTheColourAndTheLetterbox(const QImage &image, const QColor &colour, int tolerance);

// Every pixel is transparent (the letterbox) or one and the same colour,
// within the tolerance of the picture's: a picture of one colour that no
// scaler's edge blends with the letterbox.
void expectOneColourAndTheLetterbox(const QImage &image, const QColor &colour, int tolerance);

// The picture's colour is there.
bool showsTheColour(const QImage &image, const QColor &colour, int tolerance);
