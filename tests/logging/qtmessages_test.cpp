#include "logger.h"
#include "logtestsupport.h"
#include "signature.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>

namespace {

Q_LOGGING_CATEGORY(sqlCategory, "tavero.sql")

class QtMessages : public LoggingTest {};

TEST_F(QtMessages, BecomeRecordsOfTheProcessWideLogger)
{
    Logger *logger = Logger::processLogger();
    logger->registerAppender(appender("global"));
    logger->registerCategoryAppender("tavero.sql", appender("sql"));

    const int line = __LINE__ + 1;
    qWarning("plain %d", 1);
    qDebug() << "debug";
    qInfo() << "info";
    qCritical() << "critical";
    qCCritical(sqlCategory) << "query failed";
    qCWarning(sqlCategory, "careful");

    const std::vector<Record> records = recorder->records();
    ASSERT_EQ(records.size(), 6u);
    const Record &warning = records[0];
    EXPECT_EQ(warning.appender, "global");
    EXPECT_EQ(warning.level, LogLevel::Warning);
    EXPECT_TRUE(warning.category.isNull());  // Qt's "default" category is none
    EXPECT_EQ(warning.message, "plain 1");
    EXPECT_EQ(warning.file, __FILE__);
    EXPECT_EQ(warning.line, line);
    EXPECT_EQ(warning.function, Q_FUNC_INFO);

    EXPECT_EQ(records[1].level, LogLevel::Debug);
    EXPECT_EQ(records[2].level, LogLevel::Info);
    EXPECT_EQ(records[3].level, LogLevel::Error);
    EXPECT_EQ(records[3].message, "critical");

    EXPECT_EQ(records[4].appender, "sql");
    EXPECT_EQ(records[4].level, LogLevel::Error);
    EXPECT_EQ(records[4].category, "tavero.sql");
    EXPECT_EQ(records[4].message, "query failed");
    EXPECT_EQ(records[5].level, LogLevel::Warning);
    EXPECT_EQ(records[5].category, "tavero.sql");
}

TEST_F(QtMessages, WithoutAppendersEndAsFallbackLines)
{
    Logger::processLogger();
    const QByteArray name = signatureName(Q_FUNC_INFO).toLatin1();
    StderrCapture capture;
    qWarning() << "plain";
    qCWarning(sqlCategory) << "categorised";
    EXPECT_EQ(capture.finish(), "[Warning] <" + name + "> plain\n"
                                "No appenders associated with category tavero.sql\n"
                                "[Warning] <" + name + "> categorised\n");
}

// Qt itself prints a message raised inside its handler; one raised while a
// record of the logger's own is routed must not wait for the logger.
TEST_F(QtMessages, AMessageMadeWhileAnAppenderRunsDoesNotWaitForTheLogger)
{
    static const char *innerFunction = nullptr;
    Logger *logger = Logger::processLogger();
    logger->registerAppender(appender("noisy", [] {
        innerFunction = Q_FUNC_INFO;
        qWarning("from inside an appender");
    }));
    StderrCapture capture;
    mustFinishWithin(10, "a record whose appender raises a Qt message", [logger] {
        logger->write(LogLevel::Info, nullptr, 0, nullptr, nullptr, "outer");
    });
    EXPECT_EQ(capture.finish(), "[Warning] <" + signatureName(innerFunction).toLatin1()
                                    + "> from inside an appender\n");
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"outer"}));
}

} // namespace
