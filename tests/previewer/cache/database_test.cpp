/*
 * Tests the cache database worker end to end. Each test points the global cacheFolder at a
 * temporary folder and starts a Database. It sends DatabaseJob values either through runJob or by
 * appending them straight to the worker's queue under its mutex, then stops the worker by invoking
 * the private shutdown slot by name. Results are judged three ways: the log records caught by a
 * RecordingAppender, the Worker::failing values the fixture collects, and the file as read
 * afterwards by a separate SqliteInspector connection. Shutdown comes before most file checks,
 * because the commits still waiting on the timer are written by the shutdown steps.
 */
#include "cache/database.h"
#include "engineglobals.h"
#include "appender.h"
#include "coreapplication.h"
#include "hangguard.h"
#include "logger.h"
#include "pngbytes.h"
#include "signature.h"
#include "sqliteinspector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// --- log records ----------------------------------------------------------

struct Record
{
    LogLevel level;
    QString function;  // shortened, as the fallback line shows it
    QString message;
    QByteArray file;

    // Compares level, function and message only, so the expected records built by debug() and
    // error(), whose file is empty, match the captured ones.
    bool operator==(const Record &other) const
    {
        return level == other.level && function == other.function && message == other.message;
    }
};

// gtest calls this to show a Record in failure messages, as its level name, the function in angle
// brackets and the quoted message.
void PrintTo(const Record &r, std::ostream *os)
{
    *os << Logger::levelName(r.level).toStdString() << " <" << r.function.toStdString() << "> \""
        << r.message.toStdString() << '"';
}

// An SQL error's text depends on the driver; tables name it by this.
const QString sqlError = QStringLiteral("QSqlError(...)");

// Shared between the test and the appender, which the logger may call from the worker's thread;
// every access goes through the mutex.
class Records
{
public:
    void add(Record record)
    {
        // Any message starting with "QSqlError(" becomes sqlError, whatever the driver's wording,
        // so the tables can expect a fixed text.
        if (record.message.startsWith(QLatin1String("QSqlError(")))
            record.message = sqlError;
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(std::move(record));
    }

    // Returns a copy taken under the lock, so callers can iterate it while the worker goes on
    // logging.
    std::vector<Record> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }

    // The records of one class, in order.
    std::vector<Record> of(const QString &className) const
    {
        // Keeps records whose shortened function starts with the class name and "::", so
        // "Worker::run" counts for "Worker" but "Database::shutdown" does not.
        std::vector<Record> selected;
        for (const Record &record : all())
            if (record.function.startsWith(className + "::"))
                selected.push_back(record);
        return selected;
    }

    // The position of the first record with exactly this message, or -1 if there is none; used to
    // compare the order of records from different classes.
    int indexOf(const QString &message) const
    {
        const std::vector<Record> records = all();
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].message == message)
                return int(i);
        return -1;
    }

private:
    mutable std::mutex mutex;
    std::vector<Record> list;
};

// Registered with the process-wide logger, it turns each log call into a Record held in the shared
// Records.
class RecordingAppender : public Appender
{
public:
    explicit RecordingAppender(std::shared_ptr<Records> records) : records(std::move(records)) {}

protected:
    void append(const QDateTime &, LogLevel level, const char *file, int, const char *function,
                const QString &, const QString &message) override
    {
        // The function is shortened by signatureName into the form the expected records use; the
        // file is kept for the check that every record comes from cache/database.cpp.
        records->add({level, signatureName(function), message, QByteArray(file)});
    }

private:
    std::shared_ptr<Records> records;
};

// The file stays empty in these expected records because operator== ignores it.
Record debug(const char *function, const char *message) { return {LogLevel::Debug, function, message, {}}; }
Record error(const char *function, const QString &message) { return {LogLevel::Error, function, message, {}}; }

// --- jobs and images ------------------------------------------------------

