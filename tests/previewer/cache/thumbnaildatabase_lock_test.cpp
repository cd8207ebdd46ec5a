// The run's thumbnail cache while another connection holds the file's lock
// in a transaction of its own. The other connection is on this thread, so a
// statement of the run that waits for it always waits the whole time-out.

#include "cache/thumbnaildatabase.h"
#include "pngbytes.h"
#include "sqliteinspector.h"

#include <QImage>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr char busyTimeoutVariable[] = "TAVERO_CACHE_BUSY_TIMEOUT_MS";

struct TimeoutCase
{
    const char *name;
    const char *value;  // null: the variable is not set
    int milliseconds;
    const char *reported;  // what the line on stderr says of a value not taken
};

const char outOfRange[] = "is out of range: the wait is 0 to 2147483647 milliseconds";
const char notWhole[] = "is not a whole number of milliseconds";

std::ostream &operator<<(std::ostream &os, const TimeoutCase &c) { return os << c.name; }

class BusyTimeoutSetting : public testing::TestWithParam<TimeoutCase>
{
protected:
    void TearDown() override { qunsetenv(busyTimeoutVariable); }
};

TEST_P(BusyTimeoutSetting, TakesOnlyAWholeNumberOfMilliseconds)
{
    const TimeoutCase &c = GetParam();
    if (c.value)
        qputenv(busyTimeoutVariable, c.value);
    else
        qunsetenv(busyTimeoutVariable);

    testing::internal::CaptureStderr();
    EXPECT_EQ(cacheBusyTimeout(), c.milliseconds);
    const std::string errors = testing::internal::GetCapturedStderr();
    if (c.reported) {
        EXPECT_NE(errors.find(busyTimeoutVariable), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.reported), std::string::npos) << errors;
        EXPECT_NE(errors.find("waiting up to 30000 ms"), std::string::npos) << errors;
    } else {
        EXPECT_EQ(errors, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, BusyTimeoutSetting,
    testing::Values(TimeoutCase{"unset", nullptr, 30000, nullptr},
                    TimeoutCase{"empty", "", 30000, nullptr},
                    TimeoutCase{"zero", "0", 0, nullptr},
                    TimeoutCase{"number", "2500", 2500, nullptr},
                    TimeoutCase{"largest", "2147483647", 2147483647, nullptr},
                    TimeoutCase{"too_large", "2147483648", 30000, outOfRange},
                    TimeoutCase{"far_too_large", "99999999999999", 30000, outOfRange},
                    TimeoutCase{"negative", "-1", 30000, notWhole},
                    TimeoutCase{"signed", "+5", 30000, notWhole},
                    TimeoutCase{"blank_before", " 5", 30000, notWhole},
                    TimeoutCase{"unit", "5ms", 30000, notWhole},
                    TimeoutCase{"fraction", "1.5", 30000, notWhole},
                    TimeoutCase{"word", "abc", 30000, notWhole}),
    [](const testing::TestParamInfo<TimeoutCase> &info) { return std::string(info.param.name); });

QImage filledImage(QRgb colour)
{
    QImage image(80, 45, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

const char lockedLine[] = "is locked by another program";

// The engine's own lines on stderr.
int engineLines(const std::string &errors)
{
    int count = 0;
    for (size_t at = errors.find("tavero-preview:"); at != std::string::npos; at = errors.find("tavero-preview:", at + 1))
        ++count;
    return count;
}

// A file in the rollback journal, where a lock keeps readers out as well.
class LockedFile : public testing::Test
{
protected:
    void SetUp() override { qputenv(busyTimeoutVariable, "100"); }
    void TearDown() override { qunsetenv(busyTimeoutVariable); }

    QString file() const { return folder.filePath("db.sqlite3"); }

    // Opens the run's cache while a reader keeps the file from switching to
    // the write-ahead journal, then brings its schema up; what the schema
    // step wrote on stdout.
    std::string openAndEnsureSchema()
    {
        {
            SqliteInspector keeper(file());
            keeper.holdReadLock();
            EXPECT_TRUE(openThumbnailDatabase(folder.path()));
            keeper.release();
        }
        return ensureSchema();
    }

    // How long the run's statements would still wait for a lock, in ms.
    static int busyTimeoutOfTheRun()
    {
        QSqlQuery query(QSqlDatabase::database(QSqlDatabase::defaultConnection, false));
        return query.exec("PRAGMA busy_timeout;") && query.next() ? query.value(0).toInt() : -1;
    }

    static std::string ensureSchema()
    {
        testing::internal::CaptureStdout();
        ensureDatabaseSchema();
        return testing::internal::GetCapturedStdout();
    }

    QList<QVariant> storedKeys() { return SqliteInspector(file()).column("SELECT hash FROM thumbnails ORDER BY hash"); }

    QTemporaryDir folder;
};

// The file at version 1 with a row under the key "stored".
class LockedThumbnailCache : public LockedFile
{
protected:
    void SetUp() override
    {
        LockedFile::SetUp();
        SqliteInspector maker(file());
        maker.run(schemaAtVersion(1));
        maker.run({QStringLiteral("INSERT INTO thumbnails VALUES ('stored', datetime('now'), x'%1');")
                       .arg(QString(pngBytes(filledImage(qRgb(0, 255, 0))).toHex()))});
    }
};

// Released right after the first time-out, the file would serve every
// lookup: the run finds nothing there all the same, and its closing write,
// tried once, stores its rows.
TEST_F(LockedThumbnailCache, AfterTheSchemaStepTimedOutNothingIsLookedUp)
{
    SqliteInspector holder(file());
    holder.run({"BEGIN EXCLUSIVE;"});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(openThumbnailDatabase(folder.path()));
    // Its statements fail as they always have, only without waiting.
    EXPECT_EQ(ensureSchema(), "Failed to get version.Failed to create thumbnails table.");
    EXPECT_EQ(busyTimeoutOfTheRun(), 0);
    holder.release();

    EXPECT_FALSE(lookupImage("stored").has_value());
    storeImage("new", filledImage(qRgb(0, 0, 255)));
    EXPECT_TRUE(lookupImage("new").has_value());
    commitAndCloseDatabase();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find(lockedLine), std::string::npos) << errors;
    EXPECT_EQ(engineLines(errors), 1) << errors;
    EXPECT_EQ(storedKeys(), QList<QVariant>({"new", "stored"}));
}

TEST_F(LockedThumbnailCache, LockTakenDuringTheRunEndsTheLookupsAtTheFirstTimeOut)
{
    EXPECT_EQ(openAndEnsureSchema(), "");
    EXPECT_EQ(busyTimeoutOfTheRun(), 100);
    EXPECT_TRUE(lookupImage("stored").has_value());
    SqliteInspector holder(file());
    holder.run({"BEGIN EXCLUSIVE;"});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(lookupImage("missing").has_value());
    EXPECT_EQ(busyTimeoutOfTheRun(), 0);
    holder.release();
    EXPECT_FALSE(lookupImage("stored").has_value());
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_NE(errors.find(lockedLine), std::string::npos) << errors;
    EXPECT_EQ(engineLines(errors), 1) << errors;
    commitAndCloseDatabase();
}

struct ClosingCase
{
    const char *name;
    QStringList holder;  // statements of the other connection, held through the closing write
    const char *lostRows;
};

std::ostream &operator<<(std::ostream &os, const ClosingCase &c) { return os << c.name; }

class ClosingWriteOnALockedFile : public LockedThumbnailCache, public testing::WithParamInterface<ClosingCase>
{
};

// The run's rows are lost with one line, after the one line on the lock.
TEST_P(ClosingWriteOnALockedFile, LosesItsRowsWithOneLine)
{
    const ClosingCase &c = GetParam();
    EXPECT_EQ(openAndEnsureSchema(), "");
    storeImage("first", filledImage(qRgb(255, 0, 0)));
    storeImage("second", filledImage(qRgb(255, 0, 0)));
    touchImage("stored");
    SqliteInspector holder(file());
    holder.run(c.holder);

    testing::internal::CaptureStderr();
    commitAndCloseDatabase();
    const std::string errors = testing::internal::GetCapturedStderr();
    holder.release();

    const size_t locked = errors.find(lockedLine);
    const size_t lost = errors.find(c.lostRows);
    EXPECT_NE(locked, std::string::npos) << errors;
    EXPECT_NE(lost, std::string::npos) << errors;
    EXPECT_LT(locked, lost) << errors;
    EXPECT_EQ(engineLines(errors), 2) << errors;
    EXPECT_EQ(storedKeys(), QList<QVariant>{"stored"});
    EXPECT_EQ(SqliteInspector(file()).column("PRAGMA integrity_check"), QList<QVariant>{"ok"});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ClosingWriteOnALockedFile,
    testing::Values(
        ClosingCase{"writer", {"BEGIN EXCLUSIVE;"}, "could not write 3 rows to the thumbnail cache"},
        // The run's transaction begins beside a reader but cannot commit.
        ClosingCase{"reader",
                    {"BEGIN;", "SELECT count(*) FROM thumbnails;"},
                    "could not commit 3 rows to the thumbnail cache"}),
    [](const testing::TestParamInfo<ClosingCase> &info) { return std::string(info.param.name); });

// The upgrade's commit needs the whole file, which a reader keeps: the file
// stays at the version read before, and the run says why.
TEST_F(LockedFile, SchemaCommitThatTimesOutIsReportedAndChangesNothing)
{
    SqliteInspector(file()).run({"CREATE TABLE version (version INTEGER);", "INSERT INTO version VALUES (0);"});
    SqliteInspector reader(file());
    reader.holdReadLock();

    testing::internal::CaptureStderr();
    EXPECT_EQ(openAndEnsureSchema(), "");
    const std::string errors = testing::internal::GetCapturedStderr();
    reader.release();
    commitAndCloseDatabase();

    EXPECT_NE(errors.find(lockedLine), std::string::npos) << errors;
    EXPECT_NE(errors.find("could not commit the schema of the thumbnail cache"), std::string::npos) << errors;
    EXPECT_EQ(engineLines(errors), 2) << errors;
    SqliteInspector after(file());
    EXPECT_EQ(after.column("SELECT version FROM version"), QList<QVariant>{0});
    EXPECT_FALSE(after.hasTable("thumbnails"));
}

} // namespace
