#pragma once

#include "loglevel.h"

#include <QDebug>
#include <QIODevice>
#include <QSemaphore>
#include <atomic>

class Logger;

// The device behind a logger's debug streams. It lets one stream at a time
// write into it and turns the stream's text into a record of its logger.
// Each stream takes the one permit when it opens and returns it when its
// last copy is destroyed, whether it wrote any text or not.
class LogDevice : public QIODevice
{
public:
    explicit LogDevice(Logger *logger);
    ~LogDevice() override;

    // Waits for the permit, opens the device write-only on first use and
    // keeps the call site's fields for the records of the new stream.
    QDebug openStream(LogLevel level, const char *file, int line, const char *function,
                      const char *category);

protected:
    // Nothing can be read back.
    qint64 readData(char *data, qint64 maxSize) override;
    // Each piece of text the stream delivers becomes one record. A stream
    // delivers its text in one write unless it runs past its text buffer or
    // is flushed explicitly.
    qint64 writeData(const char *data, qint64 size) override;
    // The end of a stream.
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    Logger *logger;
    QSemaphore semaphore{1};
    std::atomic<bool> streamOpen{false};

    LogLevel level = LogLevel::Debug;
    const char *file = nullptr;
    int line = 0;
    const char *function = nullptr;
    const char *category = nullptr;
};