QImage filled(QRgb colour)
{
    // Every test image is 80 by 45 ARGB32 in one colour, so a whole image can be compared with
    // filled(colour).
    QImage image(80, 45, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

DatabaseJob storeJob(const QString &key, QRgb colour)
{
    DatabaseJob job;
    job.type = DatabaseJob::Store;
    job.hash = key;
    job.image = filled(colour);
    return job;
}

const QRgb red = qRgb(255, 0, 0);
const QRgb blue = qRgb(0, 0, 255);
// A colour no job stores: if a fetch's image still shows it afterwards, the job never replaced the
// image.
const QRgb untouched = qRgb(1, 2, 3);

DatabaseJob fetchJob(const QString &key)
{
    DatabaseJob job;
    job.type = DatabaseJob::Fetch;
    job.hash = key;
    job.image = filled(untouched);  // replaced by what the fetch finds
    job.result = true;              // a fetch leaves it as it was
    return job;
}

DatabaseJob otherJob(const QString &key)
{
    DatabaseJob job = fetchJob(key);
    // Type 2 is neither Store nor Fetch; the tables expect it to run no statement and leave image
    // and result as fetchJob set them, while the trim still runs.
    job.type = 2;
    return job;
}

// An accessed time far in the past, so a job that touches the row visibly changes it.
const QString longAgo = QStringLiteral("2001-01-01 00:00:00");

QString rowWith(const QString &key, const QString &imageLiteral)
{
    // The values go in the column order hash, accessed, image; imageLiteral is raw SQL such as
    // NULL or a blob literal.
    return QStringLiteral("INSERT INTO thumbnails VALUES ('%1', '%2', %3);").arg(key, longAgo, imageLiteral);
}

QString pngLiteral(QRgb colour)
{
    // The PNG of a filled image, written as an SQLite hex blob literal x'…'.
    return "x'" + QString::fromLatin1(pngBytes(filled(colour)).toHex()) + "'";
}

// Polls until the condition holds; false when it never did within the time,
// which only stops a hang.
bool eventually(const std::function<bool()> &condition, int seconds = 120)
{
    // Checks every 10 ms; the deadline only stops a test that would otherwise hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

void shutdown(Database &database)
{
    // shutdown is a private slot, so it is reached by name; DirectConnection runs it on this
    // thread and returns only when it has finished.
    ASSERT_TRUE(QMetaObject::invokeMethod(&database, "shutdown", Qt::DirectConnection));
}

// --- fixture --------------------------------------------------------------

// A worker on db.sqlite3 in a temporary cache folder, its log records
// captured by an appender of the process-wide logger.
class DatabaseWorker : public testing::Test
{
protected:
    void SetUp() override
    {
        // cacheFolder is reset for each test; tests that need another path overwrite it before
        // start().
        ensureCoreApplication();
        cacheFolder = base.filePath("Cache");
        // The appender holds its own shared pointer to records, so the records outlive the fixture
        // that registered them.
        Logger::processLogger()->registerAppender(new RecordingAppender(records));
    }

    QString file() const { return base.filePath("Cache/db.sqlite3"); }

    // A file made by other means before the worker starts.
    void prepareFile(const QStringList &statements)
    {
        // The folder is made first so the inspector can create the file there before any worker
        // runs.
        QDir().mkpath(base.filePath("Cache"));
        SqliteInspector(file()).run(statements);
    }

    void start(const WorkerSettings &settings = {})
    {
        // The signal is connected to a functor with no context object, so the lambda runs on
        // whichever thread emits; signalMutex guards the vector for that reason.
        database = std::make_unique<Database>(settings);
        QObject::connect(&database->worker, &Worker::failing, [this](bool failing) {
            std::lock_guard<std::mutex> lock(signalMutex);
            failingSignals.push_back(failing);
        });
    }

    std::vector<bool> failingSent()
    {
        std::lock_guard<std::mutex> lock(signalMutex);
        return failingSignals;
    }

    // True while the worker has not yet taken the job from its queue.
    bool queued(DatabaseJob *job)
    {
        QMutexLocker locker(&database->worker.mutex);
        return database->worker.jobs.contains(job);
    }

    // Appends without waiting, as a requester of the bare protocol does.
    void append(const std::vector<DatabaseJob *> &jobs)
    {
        // Mirrors a requester's half of the protocol: lock, append, wake the worker. It does not
        // wait for done, so tests can leave jobs in the queue.
        QMutexLocker locker(&database->worker.mutex);
        for (DatabaseJob *job : jobs)
            database->worker.jobs.append(job);
        database->worker.jobAdded.wakeAll();
    }

    bool quitRequested()
    {
        QMutexLocker locker(&database->worker.mutex);
        return database->worker.quitRequested;
    }

    // Shuts down on a thread of its own while the worker waits for the
    // write lock the inspector holds, then lets the worker go on.
    void shutdownWhileLocked(SqliteInspector &holder)
    {
        // shutdown blocks until the worker ends, which cannot happen while the lock is held, so it
        // runs on a thread of its own.
        std::thread shutter([this] { shutdown(*database); });
        // Releasing only after quitRequested is set makes sure the worker has been told to quit
        // before it can go on; releasing earlier would let it serve jobs first.
        ASSERT_TRUE(eventually([this] { return quitRequested(); }));
        holder.release();
        shutter.join();
    }

    QTemporaryDir base;
    std::shared_ptr<Records> records = std::make_shared<Records>();
    std::unique_ptr<Database> database;
    std::mutex signalMutex;
    std::vector<bool> failingSignals;
};

// --- opening and schema ---------------------------------------------------

struct OpeningCase
{
    const char *name;
    // The records expected before the closing "database closed " record, which the test appends
    // itself.
    QStringList before;  // statements that make the file; empty: no file
    std::vector<Record> records;
    QList<QVariant> versionsAfter;
};

// gtest prints a failing case's parameter through this, so the case shows up by name.
std::ostream &operator<<(std::ostream &os, const OpeningCase &c) { return os << c.name; }

class DatabaseWorkerOpening : public DatabaseWorker, public testing::WithParamInterface<OpeningCase> {};

TEST_P(DatabaseWorkerOpening, ChecksTheSchemaAndLogsTheVersion)
{
    const OpeningCase &c = GetParam();
    if (!c.before.isEmpty())
        prepareFile(c.before);
    cacheFolder = base.filePath("Cache");

    start();
    EXPECT_TRUE(database->databaseOpened());
    shutdown(*database);

    // Every case ends with the worker's "database closed " record, so it is added here once rather
    // than in each row.
    std::vector<Record> expected = c.records;
    expected.push_back(debug("Worker::run", "database closed "));
    EXPECT_EQ(records->of("Worker"), expected);
    SqliteInspector after(file());
    EXPECT_EQ(after.column("SELECT version FROM version"), c.versionsAfter);
}

// Cases cover no file, files at versions 0, 1 and 2, and broken version tables. For
// version_table_without_rows, the log reports version 1 while the table stays empty. The lambda
// turns each case's name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Files, DatabaseWorkerOpening,
    testing::Values(
        OpeningCase{"fresh_folder", {}, {debug("Worker::run", "Database version is 1 ")}, {1}},
        OpeningCase{"version_one", schemaAtVersion(1), {debug("Worker::run", "Database version is 1 ")}, {1}},
        OpeningCase{"version_two", schemaAtVersion(2), {debug("Worker::run", "Database version is 2 ")}, {2}},
        OpeningCase{"version_zero_with_thumbnails", schemaAtVersion(0),
                    {error("Worker::upgradeVersion1", "Failed to create thumbnails table. "),
                     debug("Worker::run", "Database version is 0 ")},
                    {0}},
        OpeningCase{"version_table_without_rows",
                    {"CREATE TABLE version (version INTEGER);"},
                    {debug("Worker::run", "Database version is 1 ")},
                    {}},
        // The upgrade makes the table, but the version column is missing.
        OpeningCase{"unreadable_version",
                    {"CREATE TABLE version (number INTEGER);"},
                    {error("Worker::run", "Failed to get version. "),
                     error("Worker::upgradeVersion1", sqlError),
                     debug("Worker::run", "Database version is 0 ")},
                    {"unreadable"}}),
    [](const testing::TestParamInfo<OpeningCase> &info) { return std::string(info.param.name); });

TEST_F(DatabaseWorker, FreshFolderIsMadeWithBothTables)
{
    // The worker has to create every missing folder on the way to a/b/Cache, not only the last
    // one.
    cacheFolder = base.filePath("a/b/Cache");
    start();
    shutdown(*database);

    SqliteInspector after(base.filePath("a/b/Cache/db.sqlite3"));
    EXPECT_TRUE(after.hasTable("version"));
    EXPECT_TRUE(after.hasTable("thumbnails"));
    EXPECT_EQ(after.column("SELECT count(*) FROM thumbnails"), QList<QVariant>{0});
}

TEST_F(DatabaseWorker, DatabaseThatDoesNotOpenServesNothing)
{
    // A plain file called "blocked" stands where a folder is needed, so blocked/Cache cannot be
    // made and the open fails.
    QFile blocker(base.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    cacheFolder = base.filePath("blocked/Cache");

    start();
    EXPECT_FALSE(database->databaseOpened());
    DatabaseJob refused = storeJob("key", qRgb(255, 0, 0));
    // When the database did not open, runJob refuses at once and never queues the job.
    EXPECT_FALSE(database->runJob(&refused));
    EXPECT_FALSE(queued(&refused));
    DatabaseJob queuedJob = storeJob("key", qRgb(255, 0, 0));
    // A job appended through the bare protocol must still not be served.
    append({&queuedJob});
    // The worker's thread takes a call from its event loop only once the
    // worker's run is over, or between jobs if it went on serving.
    mustFinishWithin(120, "a call on the worker's thread", [this] {
        // The blocking call to an empty lambda returns only once the worker's thread runs its
        // event loop, which shows the worker is no longer in its serving loop.
        QMetaObject::invokeMethod(&database->worker, [] {}, Qt::BlockingQueuedConnection);
    });
    shutdown(*database);

    EXPECT_FALSE(queuedJob.done);
    EXPECT_EQ(records->of("Worker"), std::vector<Record>{error("Worker::run", "database open failed ")});
}

// --- jobs -----------------------------------------------------------------

struct JobCase
{
    const char *name;
    QStringList before;  // after the schema of version 1
    DatabaseJob job;
    bool result;
    std::optional<QRgb> image;         // the colour of the job's image afterwards; nothing: null
    std::vector<bool> failing;         // what Worker::failing carried
    std::vector<Record> errors;        // the Error records of the job
    QList<QVariant> rowsAfter;         // "key" row: its accessed is recent, or longAgo
    QRgb storedColour;                 // the "key" row's image afterwards, when it is a PNG
};

std::ostream &operator<<(std::ostream &os, const JobCase &c) { return os << c.name; }

// Triggers make SQLite fail every insert, or every update, so a store or a fetch's touch of the
// accessed time fails inside the worker.
const QString refuseInserts =
    "CREATE TRIGGER refuse BEFORE INSERT ON thumbnails BEGIN SELECT RAISE(FAIL, 'refused'); END;";
const QString refuseUpdates =
    "CREATE TRIGGER refuse BEFORE UPDATE ON thumbnails BEGIN SELECT RAISE(FAIL, 'refused'); END;";
// Stands for any accessed time other than longAgo, because the real time of a touch cannot be
// predicted.
const QString recent = QStringLiteral("recent");

class DatabaseWorkerJob : public DatabaseWorker, public testing::WithParamInterface<JobCase> {};

TEST_P(DatabaseWorkerJob, ServesOneJob)
{
    const JobCase &c = GetParam();
    prepareFile(schemaAtVersion(1) + c.before);
    start();
    // A copy, since runJob writes into the job and GetParam gives a const reference.
    DatabaseJob job = c.job;

    ASSERT_TRUE(database->runJob(&job));

    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.result, c.result);
    // The fetched image is decoded from PNG and may come in another format, so it is converted
    // before comparing.
    if (c.image)
        EXPECT_EQ(job.image.convertToFormat(QImage::Format_ARGB32), filled(*c.image));
    else
        EXPECT_TRUE(job.image.isNull());
    EXPECT_EQ(failingSent(), c.failing);
    // lastWriteFailed must match the last failing value sent, and be false when nothing was sent.
    EXPECT_EQ(database->lastWriteFailed(), !c.failing.empty() && c.failing.back());
    shutdown(*database);

    std::vector<Record> errors;
    // Only Error records are compared; the Debug records of opening and closing are not part of
    // the cases.
    for (const Record &record : records->of("Worker"))
        if (record.level == LogLevel::Error)
            errors.push_back(record);
    EXPECT_EQ(errors, c.errors);
    SqliteInspector after(file());
    QList<QVariant> rows;
    // Each accessed value for "key" becomes longAgo or recent; an empty list means no such row.
    for (const QVariant &accessed : after.column("SELECT accessed FROM thumbnails WHERE hash = 'key'"))
        rows << (accessed.toString() == longAgo ? longAgo : recent);
    EXPECT_EQ(rows, c.rowsAfter);
    const QImage stored = QImage::fromData(after.value("SELECT image FROM thumbnails WHERE hash = 'key'")
                                               .toByteArray(), "PNG");
    // The colour is checked only when the blob decodes as PNG; a NULL or non-PNG image gives a
    // null QImage, and the check is skipped.
    if (!stored.isNull()) {
        EXPECT_EQ(stored.pixel(0, 0), c.storedColour);
    }
}

// fetch_missing_key expects no failing value, since nothing is written.
// fetch_bytes_that_are_not_png still touches the row and sends false. type_two leaves the row at
// longAgo.
INSTANTIATE_TEST_SUITE_P(
    Jobs, DatabaseWorkerJob,
    testing::Values(
        JobCase{"store_new_key", {}, storeJob("key", blue), true, blue, {false}, {}, {recent}, blue},
        JobCase{"store_over_existing_key", {rowWith("key", pngLiteral(qRgb(0, 255, 0)))}, storeJob("key", blue),
                true, blue, {false}, {}, {recent}, blue},
        JobCase{"store_refused", {refuseInserts}, storeJob("key", blue), false, blue, {true},
                {error("Worker::doJob", sqlError)}, {}, 0},
        JobCase{"fetch_present_key", {rowWith("key", pngLiteral(red))}, fetchJob("key"), true, red, {false}, {},
                {recent}, red},
        JobCase{"fetch_missing_key", {rowWith("other", "NULL")}, fetchJob("key"), true, std::nullopt, {}, {},
                {}, 0},
        JobCase{"fetch_bytes_that_are_not_png", {rowWith("key", "x'00010203'")}, fetchJob("key"), true,
                std::nullopt, {false}, {}, {recent}, 0},
        JobCase{"fetch_whose_touch_is_refused", {rowWith("key", pngLiteral(red)), refuseUpdates}, fetchJob("key"),
                true, red, {true}, {error("Worker::doJob", sqlError)}, {longAgo}, red},
        JobCase{"type_two_runs_no_statement", {rowWith("key", pngLiteral(red))}, otherJob("key"), true,
                untouched, {}, {}, {longAgo}, red}),
    [](const testing::TestParamInfo<JobCase> &info) { return std::string(info.param.name); });

// --- the trim -------------------------------------------------------------

struct TrimCase
{
    const char *name;
    int rowsBefore;  // "row 0" is the oldest
    DatabaseJob job;
    int rowsAfter;
    QStringList gone;
};

std::ostream &operator<<(std::ostream &os, const TrimCase &c) { return os << c.name; }

QString rowsAccessedOneSecondApart(int count)
{
    // The recursive CTE counts from 0 to count - 1, giving rows "row i" accessed i seconds after
    // 2001-01-01 with a NULL image. For count 3, that is rows 0, 1 and 2 at 00:00:00, 00:00:01 and
    // 00:00:02.
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                          "INSERT INTO thumbnails SELECT 'row ' || i, "
                          "datetime('2001-01-01', '+' || i || ' seconds'), NULL FROM n;")
        .arg(count - 1);
}

class DatabaseWorkerTrim : public DatabaseWorker, public testing::WithParamInterface<TrimCase> {};

TEST_P(DatabaseWorkerTrim, KeepsTheTenThousandMostRecentlyUsedRows)
{
    const TrimCase &c = GetParam();
    // Appends the row statement to the list returned by schemaAtVersion(1), so the rows go in
    // after the schema.
    prepareFile(schemaAtVersion(1) << rowsAccessedOneSecondApart(c.rowsBefore));
    start();
    DatabaseJob job = c.job;
    ASSERT_TRUE(database->runJob(&job));
    shutdown(*database);

    SqliteInspector after(file());
    EXPECT_EQ(after.value("SELECT count(*) FROM thumbnails").toInt(), c.rowsAfter);
    // Only the three oldest rows are checked by name; the count covers the rest.
    for (const QString &key : {QStringLiteral("row 0"), QStringLiteral("row 1"), QStringLiteral("row 2")})
        EXPECT_EQ(after.value("SELECT count(*) FROM thumbnails WHERE hash = '" + key + "'").toInt(),
                  c.gone.contains(key) ? 0 : 1)
            << key.toStdString();
}

// A new key makes 10001 rows, so row 0 goes. A store over row 5 keeps the count, and nothing goes.
// With 10001 rows, fetching row 0 makes it newest, so row 1 goes. Type 2 touches nothing, so of
// 10002 rows the two oldest go.
INSTANTIATE_TEST_SUITE_P(
    Jobs, DatabaseWorkerTrim,
    testing::Values(TrimCase{"store_of_a_new_key", 10000, storeJob("new", qRgb(0, 0, 255)), 10000, {"row 0"}},
                    TrimCase{"store_over_a_stored_key", 10000, storeJob("row 5", qRgb(0, 0, 255)), 10000, {}},
                    // The touched oldest row becomes the newest.
                    TrimCase{"fetch_of_the_oldest_row", 10001, fetchJob("row 0"), 10000, {"row 1"}},
                    TrimCase{"job_of_another_type", 10002, otherJob("row 0"), 10000, {"row 0", "row 1"}}),
    [](const testing::TestParamInfo<TrimCase> &info) { return std::string(info.param.name); });

// --- the commit timer -----------------------------------------------------

// A commit becomes visible to another connection no sooner than the interval
// after the job that last started the timer began: bounds of that kind hold
// however slow the machine is, where a look at a moment in between would not.

QList<QVariant> visibleKeys(SqliteInspector &other)
{
    // Read through a second connection, which sees only what the worker has committed.
    return other.column("SELECT hash FROM thumbnails ORDER BY hash");
}

class DatabaseWorkerCommit : public DatabaseWorker, public testing::WithParamInterface<int> {};

// The second job comes 3/5 of the interval after the first: inside the
// first job's window, and late enough that a window begun by the first job
// alone would close before the second one's.
TEST_P(DatabaseWorkerCommit, TwoJobsInsideOneWindowShareOneCommit)
{
    const int interval = GetParam();
    // Only a second job served before the first window could close shows
    // the sharing; a machine too busy to serve it in time tries again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A fresh folder for each attempt, so rows from an abandoned attempt cannot show up in the
        // next one.
        cacheFolder = base.filePath(QStringLiteral("attempt %1/Cache").arg(attempt));
        start({interval, 1000, true});
        // Opened before the first job, so polling can start as soon as the jobs have run.
        SqliteInspector other(cacheFolder + "/db.sqlite3");
        QElapsedTimer clock;
        clock.start();

        DatabaseJob first = storeJob("first", red);
        ASSERT_TRUE(database->runJob(&first));
        // The sleep makes up the rest of 3/5 of the interval. For 1500 ms, the target is 900 ms;
        // if the first job took 100 ms, the test sleeps 800.
        const qint64 gap = interval * 3 / 5 - clock.elapsed();
        if (gap > 0)
            QThread::msleep(ulong(gap));
        const qint64 secondBegan = clock.elapsed();
        DatabaseJob second = storeJob("second", red);
        ASSERT_TRUE(database->runJob(&second));
        // If the second job ended after a whole interval, the first window may already have closed
        // on its own, so the attempt proves nothing and is thrown away.
        if (clock.elapsed() >= interval) {
            shutdown(*database);
            continue;
        }

        QList<QVariant> seen;
        // Polls until any key is visible, keeping what it saw in seen.
        ASSERT_TRUE(eventually([&] { return !(seen = visibleKeys(other)).isEmpty(); }));
        const qint64 committed = clock.elapsed();
        EXPECT_EQ(seen, QList<QVariant>({"first", "second"}));  // never the first alone
        // The second job started the window again.
        EXPECT_GE(committed - secondBegan, interval);
        return;
    }
    GTEST_SKIP() << "the machine never served the second job within " << interval << " ms of the first";
}

