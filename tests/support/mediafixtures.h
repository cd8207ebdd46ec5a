#pragma once

#include <QString>
#include <QStringList>

// Media made at test time with the ffmpeg command-line tool. Each file is
// made once and kept in the build's fixture folder, named by its recipe.

// Runs ffmpeg with the given arguments before the output path; returns the
// path of the file, or an empty text when ffmpeg failed.
QString makeMedia(const QString &fileName, const QStringList &ffmpegArguments);

// A test pattern with a tone: size, frame rate, duration in seconds.
QString testPatternClip(int width, int height, int fps, double seconds);

// A lossless WebP file of the colour 0x3366cc: a still, or an animation of
// the given number of pictures of 100 ms that fade in from black. Large
// pictures take a few kilobytes.
QString flatWebp(int width, int height, int pictures = 1);

// The folder where the fixtures are kept.
QString fixtureFolder();
