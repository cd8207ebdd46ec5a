/*
 * Checks how a Logger routes each record. A record without a category goes to the global
 * appenders, and a record with one goes to that category's appenders. The default category stands
 * in for a missing one. When nothing takes a record, stderr gets a fallback line, preceded by a
 * warning if the record named a category with no appenders. Categorised records are also forwarded
 * to the process-wide logger, and only that logger is shown acting on category flags. Every
 * appender comes from the fixture's appender() and reports to the one shared recorder, while
 * StderrCapture collects stderr until finish().
 */
#include "logger.h"
#include "logtestsupport.h"

#include <gtest/gtest.h>

namespace {

// A full signature text passed as the function field; the fallback lines below show it reduced to
// "Worker::run".
const char *const workerRun = "void __cdecl Worker::run(void)";

class Routing : public LoggingTest
{
protected:
    // Fixes level, file, line and function so that each test varies only the category and the
    // message; a null category means the record has none.
    static void info(Logger &logger, const char *category, const QString &message)
    {
        logger.write(LogLevel::Info, "worker.cpp", 12, workerRun, category, message);
    }

    // Which appenders received records, with the category each was given.
    std::vector<std::pair<QString, QString>> deliveries() const
    {
        // Kept in the order the recorder saw the deliveries, so the unsorted comparisons also
        // check the order in which appenders are called.
        std::vector<std::pair<QString, QString>> result;
        for (const Record &record : recorder->records())
            result.emplace_back(record.appender, record.category);
        return result;
    }

