#pragma once

#include <QString>
#include <QtGlobal>

// The seven positional arguments of one preview job.
struct JobArguments
{
    QString profileName;   // empty: choose the profile from the media
    QString resource;      // media file or MLT XML project
    qint64 firstFrame = 0;
    qint64 lastFrame = 0;
    int stripWidth = 0;
    bool makeStrip = false;
    bool makeAudioLevels = false;
};

constexpr int jobArgumentCount = 7;

// argv holds the program path and at least jobArgumentCount arguments.
JobArguments parseJobArguments(const char *const *argv);

// Decimal readings in the manner of the C library: leading blanks and one
// sign, digits up to the first other character, 0 when there are none.
// Values beyond the type's range saturate at its limits.
qint64 readInt64(const char *text);
int readInt32(const char *text);
