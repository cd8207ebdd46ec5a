#pragma once

#include <QString>
#include <QStringList>

// Media made at test time with the ffmpeg command-line tool. Each file is
// made once and kept in the build's fixture folder, named by its recipe.

// Runs ffmpeg with the given arguments before the output path; returns the
// path of the file, or an empty text when ffmpeg failed.
QString makeMedia(const QString &fileName, const QStringList &ffmpegArguments);

// The files one after the other, as a concatenated raw stream; made once
// and kept like the files made with ffmpeg. Empty when a part is missing.
QString joinedMedia(const QString &fileName, const QStringList &parts);

// A raw H.264 stream whose picture size changes midway: 10 frames of a
// test pattern at each size ("854:480"), in the pixel format, one after
// the other.
QString sizeChangingRawStream(const QString &name, const QString &pixelFormat, const QStringList &sizes);

// A test pattern with a tone: size, frame rate, duration in seconds.
QString testPatternClip(int width, int height, int fps, double seconds);

// A lossless WebP file of the colour 0x3366cc: a still, or an animation of
// the given number of pictures of 100 ms that fade in from black. Large
// pictures take a few kilobytes.
QString flatWebp(int width, int height, int pictures = 1);

// The folder where the fixtures are kept.
QString fixtureFolder();
