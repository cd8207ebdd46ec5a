/*
 * Keeps the logger's appenders, category flags and default category in a LoggerData guarded by
 * dataMutex, and makes the LogDevice behind its debug streams. Each registration or setter locks
 * dataMutex for its single change. Destruction deletes every registered appender once, then the
 * device, then the data.
 */
#include "logger.h"

#include "appender.h"
#include "logdevice.h"
#include "loggerdata.h"

#include <QSet>

Logger::Logger()
    : d(new LoggerData)
{
    // The device keeps this pointer and hands each stream's text back to the logger, so it is made
    // once d exists.
    d->device = new LogDevice(this);
}

Logger::~Logger()
{
    {
        QMutexLocker locker(&d->dataMutex);
        // One appender may stand in several places; each is deleted once.
        QSet<Appender *> appenders(d->globalAppenders.cbegin(), d->globalAppenders.cend());
        for (Appender *appender : qAsConst(d->categoryAppenders))
            appenders.insert(appender);
        qDeleteAll(appenders);
        delete d->device;
    }
    // This sits outside the block because the locker must first unlock dataMutex, which is a
    // member of d.
    delete d;
}

QString Logger::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Trace: return QStringLiteral("Trace");
    case LogLevel::Debug: return QStringLiteral("Debug");
    case LogLevel::Info: return QStringLiteral("Info");
    case LogLevel::Warning: return QStringLiteral("Warning");
    case LogLevel::Error: return QStringLiteral("Error");
    case LogLevel::Fatal: return QStringLiteral("Fatal");
    }
    return QString();
}

QDebug Logger::stream(LogLevel level, const char *file, int line, const char *function,
                      const char *category)
{
    return d->device->openStream(level, file, line, function, category);
}

void Logger::registerAppender(Appender *appender)
{
    QMutexLocker locker(&d->dataMutex);
    // A null or already listed appender is ignored, so it is never owned twice.
    if (appender && !d->globalAppenders.contains(appender))
        d->globalAppenders.append(appender);
}

void Logger::registerCategoryAppender(const QString &category, Appender *appender)
{
    QMutexLocker locker(&d->dataMutex);
    // The check is per category, so one appender may stand under several categories.
    if (appender && !d->categoryAppenders.contains(category, appender))
        d->categoryAppenders.insert(category, appender);
}

void Logger::setCategoryFlag(const QString &category, bool alsoGlobal)
{
    QMutexLocker locker(&d->dataMutex);
    // A later call replaces the flag set earlier for the same category.
    d->categoryFlags.insert(category, alsoGlobal);
}

void Logger::setDefaultCategory(const QString &category)
{
    QMutexLocker locker(&d->dataMutex);
    d->defaultCategory = category;
}
