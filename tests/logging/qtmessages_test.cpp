/*
 * Checks how Qt's messages reach the logger through forwardQtMessage: each becomes a record of the
 * process-wide logger, with a level from its message type, its category and the call site Qt
 * passes, or a fallback line on standard error when no appender takes it. The parameterised cases
 * let an appender raise a Qt message while handling a record and check, under a time limit, that
 * the write ends and where the inner message goes.
 */
#include "logger.h"
#include "logtestsupport.h"
#include "signature.h"

#include <QLoggingCategory>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace {

Q_LOGGING_CATEGORY(sqlCategory, "tavero.sql")

class QtMessages : public LoggingTest {};

TEST_F(QtMessages, BecomeRecordsOfTheProcessWideLogger)
{
    Logger *logger = Logger::processLogger();
    logger->registerAppender(appender("global"));
    logger->registerCategoryAppender("tavero.sql", appender("sql"));

    // __LINE__ + 1 is the line of the qWarning below, so the recorded line is compared exactly;
    // putting anything between them breaks it.
    const int line = __LINE__ + 1;
    qWarning("plain %d", 1);
    qDebug() << "debug";
    qInfo() << "info";
    qCritical() << "critical";
    qCCritical(sqlCategory) << "query failed";
    qCWarning(sqlCategory, "careful");

    const std::vector<Record> records = recorder->records();
    // Six messages and two appenders giving six records means each message reached exactly one
    // appender.
    ASSERT_EQ(records.size(), 6u);
    const Record &warning = records[0];
    EXPECT_EQ(warning.appender, "global");
    EXPECT_EQ(warning.level, LogLevel::Warning);
    EXPECT_TRUE(warning.category.isNull());  // Qt's "default" category is none
    EXPECT_EQ(warning.message, "plain 1");
    EXPECT_EQ(warning.file, __FILE__);
    EXPECT_EQ(warning.line, line);
    // Appenders get the full signature from Q_FUNC_INFO; fallback lines show it shortened, as
    // signatureName gives it below.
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
    // signatureName gives the name a fallback line shows for this test body's Q_FUNC_INFO.
    const QByteArray name = signatureName(Q_FUNC_INFO).toLatin1();
    StderrCapture capture;
    qWarning() << "plain";
    qCWarning(sqlCategory) << "categorised";
    // The categorised warning prints the missing-category line before its own; no global
    // no-appenders line appears since SetUp already spent it.
    EXPECT_EQ(capture.finish(), "[Warning] <" + name + "> plain\n"
                                "No appenders associated with category tavero.sql\n"
                                "[Warning] <" + name + "> categorised\n");
}

// Each type of Qt message becomes a record of its level; a type Qt may add
// later counts as an error. The call site passes through unchanged.
TEST_F(QtMessages, TakeTheLevelOfTheirType)
{
    Logger::processLogger()->registerAppender(appender("global"));
    const struct
    {
        QtMsgType type;
        LogLevel level;
    } cases[] = {{QtDebugMsg, LogLevel::Debug},     {QtInfoMsg, LogLevel::Info},
                 {QtWarningMsg, LogLevel::Warning}, {QtCriticalMsg, LogLevel::Error},
                 {QtFatalMsg, LogLevel::Fatal},
                 // Within the range of the enumeration, but none of its values.
                 {static_cast<QtMsgType>(7), LogLevel::Error}};
    for (const auto &c : cases)
        forwardQtMessage(c.type, QMessageLogContext("source.cpp", 7, "void f()", "default"),
                         QString::number(int(c.type)));

    const std::vector<Record> records = recorder->records();
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(int(cases[i].type));
        EXPECT_EQ(records[i].level, cases[i].level);
        EXPECT_EQ(records[i].message, QString::number(int(cases[i].type)));
        EXPECT_TRUE(records[i].category.isNull());
        EXPECT_EQ(records[i].file, "source.cpp");
        EXPECT_EQ(records[i].line, 7);
        EXPECT_EQ(records[i].function, "void f()");
    }
}

