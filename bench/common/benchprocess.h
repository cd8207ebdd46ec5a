#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// What one run of a program took.
struct Measurement
{
    double seconds = 0;
    long peakKiB = 0;  // the child's own peak resident size
    bool ok = false;   // it exited with status 0
};

using Environment = std::vector<std::pair<QByteArray, QByteArray>>;  // a null value unsets

// Runs a program with no input and its output discarded, with XDG_DATA_HOME
// set to dataHome when that is not empty.
Measurement runOnce(const QStringList &command, const QByteArray &dataHome = {},
                    const Environment &environment = {});

// The median of the values; 0 for none.
double median(std::vector<double> values);

// The folder of the running benchmark, where the engine is built too.
QString binFolder();

// Runs ffmpeg to make a file, under a private name until it is complete;
// nothing when the file is there.
bool makeFile(const QString &path, const QStringList &ffmpegArguments);

// The folder where the benchmarks keep their clips.
QString benchMediaFolder();
