#pragma once

#include "appender.h"
#include "hangguard.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Redirects file descriptor 2 to a temporary file until finish(), so that
// the exact bytes a logger writes to standard error can be compared.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Restores standard error and returns what was written meanwhile.
    QByteArray finish();

private:
    std::FILE *file = nullptr;
    int savedDescriptor = -1;
};

struct Record
{
    QString appender;  // the name of the appender that received it
    QDateTime timestamp;
    LogLevel level;
    QByteArray file;
    int line;
    QByteArray function;
    QString category;
    QString message;
};

// Records received by test appenders, in arrival order. It outlives the
// appenders, which their logger deletes.
class Recorder
{
public:
    void add(const Record &record);
    std::vector<Record> records() const;
    std::vector<QString> messages() const;

    std::atomic<int> deletedAppenders{0};
    std::atomic<int> overlappingAppends{0};  // appends that ran while another did

private:
    mutable std::mutex mutex;
    std::vector<Record> list;
};

class RecordingAppender : public Appender
{
public:
    RecordingAppender(std::shared_ptr<Recorder> recorder, QString name,
                      std::function<void()> duringAppend = {});
    ~RecordingAppender() override;

protected:
    void append(const QDateTime &timestamp, LogLevel level, const char *file, int line,
                const char *function, const QString &category, const QString &message) override;

private:
    std::shared_ptr<Recorder> recorder;
    QString name;
    std::function<void()> duringAppend;
    std::atomic<int> running{0};
};


// Every case starts with a fresh process-wide logger and with the one-time
// warning about a logger without appenders already printed, so that standard
// error holds only what the case itself causes, in any order of cases.
class LoggingTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A test appender that reports to this case's recorder.
    RecordingAppender *appender(const QString &name, std::function<void()> duringAppend = {});

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};