INSTANTIATE_TEST_SUITE_P(Intervals, DatabaseWorkerCommit, testing::Values(1500, 5000));

TEST_F(DatabaseWorker, TwoJobsInTwoWindowsUseTwoTransactions)
{
    constexpr int interval = 600;
    // 600 ms keeps the two windows short, because the second job begins only after the first
    // commit is seen.
    start({interval, 1000, true});
    SqliteInspector other(file());
    QElapsedTimer clock;
    clock.start();

    DatabaseJob first = storeJob("first", red);
    ASSERT_TRUE(database->runJob(&first));
    // Waiting until the first key alone is visible makes sure the first transaction closed before
    // the second job begins.
    ASSERT_TRUE(eventually([&] { return visibleKeys(other) == QList<QVariant>{"first"}; }));
    EXPECT_GE(clock.elapsed(), interval);  // committed by its timer

    const qint64 secondBegan = clock.elapsed();
    DatabaseJob second = storeJob("second", red);
    ASSERT_TRUE(database->runJob(&second));
    ASSERT_TRUE(eventually([&] { return visibleKeys(other) == QList<QVariant>({"first", "second"}); }));
    // The second job began a transaction of its own, with a window of its own.
    EXPECT_GE(clock.elapsed() - secondBegan, interval);
}

