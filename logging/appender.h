#pragma once

#include "loglevel.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

// A log sink. A logger hands records to its appenders through write(), which
// applies the appender's minimum level and runs append() for one record at a
// time. A logger owns the appenders registered with it.
class Appender
{
public:
    Appender() = default;
    virtual ~Appender();

    Appender(const Appender &) = delete;
    Appender &operator=(const Appender &) = delete;

    // category is the one the record was routed under: its own, else the
    // logger's default category, else null. function is the call site's
    // text as given, not shortened.
    void write(const QDateTime &timestamp, LogLevel level, const char *file, int line,
               const char *function, const QString &category, const QString &message);

    // Records below this level are dropped. A new appender takes every level.
    LogLevel minimumLevel() const;
    void setMinimumLevel(LogLevel level);

protected:
    // Must not log to a logger whose routing is calling it: that logger is
    // locked until append() returns.
    virtual void append(const QDateTime &timestamp, LogLevel level, const char *file, int line,
                        const char *function, const QString &category,
                        const QString &message) = 0;

private:
    QMutex writeMutex;
    LogLevel minimumLevelValue = LogLevel::Trace;
    mutable QMutex levelMutex;
};
