/*
 * Stresses loggers from eight threads at once, each writing 300 records. runTogether holds every
 * thread until the last has started, then joins them all. The checks read LoggingTest's recorder,
 * whose overlappingAppends counter catches two appends running together in one appender, or a
 * StderrCapture of fallback lines.
 */
#include "logger.h"
#include "logmessage.h"
#include "logtestsupport.h"

#include <QList>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int threadCount = 8;
constexpr int recordsPerThread = 300;

// Starts the threads together, each running work(thread index).
void runTogether(const std::function<void(int)> &work)
{
    std::atomic<int> waiting{threadCount};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Each thread counts itself off and spins until the count reaches zero, so no work
            // starts before the last thread exists and the writes begin close together.
            --waiting;
            while (waiting > 0)
                std::this_thread::yield();
            work(t);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

const char *const categories[threadCount] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};

class ManyThreads : public LoggingTest {};

// Every record arrives whole, one at a time, with the fields of the stream
// that wrote it, and in its thread's order.
TEST_F(ManyThreads, StreamsOfOneLoggerMakeCompleteSeparateRecords)
{
    Logger *logger = currentLogger();
    for (const char *category : categories)
        logger->registerCategoryAppender(category, appender("cat"));

    // Thread t logs only to category c<t>, so one appender gets just that thread's records and
    // their order can be checked per category.
    runTogether([](int t) {
        for (int n = 0; n < recordsPerThread; ++n) {
            // Some texts are long enough to reach the device in pieces.
            const QString padding(n % 50 == 0 ? 20000 : n % 7, QLatin1Char('.'));
            TAVERO_LOG_CATEGORY(LogLevel::Info, categories[t]).noquote()
                << QString("thread %1 record %2").arg(t).arg(n) << padding;
        }
    });

    EXPECT_EQ(recorder->overlappingAppends, 0);
    std::map<QString, QString> textByCategory;
    std::map<QString, int> recordsByCategory;
    // Joined in arrival order, a category's messages must rebuild its thread's text exactly; a
    // record cut short, mixed with another's or reordered would change the string.
    for (const Record &record : recorder->records()) {
        textByCategory[record.category] += record.message;
        ++recordsByCategory[record.category];
    }
    ASSERT_EQ(textByCategory.size(), size_t(threadCount));
    for (int t = 0; t < threadCount; ++t) {
        QString expected;
        for (int n = 0; n < recordsPerThread; ++n)
            expected += QString("thread %1 record %2 ").arg(t).arg(n)
                        + QString(n % 50 == 0 ? 20000 : n % 7, QLatin1Char('.')) + ' ';
        EXPECT_EQ(textByCategory[categories[t]], expected) << "thread " << t;
        // At least 300 rather than exactly 300, since a long text may arrive as more than one
        // record.
        EXPECT_GE(recordsByCategory[categories[t]], recordsPerThread);
    }
}

TEST_F(ManyThreads, FallbackLinesNeverInterleave)
{
    Logger logger;
    StderrCapture capture;
    runTogether([&](int t) {
        for (int n = 0; n < recordsPerThread; ++n)
            logger.stream(LogLevel::Warning, "f.cpp", 1, "void Worker::run()", nullptr)
                << "thread" << t << "record" << n;
    });
    const QByteArray output = capture.finish();

    // Splitting after the final newline leaves an empty last element; once it is dropped, exactly
    // 8 × 300 = 2400 lines must remain.
    QList<QByteArray> lines = output.split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), threadCount * recordsPerThread);
    // A line must match whole: "void Worker::run()" shows as Worker::run and each streamed part
    // ends in a space; per thread the numbers must then run 0, 1, 2 and on.
    const QRegularExpression pattern("^\\[Warning\\] <Worker::run> thread (\\d) record (\\d+) $");
    std::vector<int> next(threadCount, 0);
    for (const QByteArray &line : lines) {
        const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(line));
        ASSERT_TRUE(match.hasMatch()) << line.constData();
        const int t = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[t]++);
    }
}

TEST_F(ManyThreads, DirectWritesFromManyThreadsAllArrive)
{
    Logger logger;
    logger.registerAppender(appender("global"));
    runTogether([&](int t) {
        for (int n = 0; n < recordsPerThread; ++n)
            logger.write(LogLevel::Info, nullptr, 0, nullptr, nullptr, QString("%1/%2").arg(t).arg(n));
    });
    EXPECT_EQ(recorder->overlappingAppends, 0);
    std::vector<QString> messages = recorder->messages();
    EXPECT_EQ(messages.size(), size_t(threadCount * recordsPerThread));
    std::sort(messages.begin(), messages.end());
    // After sorting, unique finding no neighbours alike means no message came twice; with the
    // count of 2400, every "t/n" arrived once.
    EXPECT_EQ(std::unique(messages.begin(), messages.end()), messages.end());
}

TEST_F(ManyThreads, AskingForTheProcessWideLoggerAtOnceMakesOne)
{
    // Each round deletes the logger so that all eight threads race to make it anew, and every one
    // must get the pointer a later call returns.
    for (int round = 0; round < 20; ++round) {
        deleteGlobalLogger();
        std::vector<Logger *> seen(threadCount);
        runTogether([&](int t) { seen[t] = Logger::processLogger(); });
        Logger *made = Logger::processLogger();
        for (Logger *logger : seen)
            ASSERT_EQ(logger, made) << "round " << round;
    }
}

} // namespace