// --- shutting down ---------------------------------------------------------

TEST_F(DatabaseWorker, ShutdownWritesItsRecordsInOrderAndCommitsWhatIsDue)
{
    start();
    DatabaseJob job = storeJob("key", qRgb(255, 0, 0));
    ASSERT_TRUE(database->runJob(&job));
    // While the worker runs, the global databaseInstance points at this Database.
    EXPECT_EQ(databaseInstance.load(), database.get());
    shutdown(*database);

    // After shutdown, shutdownBegun is set and databaseInstance is cleared.
    EXPECT_TRUE(shutdownBegun);
    EXPECT_EQ(databaseInstance.load(), nullptr);
    EXPECT_EQ(records->of("Database"),
              std::vector<Record>({debug("Database::shutdown", "tell worker to quit "),
                                   debug("Database::shutdown", "quit thread "),
                                   debug("Database::shutdown", "wait for thread "),
                                   debug("Database::shutdown", "end ")}));
    // The worker closes the database before Database::shutdown logs its last step.
    EXPECT_LT(records->indexOf("database closed "), records->indexOf("end "));
    // Every record captured in this test must come from cache/database.cpp, with no other source
    // logging during it.
    for (const Record &record : records->all())
        EXPECT_TRUE(record.file.endsWith("cache/database.cpp")) << record.file.constData();
    // The commit was due in five seconds; the end steps made it.
    EXPECT_EQ(SqliteInspector(file()).column("SELECT hash FROM thumbnails"), QList<QVariant>{"key"});
}