// Where the appender that raises a Qt message sits.
enum class NoisyAppender { ProcessWideGlobal, ProcessWideCategoryByForwarding, PrivateLoggers };

struct InnerMessageCase
{
    const char *name;
    NoisyAppender noisy;
    bool fallbackLine;  // the message is printed instead of routed
    std::vector<std::pair<QString, QString>> deliveries;  // appender and message, in order
};

std::ostream &operator<<(std::ostream &os, const InnerMessageCase &c) { return os << c.name; }

class QtMessagesInsideAppenders : public LoggingTest, public testing::WithParamInterface<InnerMessageCase>
{
};

// Qt itself prints a message raised inside its handler. One raised while
// this thread routes a record of the process-wide logger must not wait for
// that logger; one raised by another logger's appender still reaches it.
TEST_P(QtMessagesInsideAppenders, WaitForNoLockThisThreadHolds)
{
    const InnerMessageCase &c = GetParam();
    // Static, so the captureless raise can store its own Q_FUNC_INFO, the lambda's signature, for
    // building the expected fallback line.
    static const char *innerFunction = nullptr;
    const auto raise = [] {
        innerFunction = Q_FUNC_INFO;
        qWarning("from inside an appender");
    };
    const auto noisyAt = [&](NoisyAppender where) {
        // Only the appender at the case's position raises the message; the others get an empty
        // hook and just record.
        return c.noisy == where ? std::function<void()>(raise) : std::function<void()>();
    };
    Logger *process = Logger::processLogger();
    Logger own;
    process->registerAppender(appender("process-global", noisyAt(NoisyAppender::ProcessWideGlobal)));
    process->registerCategoryAppender(
        "sql", appender("process-sql", noisyAt(NoisyAppender::ProcessWideCategoryByForwarding)));
    own.registerCategoryAppender("sql", appender("own-sql"));
    own.registerAppender(appender("own-global", noisyAt(NoisyAppender::PrivateLoggers)));
    // The process-wide logger writes only in the first case; otherwise the private logger writes,
    // with category sql only in the forwarding case, where own-sql records and the record then
    // goes on to process-sql.
    Logger *writer = c.noisy == NoisyAppender::ProcessWideGlobal ? process : &own;
    const char *category = c.noisy == NoisyAppender::ProcessWideCategoryByForwarding ? "sql" : nullptr;

    StderrCapture capture;
    // A write that waited on a lock its own thread holds would hang; the limit turns that into a
    // failure.
    mustFinishWithin(120, "a record whose appender raises a Qt message", [writer, category] {
        writer->write(LogLevel::Info, nullptr, 0, nullptr, category, "outer");
    });

    const QByteArray fallback =
        "[Warning] <" + signatureName(innerFunction).toLatin1() + "> from inside an appender\n";
    EXPECT_EQ(capture.finish(), c.fallbackLine ? fallback : QByteArray());
    std::vector<std::pair<QString, QString>> deliveries;
    for (const Record &record : recorder->records())
        deliveries.emplace_back(record.appender, record.message);
    EXPECT_EQ(deliveries, c.deliveries);
}

// In OfAnotherLogger the inner message reaches process-global before own-global stores "outer",
// because the hook runs before its appender stores the record.
INSTANTIATE_TEST_SUITE_P(
    Appenders, QtMessagesInsideAppenders,
    testing::Values(
        InnerMessageCase{"OfTheProcessWideLogger", NoisyAppender::ProcessWideGlobal, true,
                         {{"process-global", "outer"}}},
        // The forwarded record holds the process-wide logger's lock as well.
        InnerMessageCase{"OfTheProcessWideLoggerReachedByForwarding",
                         NoisyAppender::ProcessWideCategoryByForwarding, true,
                         {{"own-sql", "outer"}, {"process-sql", "outer"}}},
        InnerMessageCase{"OfAnotherLogger", NoisyAppender::PrivateLoggers, false,
                         {{"process-global", "from inside an appender"}, {"own-global", "outer"}}}),
    [](const testing::TestParamInfo<InnerMessageCase> &info) { return std::string(info.param.name); });

} // namespace
