/*
 * Shared fixtures for the logging tests: StderrCapture swaps descriptor 2 for a temporary file,
 * RecordingAppender passes each record to a mutex-guarded Recorder, and LoggingTest resets the
 * process-wide logger around every case.
 */
#include "logtestsupport.h"

#include "logger.h"

#include <unistd.h>

StderrCapture::StderrCapture()
{
    std::fflush(stderr);
    file = std::tmpfile();
    // If tmpfile fails, descriptor 2 is left as it was, and finish still closes the saved copy and
    // returns an empty array.
    savedDescriptor = ::dup(STDERR_FILENO);
    if (file)
        ::dup2(::fileno(file), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    finish();
}

QByteArray StderrCapture::finish()
{
    QByteArray captured;
    // After a first finish the descriptor is -1, so the destructor's later call returns empty and
    // touches nothing.
    if (savedDescriptor < 0)
        return captured;
    std::fflush(stderr);
    ::dup2(savedDescriptor, STDERR_FILENO);
    ::close(savedDescriptor);
    savedDescriptor = -1;
    if (file) {
        // Writes through descriptor 2 share this file's position, which is left at the end, so it
        // is rewound before reading.
        std::rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            captured.append(buffer, int(n));
        std::fclose(file);
        file = nullptr;
    }
    return captured;
}

void Recorder::add(const Record &record)
{
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(record);
}

std::vector<Record> Recorder::records() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return list;
}

std::vector<QString> Recorder::messages() const
{
    std::vector<QString> result;
    for (const Record &record : records())
        result.push_back(record.message);
    return result;
}

RecordingAppender::RecordingAppender(std::shared_ptr<Recorder> recorder, QString name,
                                     std::function<void()> duringAppend)
    : recorder(std::move(recorder)), name(std::move(name)), duringAppend(std::move(duringAppend))
{
}

RecordingAppender::~RecordingAppender()
{
    ++recorder->deletedAppenders;
}

void RecordingAppender::append(const QDateTime &timestamp, LogLevel level, const char *file,
                               int line, const char *function, const QString &category,
                               const QString &message)
{
    // fetch_add returns the count before this call; non-zero means another append of this same
    // appender is still running.
    if (running.fetch_add(1) != 0)
        ++recorder->overlappingAppends;
    // The hook runs before the record is stored, so a record it causes in another appender reaches
    // the recorder first, as the inner-message cases expect.
    if (duringAppend)
        duringAppend();
    recorder->add(Record{name, timestamp, level, QByteArray(file), line, QByteArray(function),
                         category, message});
    running.fetch_sub(1);
}

void LoggingTest::SetUp()
{
    deleteGlobalLogger();
    StderrCapture capture;
    Logger logger;
    logger.write(LogLevel::Trace, nullptr, 0, nullptr, nullptr, QString());
}

void LoggingTest::TearDown()
{
    deleteGlobalLogger();
}

RecordingAppender *LoggingTest::appender(const QString &name, std::function<void()> duringAppend)
{
    return new RecordingAppender(recorder, name, std::move(duringAppend));
}
