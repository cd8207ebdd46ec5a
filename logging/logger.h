#pragma once

#include "loglevel.h"

#include <QDateTime>
#include <QDebug>
#include <QString>

class Appender;
struct LoggerData;

// Routes levelled records to appenders chosen by category; a record that no
// appender takes is printed on standard error as "[level] <function> message".
// Any thread may log. One logger is process-wide (processLogger()); others
// may be made and forward their categorised records to it.
class Logger
{
public:
    Logger();
    ~Logger();

    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // The process-wide logger, made on first use. Making it installs the
    // handler that turns Qt's own messages into records, and a Qt post
    // routine that destroys the logger with the application object.
    static Logger *processLogger();

    // "Trace" ... "Fatal"; a null text for any other value.
    static QString levelName(LogLevel level);

    // Routes one record. forwarded is true only for a record that another
    // logger passes on to the process-wide one.
    void write(const QDateTime &timestamp, LogLevel level, const char *file, int line,
               const char *function, const char *category, const QString &message,
               bool forwarded = false);
    // The same, stamped with the current local time.
    void write(LogLevel level, const char *file, int line, const char *function,
               const char *category, const QString &message);

    // A debug stream whose text becomes a record of this logger, written
    // when its last copy is destroyed (a text past the stream's 16384-character
    // buffer, or one flushed explicitly, gives a record per piece). Streams of
    // one logger run one at a time: this waits until the stream before it has
    // ended. A thread must not open a second stream on this logger while its
    // own is still open. The texts are not copied and must outlive the stream.
    QDebug stream(LogLevel level, const char *file, int line, const char *function,
                  const char *category);

    // Registration. The logger takes ownership of each appender; one
    // appender may serve several categories and the global list at once.
    void registerAppender(Appender *appender);
    void registerCategoryAppender(const QString &category, Appender *appender);
    // Records of a flagged category also go to the global appenders. Only
    // the process-wide logger consults the flags.
    void setCategoryFlag(const QString &category, bool alsoGlobal);
    // The category given to records that come without one; null for none.
    void setDefaultCategory(const QString &category);

private:
    bool routeToAppenders(const QDateTime &timestamp, LogLevel level, const char *file,
                          int line, const char *function, const QString &category,
                          const QString &message, bool forwarded);

    LoggerData *d;
};

// The logger that log call sites write to: the process-wide one.
Logger *currentLogger();

// Qt post routine: destroys the process-wide logger. A later call of
// Logger::processLogger() makes a new one.
void deleteGlobalLogger();

// Qt message handler that writes Qt's messages to the process-wide logger.
void forwardQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);