TEST_F(DatabaseWorker, QuitDuringTheSchemaCheckServesNoJob)
{
    // The worker's schema check waits for the write lock that another connection holds.
    prepareFile({"PRAGMA journal_mode=WAL;", "CREATE TABLE version (version INTEGER);",
                 "INSERT INTO version VALUES (0);"});
    // The file is in WAL mode, and the inspector's write lock makes the worker's schema check
    // wait.
    SqliteInspector holder(file());
    holder.holdWriteLock();
    start();
    DatabaseJob job = storeJob("key", qRgb(255, 0, 0));
    append({&job});

    // The expected records show the upgrade to version 1 still completing after quit was asked
    // for, while the queued job is never served.
    shutdownWhileLocked(holder);

    EXPECT_FALSE(job.done);
    EXPECT_TRUE(queued(&job));
    EXPECT_EQ(records->of("Worker"), std::vector<Record>({debug("Worker::run", "Database version is 1 "),
                                                          debug("Worker::run", "database closed ")}));
    EXPECT_LT(records->indexOf("tell worker to quit "), records->indexOf("Database version is 1 "));
    EXPECT_EQ(SqliteInspector(file()).column("SELECT version FROM version"), QList<QVariant>{1});
}

TEST_F(DatabaseWorker, TrimOnAFileWithoutThumbnailsLogsItsError)
{
    // A version 2 file with no thumbnails table: the job itself runs no statement, but the trim
    // that follows it fails and logs an SQL error.
    prepareFile({"CREATE TABLE version (version INTEGER);", "INSERT INTO version VALUES (2);"});
    start();
    DatabaseJob job = otherJob("key");
    ASSERT_TRUE(database->runJob(&job));
    EXPECT_TRUE(job.done);
    shutdown(*database);

    EXPECT_EQ(records->of("Worker"), std::vector<Record>({debug("Worker::run", "Database version is 2 "),
                                                          error("Worker::deleteOldThumbnails", sqlError),
                                                          debug("Worker::run", "database closed ")}));
}

