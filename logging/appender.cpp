/*
 * Drops a record below the appender's minimum level, then runs append() under writeMutex so
 * records arrive one at a time; the level has its own mutex, so reading or changing it never waits
 * behind a slow append().
 */
#include "appender.h"

Appender::~Appender() = default;

void Appender::write(const QDateTime &timestamp, LogLevel level, const char *file, int line,
                     const char *function, const QString &category, const QString &message)
{
    // The comparison is on the enum's integer values, and a dropped record returns before taking
    // writeMutex.
    if (qint32(level) < qint32(minimumLevel()))
        return;
    QMutexLocker locker(&writeMutex);
    append(timestamp, level, file, line, function, category, message);
}

LogLevel Appender::minimumLevel() const
{
    QMutexLocker locker(&levelMutex);
    return minimumLevelValue;
}

void Appender::setMinimumLevel(LogLevel level)
{
    QMutexLocker locker(&levelMutex);
    minimumLevelValue = level;
}