    using Deliveries = std::vector<std::pair<QString, QString>>;
};

TEST_F(Routing, ARecordWithoutCategoryGoesToTheGlobalAppendersOnly)
{
    Logger logger;
    logger.registerAppender(appender("first"));
    logger.registerAppender(appender("second"));
    // The sql appender is registered so the test can show that a record without a category never
    // reaches a category's appenders.
    logger.registerCategoryAppender("sql", appender("sql"));

    StderrCapture capture;
    // Taken before the write, so the check below shows the logger stamps the record with the
    // current local time when the call passes no timestamp.
    const QDateTime before = QDateTime::currentDateTime();
    info(logger, nullptr, "hello");
    // Empty because the global appenders took the record, and a taken record prints no fallback
    // line.
    EXPECT_EQ(capture.finish(), QByteArray());

    EXPECT_EQ(deliveries(), (Deliveries{{"first", QString()}, {"second", QString()}}));
    // Both deliveries carry the same fields, so checking the first one is enough.
    const Record record = recorder->records().front();
    EXPECT_TRUE(record.category.isNull());
    EXPECT_EQ(record.level, LogLevel::Info);
    EXPECT_EQ(record.file, "worker.cpp");
    EXPECT_EQ(record.line, 12);
    EXPECT_EQ(record.function, workerRun);  // the full text, not shortened
    EXPECT_EQ(record.message, "hello");
    EXPECT_GE(record.timestamp, before);
    EXPECT_EQ(record.timestamp.timeSpec(), Qt::LocalTime);
}

TEST_F(Routing, ARecordWithACategoryGoesToThatCategorysAppendersOnly)
{
    Logger logger;
    // Registered to show that a categorised record skips the global list when its category has
    // appenders.
    logger.registerAppender(appender("global"));
    logger.registerCategoryAppender("sql", appender("sql-1"));
    logger.registerCategoryAppender("sql", appender("sql-2"));
    logger.registerCategoryAppender("net", appender("net"));

    StderrCapture capture;
    info(logger, "sql", "query");
    // Passed on to the process-wide logger, which has no appenders but
    // prints nothing for a record that another logger forwarded.
    EXPECT_EQ(capture.finish(), QByteArray());

    Deliveries got = deliveries();
    // Sorted so that the test does not depend on the order of the two sql appenders.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Deliveries{{"sql-1", "sql"}, {"sql-2", "sql"}}));
}

TEST_F(Routing, OneAppenderMayServeSeveralCategoriesAndTheGlobalList)
{
    Logger logger;
    // One appender object sits in three lists; each delivery is tagged with the category that
    // record carried, and a null QString when there was none.
    RecordingAppender *shared = appender("shared");
    logger.registerAppender(shared);
    logger.registerCategoryAppender("sql", shared);
    logger.registerCategoryAppender("net", shared);

    info(logger, "sql", "a");
    info(logger, "net", "b");
    info(logger, nullptr, "c");
    EXPECT_EQ(deliveries(), (Deliveries{{"shared", "sql"}, {"shared", "net"}, {"shared", QString()}}));
}

TEST_F(Routing, TheDefaultCategoryServesRecordsWithoutOne)
{
    Logger logger;
    // With "db" as the default, a record without a category is handled exactly like one written
    // with "db": it reaches the db appenders first, then the global ones, and never the sql
    // appender.
    logger.setDefaultCategory("db");
    logger.registerAppender(appender("global"));
    logger.registerCategoryAppender("db", appender("db"));
    logger.registerCategoryAppender("sql", appender("sql"));

    StderrCapture capture;
    info(logger, nullptr, "no category");
    info(logger, "db", "default category");
    EXPECT_EQ(capture.finish(), QByteArray());

    EXPECT_EQ(deliveries(), (Deliveries{{"db", "db"}, {"global", "db"},
                                        {"db", "db"}, {"global", "db"}}));
}

TEST_F(Routing, TheDefaultCategoryNeedsNoAppendersOfItsOwn)
{
    Logger logger;
    logger.setDefaultCategory("db");
    // Only a global appender: the default category needs no list of its own, so the record goes to
    // the global list without a warning.
    logger.registerAppender(appender("global"));

    StderrCapture capture;
    info(logger, "db", "x");
    EXPECT_EQ(capture.finish(), QByteArray());  // no category warning
    EXPECT_EQ(deliveries(), (Deliveries{{"global", "db"}}));
}

TEST_F(Routing, AnEmptyCategoryMatchesAnUnsetDefault)
{
    Logger logger;
    logger.registerAppender(appender("global"));

    StderrCapture capture;
    // An empty category equals the unset default, so it routes like a record without one; the
    // record still keeps the empty, non-null string it was given.
    info(logger, "", "x");
    EXPECT_EQ(capture.finish(), QByteArray());
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(recorder->records()[0].appender, "global");
    EXPECT_TRUE(recorder->records()[0].category.isEmpty());
    EXPECT_FALSE(recorder->records()[0].category.isNull());
}

TEST_F(Routing, AnUnservedCategoryWarnsEveryTimeBeforeItsFallbackLine)
{
    // The process-wide logger, with an appender only for "net".
    Logger *logger = Logger::processLogger();
    logger->registerCategoryAppender("net", appender("net"));

    StderrCapture capture;
    info(*logger, "sql", "first");
    info(*logger, "sql", "second");
    // The warning repeats for every record, not just the first, and each is followed by the
    // fallback line whose level field is padded to seven characters.
    EXPECT_EQ(capture.finish(),
              "No appenders associated with category sql\n"
              "[Info   ] <Worker::run> first\n"
              "No appenders associated with category sql\n"
              "[Info   ] <Worker::run> second\n");
    EXPECT_TRUE(deliveries().empty());
}

TEST_F(Routing, AFlaggedCategoryAlsoReachesTheGlobalAppenders)
{
    Logger *logger = Logger::processLogger();
    logger->registerAppender(appender("global"));
    logger->registerCategoryAppender("sql", appender("sql"));
    // Flags on the process-wide logger: a flagged category reaches the global appenders after its
    // own, even when it has none of its own, and then prints no warning; a false flag changes
    // nothing.
    logger->setCategoryFlag("sql", true);
    logger->setCategoryFlag("net", true);
    logger->setCategoryFlag("disk", false);

    StderrCapture capture;
    info(*logger, "sql", "served");
    info(*logger, "net", "unserved but flagged");
    info(*logger, "disk", "unserved, flag off");
    EXPECT_EQ(capture.finish(),
              "No appenders associated with category disk\n"
              "[Info   ] <Worker::run> unserved, flag off\n");
    EXPECT_EQ(deliveries(), (Deliveries{{"sql", "sql"}, {"global", "sql"}, {"global", "net"}}));
}

TEST_F(Routing, OnlyTheProcessWideLoggerConsultsTheFlags)
{
    Logger logger;
    logger.registerAppender(appender("global"));
    // The same flag on an ordinary logger has no effect: the categorised record still finds no
    // appender, so it warns and falls back, and the global appender gets nothing.
    logger.setCategoryFlag("sql", true);

    StderrCapture capture;
    info(logger, "sql", "x");
    EXPECT_EQ(capture.finish(),
              "No appenders associated with category sql\n"
              "[Info   ] <Worker::run> x\n");
    EXPECT_TRUE(deliveries().empty());
}

TEST_F(Routing, ACategorisedRecordIsForwardedToTheProcessWideLogger)
{
    // The process-wide global appender is never reached by the forwarded categorised record; only
    // its sql appender is.
    Logger::processLogger()->registerCategoryAppender("sql", appender("process-sql"));
    Logger::processLogger()->registerAppender(appender("process-global"));
    Logger logger;

    StderrCapture capture;
    info(logger, "sql", "x");
    // The first logger took it with none of its own appenders: it warns and
    // prints its own fallback line, whatever the process-wide one did.
    EXPECT_EQ(capture.finish(),
              "No appenders associated with category sql\n"
              "[Info   ] <Worker::run> x\n");
    EXPECT_EQ(deliveries(), (Deliveries{{"process-sql", "sql"}}));
}

// The process-wide logger gets the record as its call site wrote it.
TEST_F(Routing, AForwardedRecordKeepsEveryFieldOfItsCallSite)
{
    Logger::processLogger()->registerCategoryAppender("sql", appender("process-sql"));
    Logger logger;
    logger.registerCategoryAppender("sql", appender("own-sql"));
    // A fixed timestamp in the past, so the check shows the forwarded record keeps it instead of
    // being stamped again.
    const QDateTime written(QDate(2001, 2, 3), QTime(4, 5, 6, 7));

    // The own logger's appender receives the record first, which is why the forwarded copy is
    // records[1].
    logger.write(written, LogLevel::Error, "worker.cpp", 12, workerRun, "sql", "query failed");

    const std::vector<Record> records = recorder->records();
    ASSERT_EQ(records.size(), 2u);
    const Record &forwarded = records[1];
    EXPECT_EQ(forwarded.appender, "process-sql");
    EXPECT_EQ(forwarded.timestamp, written);
    EXPECT_EQ(forwarded.level, LogLevel::Error);
    EXPECT_EQ(forwarded.file, "worker.cpp");
    EXPECT_EQ(forwarded.line, 12);
    EXPECT_EQ(forwarded.function, workerRun);
    EXPECT_EQ(forwarded.category, "sql");
    EXPECT_EQ(forwarded.message, "query failed");
}

TEST_F(Routing, AForwardedDefaultCategoryArrivesAsACategory)
{
    Logger::processLogger()->registerCategoryAppender("db", appender("process-db"));
    Logger logger;
    logger.setDefaultCategory("db");
    // The record is written without a category, yet both loggers deliver it under "db": the
    // default is applied before forwarding.
    logger.registerCategoryAppender("db", appender("own-db"));

    StderrCapture capture;
    info(logger, nullptr, "x");
    EXPECT_EQ(capture.finish(), QByteArray());
    EXPECT_EQ(deliveries(), (Deliveries{{"own-db", "db"}, {"process-db", "db"}}));
}

TEST_F(Routing, RecordsWithoutCategoryStayWithTheirLogger)
{
    Logger::processLogger()->registerAppender(appender("process-global"));
    Logger logger;

    StderrCapture capture;
    info(logger, nullptr, "x");
    // The record is not forwarded, and the own logger has no appenders, so it prints only the
    // fallback line and no category warning.
    EXPECT_EQ(capture.finish(), "[Info   ] <Worker::run> x\n");
    EXPECT_TRUE(deliveries().empty());
}

TEST_F(Routing, AppendersTakeRecordsFromTheirMinimumLevelUp)
{
    Logger logger;
    RecordingAppender *warnings = appender("warnings");
    // An appender accepts every level until setMinimumLevel narrows it.
    EXPECT_EQ(warnings->minimumLevel(), LogLevel::Trace);
    warnings->setMinimumLevel(LogLevel::Warning);
    logger.registerAppender(warnings);

    StderrCapture capture;
    // Levels 0 to 5 run from Trace to Fatal, and each message is its level's name, so the
    // surviving messages name the levels that passed.
    for (int level = 0; level <= 5; ++level)
        logger.write(LogLevel(level), nullptr, 0, workerRun, nullptr, Logger::levelName(LogLevel(level)));
    // A dropped record still counts as taken: no fallback line.
    EXPECT_EQ(capture.finish(), QByteArray());
    EXPECT_EQ(recorder->messages(), (std::vector<QString>{"Warning", "Error", "Fatal"}));
}

TEST_F(Routing, EachAppenderIsDeletedOnceWithItsLogger)
{
    {
        Logger logger;
        RecordingAppender *shared = appender("shared");
        logger.registerAppender(shared);
        // The shared appender is registered four times across the lists, yet it counts as one
        // deletion; with the separate sql appender that makes 2.
        logger.registerAppender(shared);
        logger.registerCategoryAppender("sql", shared);
        logger.registerCategoryAppender("net", shared);
        logger.registerCategoryAppender("sql", appender("sql"));
    }
    EXPECT_EQ(recorder->deletedAppenders, 2);
}

TEST_F(Routing, TheProcessWideLoggerDeletesItsAppendersWhenItGoes)
{
    Logger::processLogger()->registerAppender(appender("global"));
    Logger::processLogger()->registerCategoryAppender("sql", appender("sql"));
    // Removing the process-wide logger deletes both of its appenders, global and category.
    deleteGlobalLogger();
    EXPECT_EQ(recorder->deletedAppenders, 2);
}

TEST(LevelNames, NameTheSixLevelsAndNothingElse)
{
    const char *names[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal"};
    for (int level = 0; level <= 5; ++level)
        EXPECT_EQ(Logger::levelName(LogLevel(level)), names[level]);
    // Values outside 0 to 5 have no name and give a null QString.
    EXPECT_TRUE(Logger::levelName(LogLevel(-1)).isNull());
    EXPECT_TRUE(Logger::levelName(LogLevel(6)).isNull());
}

// level is an int so that out-of-range values can be cast; function may be null; line is the
// expected stderr text without its newline.
struct FallbackCase
{
    int level;
    const char *function;
    const char *message;
    const char *line;
};

class FallbackLine : public LoggingTest, public testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackLine, HasTheLevelFieldTheNameAndTheMessage)
{
    const FallbackCase &c = GetParam();
    Logger logger;
    StderrCapture capture;
    // No appenders are registered, so every write ends on stderr as a fallback line.
    logger.write(LogLevel(c.level), "file.cpp", 7, c.function, nullptr, QString::fromUtf8(c.message));
    EXPECT_EQ(capture.finish(), QByteArray(c.line) + '\n');
}

// The level field is always seven characters: "Warning" fills it, and unnamed levels such as 9 or
// -1 leave seven blanks. A null function gives "<>", and the message is printed as given.
INSTANTIATE_TEST_SUITE_P(
    Lines, FallbackLine,
    testing::Values(
        FallbackCase{4, "void __cdecl Worker::run(void)", "database open failed",
                     "[Error  ] <Worker::run> database open failed"},
        FallbackCase{1, "void __cdecl Database::shutdown(void)", "end",
                     "[Debug  ] <Database::shutdown> end"},
        FallbackCase{3, nullptr, "x", "[Warning] <> x"},
        FallbackCase{9, "void __cdecl Worker::run(void)", "x", "[       ] <Worker::run> x"},
        FallbackCase{-1, "void f()", "", "[       ] <f> "},
        FallbackCase{0, "void f()", "t", "[Trace  ] <f> t"},
        FallbackCase{2, "void f()", "i", "[Info   ] <f> i"},
        FallbackCase{5, "void f()", "f", "[Fatal  ] <f> f"},
        // Placeholder-like text in the message stays as it is.
        FallbackCase{2, "void f()", "100%1 of %2 %3", "[Info   ] <f> 100%1 of %2 %3"},
        FallbackCase{2, "void f()", "two\nlines", "[Info   ] <f> two\nlines"}));

} // namespace
