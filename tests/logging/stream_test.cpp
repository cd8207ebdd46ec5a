/*
 * Tests the QDebug streams a Logger opens. Each stream writes into a LogDevice, and when its last
 * copy ends, its text becomes one record, or one fallback line when no appender takes it. A stream
 * holds a permit until it ends, so another thread's stream on the same logger waits for it. The
 * remaining tests cover LogMessage, the TAVERO_LOG macros and the device's own read, write and
 * open behaviour.
 */
#include "logdevice.h"
#include "logger.h"
#include "logmessage.h"
#include "logtestsupport.h"
#include "signature.h"

#include <gtest/gtest.h>
#include <QSqlError>
#include <atomic>
#include <optional>
#include <thread>

namespace {

// A full signature text; the fallback line shows it reduced to "Database::shutdown".
const char *const shutdownText = "void __cdecl Database::shutdown(void)";

class Streams : public LoggingTest
{
protected:
    void withRecorder(Logger &logger) { logger.registerAppender(appender("all")); }
};

TEST_F(Streams, AStreamEndsAsOneFallbackLineWithTheBlankAfterItsLastItem)
{
    Logger logger;
    StderrCapture capture;
    logger.stream(LogLevel::Debug, "database.cpp", 40, shutdownText, nullptr) << "end";
    // QDebug puts a blank after each item, so the single item "end" leaves a trailing blank before
    // the newline.
    EXPECT_EQ(capture.finish(), "[Debug  ] <Database::shutdown> end \n");
}

TEST_F(Streams, ItemsAreFormattedTheWayQDebugFormatsThem)
{
    Logger logger;
    withRecorder(logger);
    // Items are joined by blanks; a QString is quoted, and nospace() drops both the separators and
    // the trailing blank.
    logger.stream(LogLevel::Debug, "database.cpp", 41, shutdownText, nullptr)
        << "Database version is" << 1;
    logger.stream(LogLevel::Error, "database.cpp", 42, shutdownText, nullptr)
        << QString("quoted") << QSqlError("driver", "database", QSqlError::ConnectionError);
    logger.stream(LogLevel::Error, "database.cpp", 43, shutdownText, nullptr).nospace()
        << "a" << 1 << "b";
    const std::vector<QString> messages = recorder->messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Database version is 1 ");
    EXPECT_EQ(messages[1],
              "\"quoted\" QSqlError(\"\", \"driver\", \"database\") ");
    EXPECT_EQ(messages[2], "a1b");
}

TEST_F(Streams, TheRecordCarriesTheStreamsFields)
{
    Logger logger;
    logger.registerCategoryAppender("sql", appender("sql"));
    logger.stream(LogLevel::Warning, "worker.cpp", 77, shutdownText, "sql") << "x";
    ASSERT_EQ(recorder->records().size(), 1u);
    const Record record = recorder->records()[0];
    EXPECT_EQ(record.level, LogLevel::Warning);
    EXPECT_EQ(record.file, "worker.cpp");
    EXPECT_EQ(record.line, 77);
    EXPECT_EQ(record.function, shutdownText);
    EXPECT_EQ(record.category, "sql");
    EXPECT_EQ(record.message, "x ");
}

TEST_F(Streams, TheMacroWritesToTheProcessWideLoggerAsItsCallSite)
{
    withRecorder(*currentLogger());
    StderrCapture capture;
    // The expected line is that of the macro on the next line.
    const int line = __LINE__ + 1;
    TAVERO_LOG(LogLevel::Error) << "Failed to get version.";
    TAVERO_LOG_CATEGORY(LogLevel::Info, "sql") << "categorised";
    // Only the categorised record reaches stderr, because its category has no appenders; the
    // uncategorised one went to the global appender.
    EXPECT_EQ(capture.finish(), "No appenders associated with category sql\n[Info   ] <"
                                    + signatureName(Q_FUNC_INFO).toLatin1() + "> categorised \n");

    const std::vector<Record> records = recorder->records();
    ASSERT_EQ(records.size(), 1u);  // the category has no appender
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].file, __FILE__);
    EXPECT_EQ(records[0].line, line);
    // The record carries the whole Q_FUNC_INFO text; only the fallback line shows it reduced.
    EXPECT_EQ(records[0].function, Q_FUNC_INFO);
    EXPECT_TRUE(records[0].category.isNull());
    EXPECT_EQ(records[0].message, "Failed to get version. ");
}

TEST_F(Streams, ALogMessageOpensAStreamOnItsLogger)
{
    Logger logger;
    withRecorder(logger);
    LogMessage message{&logger, LogLevel::Info, "f.cpp", 3, "void f()", nullptr};
    message.stream() << "via message";
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"via message "}));
}

TEST_F(Streams, AStreamWithoutTextMakesNoRecordAndLetsTheNextOneThrough)
{
    Logger logger;
    withRecorder(logger);
    // Fails if the body does not finish in time, which is how a stream that kept its permit would
    // show: the third stream would wait forever.
    mustFinishWithin(120, "a log call after a stream without text", [&] {
        logger.stream(LogLevel::Debug, nullptr, 0, nullptr, nullptr);
        // A stream with no items and one that only writes an empty string under nospace() both end
        // without text, so neither makes a record.
        logger.stream(LogLevel::Debug, nullptr, 0, nullptr, nullptr).nospace() << "";
        logger.stream(LogLevel::Debug, nullptr, 0, nullptr, nullptr) << "after";
    });
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"after "}));
}

