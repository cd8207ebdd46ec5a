/*
 * Creates the process-wide logger lazily under a read-write lock, makes it Qt's message handler
 * and deletes it when the application object is destroyed.
 */
#include "logger.h"

#include <QCoreApplication>
#include <QReadWriteLock>

namespace {

Logger *globalLogger = nullptr;
QReadWriteLock globalLoggerLock(QReadWriteLock::NonRecursive);

} // namespace

Logger *Logger::processLogger()
{
    {
        QReadLocker locker(&globalLoggerLock);
        if (globalLogger)
            return globalLogger;
    }
    // The second check under the write lock keeps two threads from both creating a logger.
    QWriteLocker locker(&globalLoggerLock);
    if (!globalLogger) {
        globalLogger = new Logger;
        qInstallMessageHandler(forwardQtMessage);
        qAddPostRoutine(deleteGlobalLogger);
    }
    return globalLogger;
}

Logger *currentLogger()
{
    return Logger::processLogger();
}

void deleteGlobalLogger()
{
    QWriteLocker locker(&globalLoggerLock);
    delete globalLogger;
    globalLogger = nullptr;
}
