// The worker on a cache file still in the rollback journal, made by an
// earlier build or another SQLite client, while another connection reads it.

#include "cache/database.h"
#include "appender.h"
#include "coreapplication.h"
#include "engineglobals.h"
#include "hangguard.h"
#include "logger.h"
#include "signature.h"
#include "sqliteinspector.h"

#include <QDir>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Record
{
    LogLevel level;
    QString function;  // shortened, as the fallback line shows it
    QString message;

    bool operator==(const Record &other) const
    {
        return level == other.level && function == other.function && message == other.message;
    }
};

void PrintTo(const Record &r, std::ostream *os)
{
    *os << Logger::levelName(r.level).toStdString() << " <" << r.function.toStdString() << "> \""
        << r.message.toStdString() << '"';
}

// The worker's records, in order.
class WorkerRecords : public Appender
{
public:
    std::vector<Record> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

protected:
    void append(const QDateTime &, LogLevel level, const char *, int, const char *function, const QString &,
                const QString &message) override
    {
        const QString name = signatureName(function);
        if (!name.startsWith(QLatin1String("Worker::")))
            return;
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({level, name, message});
    }

private:
    std::mutex mutex;
    std::vector<Record> records;
};

Record debug(const char *message) { return {LogLevel::Debug, "Worker::run", message}; }

bool hasTrimIndex(const QString &file)
{
    return SqliteInspector(file).value("SELECT count(*) FROM sqlite_master WHERE name = 'thumbnails_accessed'")
               .toInt() == 1;
}

void shutdown(Database &database)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&database, "shutdown", Qt::DirectConnection));
}

// A busy time-out that no test outlasts: a step that waited for the reader
// would hang until the hang guard ends the program.
constexpr int waitForever = 24 * 60 * 60 * 1000;

class DatabaseWorkerOnABusyFile : public testing::Test
{
protected:
    void SetUp() override
    {
        ensureCoreApplication();
        cacheFolder = base.filePath("Cache");
        QDir().mkpath(cacheFolder);
        Logger::processLogger()->registerAppender(records);
    }

    QString file() const { return base.filePath("Cache/db.sqlite3"); }

    // The worker of an earlier Database leaves the default connection behind.
    std::unique_ptr<Database> start(int busyTimeout)
    {
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
        WorkerSettings settings;
        settings.busyTimeout = busyTimeout;
        return std::make_unique<Database>(settings);
    }

    QTemporaryDir base;
    WorkerRecords *records = new WorkerRecords;  // owned by the logger
};

TEST_F(DatabaseWorkerOnABusyFile, ServesWithoutWaitingAndLeavesTheUpkeepToALaterOpening)
{
    SqliteInspector(file()).run(schemaAtVersion(1));
    ASSERT_EQ(SqliteInspector(file()).journalMode(), "delete");
    SqliteInspector reader(file());
    reader.holdReadLock();
    const std::unique_ptr<Database> database = start(waitForever);
    ASSERT_TRUE(database->databaseOpened());

    DatabaseJob store;
    store.type = DatabaseJob::Store;
    store.hash = "key";
    store.image = QImage(80, 45, QImage::Format_ARGB32);
    store.image.fill(Qt::red);
    mustFinishWithin(300, "the worker's opening and first job beside a reader", [&] {
        EXPECT_TRUE(database->runJob(&store));
    });
    EXPECT_TRUE(store.result);
    // The store's commit waits for the reader, as every write does.
    reader.release();
    shutdown(*database);

    EXPECT_EQ(records->all(), std::vector<Record>({debug("Database version is 1 "), debug("database closed ")}));
    EXPECT_EQ(SqliteInspector(file()).journalMode(), "delete");
    EXPECT_FALSE(hasTrimIndex(file()));
    EXPECT_EQ(SqliteInspector(file()).column("SELECT hash FROM thumbnails"), QList<QVariant>{"key"});

    // The reader is gone: the next opening does what this one left.
    const std::unique_ptr<Database> later = start(waitForever);
    DatabaseJob other;
    other.type = 2;
    EXPECT_TRUE(later->runJob(&other));
    shutdown(*later);

    EXPECT_EQ(SqliteInspector(file()).journalMode(), "wal");
    EXPECT_TRUE(hasTrimIndex(file()));
}

// The upgrade's commit needs the whole file, which the reader keeps.
TEST_F(DatabaseWorkerOnABusyFile, FailedSchemaCommitKeepsTheVersionReadBefore)
{
    SqliteInspector(file()).run({"CREATE TABLE version (version INTEGER);", "INSERT INTO version VALUES (0);"});
    SqliteInspector reader(file());
    reader.holdReadLock();
    const std::unique_ptr<Database> database = start(0);
    DatabaseJob other;
    other.type = 2;
    EXPECT_TRUE(database->runJob(&other));  // served after the schema step
    reader.release();
    shutdown(*database);

    std::vector<Record> ofRun;
    for (const Record &record : records->all())
        if (record.function == "Worker::run")
            ofRun.push_back(record);
    // The commit's error, as Qt writes a QSqlError.
    const Record commitError{LogLevel::Error, "Worker::run",
                             ofRun.empty() || !ofRun[0].message.contains("Unable to commit")
                                 ? QStringLiteral("not an error of the commit")
                                 : ofRun[0].message};
    EXPECT_EQ(ofRun, std::vector<Record>({commitError, debug("Database version is 0 "), debug("database closed ")}));
    SqliteInspector after(file());
    EXPECT_EQ(after.column("SELECT version FROM version"), QList<QVariant>{0});
    EXPECT_FALSE(after.hasTable("thumbnails"));
}

} // namespace