TEST_F(DatabaseWorker, ShutdownFinishesTheJobBeingServedAndLeavesTheRestQueued)
{
    prepareFile(schemaAtVersion(1));
    // A 200 ms interval makes the warm-up job's commit come soon, so the write lock below can be
    // taken after it.
    start({200, 1000, true});
    // Once a job was served the worker's start-up is over; the lock waits
    // for that job's commit.
    DatabaseJob warmUp = otherJob("key");
    ASSERT_TRUE(database->runJob(&warmUp));
    SqliteInspector holder(file());
    holder.holdWriteLock();
    DatabaseJob first = storeJob("first", qRgb(255, 0, 0));
    DatabaseJob second = storeJob("second", qRgb(255, 0, 0));
    DatabaseJob third = storeJob("third", qRgb(255, 0, 0));
    // Three jobs are appended at once; the worker can take only the first before the lock stops
    // it.
    append({&first, &second, &third});
    // The worker has taken the first job and waits for the lock.
    ASSERT_TRUE(eventually([&] { return !queued(&first); }));

    shutdownWhileLocked(holder);

    // The job being served when quit came is finished and committed; the two still queued stay
    // untouched.
    EXPECT_TRUE(first.done);
    EXPECT_TRUE(first.result);
    EXPECT_FALSE(second.done);
    EXPECT_FALSE(third.done);
    EXPECT_TRUE(queued(&second));
    EXPECT_TRUE(queued(&third));
    EXPECT_EQ(SqliteInspector(file()).column("SELECT hash FROM thumbnails"), QList<QVariant>{"first"});
}

