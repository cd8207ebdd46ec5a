#include "logger.h"

#include "appender.h"
#include "loggerdata.h"
#include "signature.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Shared by all loggers: the warning is printed once per process.
std::atomic<bool> noAppendersWarned{false};

// Nonzero while this thread routes a record on the process-wide logger, and
// so holds its lock; records of other loggers do not count.
thread_local int processRoutingDepth = 0;

struct ProcessRoutingScope
{
    explicit ProcessRoutingScope(bool processLogger) : counts(processLogger)
    {
        if (counts)
            ++processRoutingDepth;
    }
    ~ProcessRoutingScope()
    {
        if (counts)
            --processRoutingDepth;
    }
    const bool counts;
};

// One write per line, so that lines of different loggers do not mix.
void writeStandardErrorLine(const QByteArray &text)
{
    const QByteArray line = text + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// The message is filled last, so that placeholders in it stay as they are.
void writeFallbackLine(LogLevel level, const char *function, const QString &message)
{
    const QString line = QStringLiteral("[%1] <%2> %3")
                             .arg(Logger::levelName(level), -7)
                             .arg(signatureName(function))
                             .arg(message);
    writeStandardErrorLine(line.toLocal8Bit());
}

LogLevel levelOfQtMessage(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LogLevel::Debug;
    case QtInfoMsg: return LogLevel::Info;
    case QtWarningMsg: return LogLevel::Warning;
    case QtCriticalMsg: return LogLevel::Error;
    case QtFatalMsg: return LogLevel::Fatal;
    }
    return LogLevel::Error;
}

} // namespace

void Logger::write(LogLevel level, const char *file, int line, const char *function,
                   const char *category, const QString &message)
{
    write(QDateTime::currentDateTime(), level, file, line, function, category, message, false);
}

void Logger::write(const QDateTime &timestamp, LogLevel level, const char *file, int line,
                   const char *function, const char *category, const QString &message,
                   bool forwarded)
{
    QMutexLocker locker(&d->dataMutex);
    const ProcessRoutingScope scope(this == processLogger());

    QString categoryText = QString::fromLatin1(category);
    if (categoryText.isNull() && !d->defaultCategory.isNull())
        categoryText = d->defaultCategory;

    const bool wrote = routeToAppenders(timestamp, level, file, line, function, categoryText,
                                        message, forwarded);
    if (!wrote && !forwarded)
        writeFallbackLine(level, function, message);
}

// Hands the record to the appenders it belongs to and passes categorised
// records on to the process-wide logger. True when an appender was handed
// the record, even one that dropped it for its level.
bool Logger::routeToAppenders(const QDateTime &timestamp, LogLevel level, const char *file,
                              int line, const char *function, const QString &category,
                              const QString &message, bool forwarded)
{
    Logger *const process = processLogger();
    const bool isProcessLogger = this == process;
    const bool flagged = isProcessLogger && d->categoryFlags.value(category, false);

    bool wrote = false;
    if (!category.isNull()) {
        const QList<Appender *> appenders = d->categoryAppenders.values(category);
        for (Appender *appender : appenders)
            appender->write(timestamp, level, file, line, function, category, message);
        wrote = !appenders.isEmpty();
        if (appenders.isEmpty() && category != d->defaultCategory && !flagged && !forwarded)
            writeStandardErrorLine("No appenders associated with category "
                                   + category.toLocal8Bit());
    }

    if (category.isNull() || category == d->defaultCategory || flagged) {
        for (Appender *appender : qAsConst(d->globalAppenders))
            appender->write(timestamp, level, file, line, function, category, message);
        if (!d->globalAppenders.isEmpty())
            wrote = true;
        else if (!noAppendersWarned.exchange(true))
            writeStandardErrorLine("No appenders registered with logger");
    }

    if (!category.isNull() && !isProcessLogger)
        process->write(timestamp, level, file, line, function, category.toLatin1().constData(),
                       message, true);
    return wrote;
}

void forwardQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const LogLevel level = levelOfQtMessage(type);
    // A message raised while this thread routes a record of the process-wide
    // logger (from inside one of its appenders) would wait for the lock that
    // this thread holds. One raised by another logger's appender goes there.
    if (processRoutingDepth > 0) {
        writeFallbackLine(level, context.function, message);
        return;
    }
    const char *category = context.category;
    if (category && std::strcmp(category, "default") == 0)
        category = nullptr;
    Logger::processLogger()->write(QDateTime::currentDateTime(), level, context.file,
                                   context.line, context.function, category, message, false);
}
