/*
 * Reads the positional arguments of one preview job, with numbers parsed in the manner of strtoll.
 */
#include "arguments.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

qint64 readInt64(const char *text)
{
    // A null text reads as 0, the same as text without digits.
    if (!text)
        return 0;
    // strtoll already saturates at the limits on overflow.
    return std::strtoll(text, nullptr, 10);
}

int readInt32(const char *text)
{
    const qint64 value = readInt64(text);
    // Narrowing clamps rather than wraps, so "3000000000" gives the largest int.
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

JobArguments parseJobArguments(const char *const *argv)
{
    JobArguments job;
    // argv[0] is the program path; indexes 1 to 7 are read unchecked, so argv must hold all seven.
    job.profileName = QString::fromLocal8Bit(argv[1]);
    job.resource = QString::fromLocal8Bit(argv[2]);
    job.firstFrame = readInt64(argv[3]);
    job.lastFrame = readInt64(argv[4]);
    job.stripWidth = readInt32(argv[5]);
    job.makeStrip = readInt32(argv[6]) != 0;
    job.makeAudioLevels = readInt32(argv[7]) != 0;
    return job;
}
