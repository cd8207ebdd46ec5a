#include "logdevice.h"

#include "logger.h"

#include <QMetaMethod>
#include <QString>
#include <climits>

LogDevice::LogDevice(Logger *logger)
    : logger(logger)
{
}

LogDevice::~LogDevice() = default;

QDebug LogDevice::openStream(LogLevel level, const char *file, int line, const char *function,
                             const char *category)
{
    semaphore.acquire();
    if (!isOpen())
        open(QIODevice::WriteOnly);
    this->level = level;
    this->file = file;
    this->line = line;
    this->function = function;
    this->category = category;
    streamOpen = true;
    return QDebug(this);
}

qint64 LogDevice::readData(char *, qint64)
{
    return 0;
}

qint64 LogDevice::writeData(const char *data, qint64 size)
{
    if (size > 0)
        logger->write(level, file, line, function, category,
                      QString::fromLocal8Bit(data, int(qMin<qint64>(size, INT_MAX))));
    return size;
}

// The stream's QTextStream watches this device's aboutToClose() from its
// construction to its destruction, which comes after it has written its last
// text. That is the one moment that every stream reaches, also one that
// wrote nothing. Qt may call this with an internal mutex locked, so it does
// nothing but return the permit.
void LogDevice::disconnectNotify(const QMetaMethod &signal)
{
    static const QMetaMethod closing = QMetaMethod::fromSignal(&QIODevice::aboutToClose);
    if (signal == closing && streamOpen.exchange(false))
        semaphore.release();
}