TEST_F(DatabaseWorker, RequesterIsRefusedOnceShutdownBegan)
{
    start();
    // After shutdown, runJob refuses the job without queueing it or marking it done.
    shutdown(*database);
    DatabaseJob job = storeJob("key", qRgb(255, 0, 0));
    EXPECT_FALSE(database->runJob(&job));
    EXPECT_FALSE(job.done);
    EXPECT_FALSE(queued(&job));
}

TEST_F(DatabaseWorker, DestructorShutsDownWhenNobodyDid)
{
    start();
    DatabaseJob job = storeJob("key", qRgb(255, 0, 0));
    ASSERT_TRUE(database->runJob(&job));
    // Destroying the Database without a shutdown call must still run the shutdown steps and commit
    // the stored row.
    database.reset();

    EXPECT_EQ(databaseInstance.load(), nullptr);
    ASSERT_FALSE(records->all().empty());
    EXPECT_EQ(records->all().back(), debug("Database::shutdown", "end "));
    EXPECT_EQ(SqliteInspector(file()).column("SELECT hash FROM thumbnails"), QList<QVariant>{"key"});
}

// --- a requester on another thread ----------------------------------------

TEST_F(DatabaseWorker, RequesterOnAnotherThreadHasEveryJobServed)
{
    constexpr int pairs = 500;
    start();
    int served = 0, fetchedRight = 0;
    // 500 store and fetch pairs, each fetch read back right after its store; mustFinishWithin
    // fails the test instead of letting it hang.
    mustFinishWithin(120, "a thousand jobs", [&] {
        for (int i = 0; i < pairs; ++i) {
            const QString key = QStringLiteral("key %1").arg(i);
            // Each key gets a different colour while i stays below 500; for i = 300 that is (44,
            // 1, 7).
            const QRgb colour = qRgb(i % 256, i / 256, 7);
            DatabaseJob store = storeJob(key, colour);
            DatabaseJob fetch = fetchJob(key);
            served += database->runJob(&store) && store.done && store.result;
            served += database->runJob(&fetch) && fetch.done;
            fetchedRight += fetch.image.pixel(5, 5) == colour;
        }
    });
    EXPECT_EQ(served, 2 * pairs);
    EXPECT_EQ(fetchedRight, pairs);
    EXPECT_TRUE(database->databaseOpened());
    EXPECT_FALSE(database->lastWriteFailed());
    // One false for every job, fetches included, because each fetch touches its row's accessed
    // time.
    EXPECT_EQ(failingSent(), std::vector<bool>(2 * pairs, false));
    shutdown(*database);

    EXPECT_EQ(SqliteInspector(file()).value("SELECT count(*) FROM thumbnails").toInt(), pairs);
}