TEST_F(Streams, ACopiedStreamEndsWithItsLastCopy)
{
    Logger logger;
    withRecorder(logger);
    {
        QDebug first = logger.stream(LogLevel::Debug, nullptr, 0, nullptr, nullptr);
        first << "a";
        {
            // Copies share one stream, so ending this copy emits nothing; the record appears only
            // when first also ends, as "a b c ".
            QDebug second = first;
            second << "b";
        }
        EXPECT_TRUE(recorder->messages().empty());
        first << "c";
    }
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"a b c "}));
}

// A text past the stream's buffer, or an explicit flush, reaches the device
// in several writes: each becomes a record of the same call site, and the
// stream still returns its one permit only when it ends.
TEST_F(Streams, AStreamDeliveredInPiecesKeepsItsFieldsAndOnePermit)
{
    Logger logger;
    withRecorder(logger);
    // Long enough that the device receives the text in several writes; noquote() keeps it from
    // being wrapped in quotes.
    const QString longText(40000, QLatin1Char('x'));
    mustFinishWithin(120, "streams delivered in pieces", [&] {
        logger.stream(LogLevel::Info, "long.cpp", 5, "void f()", nullptr).noquote() << longText;
        // Qt::flush forces a write after "a", so this call gives two records that join to "a b ".
        logger.stream(LogLevel::Info, "flush.cpp", 6, "void g()", nullptr) << "a" << Qt::flush << "b";
    });

    QString longMessage;
    QString flushed;
    int longRecords = 0;
    for (const Record &record : recorder->records()) {
        if (record.file == "long.cpp") {
            ++longRecords;
            EXPECT_EQ(record.line, 5);
            longMessage += record.message;
        } else {
            EXPECT_EQ(record.file, "flush.cpp");
            flushed += record.message;
        }
    }
    EXPECT_GT(longRecords, 1);
    EXPECT_EQ(longMessage, longText + ' ');
    EXPECT_EQ(flushed, "a b ");

    // Had a piece returned a permit of its own, two streams could now be
    // open at once.
    std::atomic<bool> secondWrote{false};
    // Kept in an optional so the stream can be ended at a chosen moment with reset().
    std::optional<QDebug> held = logger.stream(LogLevel::Info, nullptr, 0, nullptr, nullptr);
    std::thread second([&] {
        logger.stream(LogLevel::Info, nullptr, 0, nullptr, nullptr) << "second";
        secondWrote = true;
    });
    // Gives the second thread time to try; it must still be waiting for the permit held by the
    // first stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondWrote);
    *held << "first";
    // Ending the held stream returns its permit, letting the second thread's stream write its
    // record after "first ".
    held.reset();
    second.join();
    const std::vector<QString> messages = recorder->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "first ");
    EXPECT_EQ(messages.back(), "second ");
}

TEST_F(Streams, AStreamOfAnotherThreadWaitsForTheOpenOne)
{
    Logger logger;
    withRecorder(logger);
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::thread other;
    {
        QDebug open = logger.stream(LogLevel::Info, nullptr, 0, nullptr, nullptr);
        other = std::thread([&] {
            started = true;
            logger.stream(LogLevel::Info, nullptr, 0, nullptr, nullptr) << "later";
            finished = true;
        });
        // Waits until the other thread runs before the pause, so the check below shows a blocked
        // stream rather than one that never started.
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(finished);
        // The open stream ends at the closing brace, which lets the other thread go on and gives
        // the order "earlier " then "later ".
        open << "earlier";
    }
    other.join();
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"earlier ", "later "}));
}

// Exposes the device's protected overrides.
class OpenLogDevice : public LogDevice
{
public:
    using LogDevice::LogDevice;
    using LogDevice::readData;
    using LogDevice::writeData;
};

TEST_F(Streams, TheDeviceReadsNothingAndWritesNoRecordForNoBytes)
{
    Logger logger;
    withRecorder(logger);
    OpenLogDevice device(&logger);
    char buffer[8] = {};
    // Reading always gives 0, and a zero-byte write returns 0 without a record.
    EXPECT_EQ(device.readData(buffer, sizeof buffer), 0);
    EXPECT_EQ(device.writeData("", 0), 0);
    EXPECT_TRUE(recorder->records().empty());
    // Bytes written straight to the device become a record as they are, with no trailing blank.
    EXPECT_EQ(device.writeData("abc", 3), 3);
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"abc"}));
}

TEST_F(Streams, TheFirstStreamOpensTheDeviceWriteOnlyForGood)
{
    Logger logger;
    withRecorder(logger);
    OpenLogDevice device(&logger);
    // The device stays closed until a stream is opened on it; after that it stays WriteOnly across
    // later streams.
    EXPECT_FALSE(device.isOpen());
    device.openStream(LogLevel::Info, nullptr, 0, nullptr, nullptr) << "one";
    EXPECT_EQ(device.openMode(), QIODevice::WriteOnly);
    device.openStream(LogLevel::Info, nullptr, 0, nullptr, nullptr) << "two";
    EXPECT_EQ(device.openMode(), QIODevice::WriteOnly);
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"one ", "two "}));
}

} // namespace