// --- meta-objects ---------------------------------------------------------

QStringList ownMethods(const QMetaObject &meta)
{
    QStringList methods;
    // Starting at methodOffset skips the methods inherited from QObject. Any method that is not a
    // signal is called "slot", and any access other than public is called "private".
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        methods << QStringLiteral("%1 %2 %3")
                       .arg(method.methodType() == QMetaMethod::Signal ? "signal" : "slot")
                       .arg(method.access() == QMetaMethod::Public ? "public" : "private")
                       .arg(QString::fromLatin1(method.methodSignature()));
    }
    return methods;
}

TEST(DatabaseMetaObjects, DeclareTheirSignalsAndSlotsInOrder)
{
    EXPECT_EQ(ownMethods(Worker::staticMetaObject),
              QStringList({"signal public opened(bool)", "signal public failing(bool)", "slot public run()",
                           "slot private commitTransaction()"}));
    EXPECT_EQ(ownMethods(Database::staticMetaObject),
              QStringList({"signal public start()", "slot private shutdown()", "slot private onOpened(bool)",
                           "slot private onFailing(bool)"}));
    // Each count equal to its offset means the class declares no properties, enums or class info
    // of its own.
    for (const QMetaObject *meta : {&Worker::staticMetaObject, &Database::staticMetaObject}) {
        EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());
        EXPECT_EQ(meta->enumeratorCount(), meta->enumeratorOffset());
        EXPECT_EQ(meta->classInfoCount(), meta->classInfoOffset());
    }
}

} // namespace
