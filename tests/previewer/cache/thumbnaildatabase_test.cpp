/*
 * Tests the thumbnail cache through its free functions, in the order a run uses them:
 * openThumbnailDatabase on a folder, ensureDatabaseSchema, then lookups, stores and touches, and
 * commitAndCloseDatabase last. Every case works in a temporary folder, and a separate Inspector
 * connection makes the file before the run or reads it afterwards; one case also writes while the
 * run is still open. The schema cases fix what the schema step prints on stdout and which version
 * rows are left. The row cases check how images come back, and that stores and touches reach the
 * file only at the closing step, where a refused row is reported once on stderr.
 */
#include "cache/thumbnaildatabase.h"
#include "sqliteinspector.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

using Inspector = SqliteInspector;

// One state of the file before the run; versionsAfter is what the Inspector's column call returns
// for the version column once the run has closed, so an empty list means the upgrade added no row.
struct SchemaCase
{
    const char *name;
    QStringList before;      // statements that make the file before the run
    const char *output;      // what the schema step writes on stdout
    QList<QVariant> versionsAfter;
};

// Gives gtest the case name to print instead of the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const SchemaCase &c) { return os << c.name; }

// Made ahead of the run in some cases; wherever the version is not 1, its presence makes the
// schema step print its create failure.
const char thumbnailsTable[] =
    "CREATE TABLE thumbnails (hash TEXT PRIMARY KEY NOT NULL, accessed DATETIME NOT NULL, image BLOB);";

class DatabaseSchema : public testing::TestWithParam<SchemaCase>
{
protected:
    QTemporaryDir folder;
    QString file() const { return folder.filePath("db.sqlite3"); }
};

// After the closing step every case has a thumbnails table, whether it was made beforehand or by
// the run.
TEST_P(DatabaseSchema, BringsTheFileToVersionOne)
{
    const SchemaCase &c = GetParam();
    // An empty list leaves no file at all, so openThumbnailDatabase creates it.
    if (!c.before.isEmpty())
        Inspector(file()).run(c.before);

    ASSERT_TRUE(openThumbnailDatabase(folder.path()));
    // Only the schema step's stdout is captured, so output from opening or closing is not
    // compared.
    testing::internal::CaptureStdout();
    ensureDatabaseSchema();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    // Closed before the Inspector reads, because the run's changes reach the file only at this
    // step.
    commitAndCloseDatabase();

    Inspector after(file());
    EXPECT_EQ(after.column("SELECT version FROM version"), c.versionsAfter);
    EXPECT_TRUE(after.hasTable("thumbnails"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DatabaseSchema,
    testing::Values(
        SchemaCase{"fresh_file", {}, "", {1}},
        SchemaCase{"at_version_one",
                   {"CREATE TABLE version (version INTEGER);", "INSERT INTO version VALUES (1);",
                    thumbnailsTable},
                   "", {1}},
        // No row reads as version 0; the update then has no row to change.
        SchemaCase{"version_table_without_rows", {"CREATE TABLE version (version INTEGER);"}, "", {}},
        SchemaCase{"version_table_without_rows_and_thumbnails",
                   {"CREATE TABLE version (version INTEGER);", thumbnailsTable},
                   "Failed to create thumbnails table.", {}},
        SchemaCase{"version_zero_with_thumbnails",
                   {"CREATE TABLE version (version INTEGER);", "INSERT INTO version VALUES (0);",
                    thumbnailsTable},
                   "Failed to create thumbnails table.", {0}},
        // Both failures land on one line, without a newline between them.
        SchemaCase{"unreadable_version_with_thumbnails",
                   {"CREATE TABLE version (number INTEGER);", thumbnailsTable},
                   "Failed to get version.Failed to create thumbnails table.", {"unreadable"}},
        SchemaCase{"unreadable_version_without_thumbnails",
                   {"CREATE TABLE version (number INTEGER);"},
                   "Failed to get version.", {"unreadable"}}),
    [](const testing::TestParamInfo<SchemaCase> &info) { return std::string(info.param.name); });

// A single-colour 80 x 45 image, so both the size and any one pixel show which stored image came
// back.
QImage filledImage(QRgb colour)
{
    QImage image(80, 45, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Each test starts with an open run whose schema step printed nothing; a failed ASSERT here skips
// the test body.
class ThumbnailRows : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openThumbnailDatabase(folder.path()));
        testing::internal::CaptureStdout();
        ensureDatabaseSchema();
        ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
    }

    QString file() const { return folder.filePath("db.sqlite3"); }
    QTemporaryDir folder;
};

TEST_F(ThumbnailRows, StoredImageIsFoundAndReplacedByTheNextStore)
{
    // A missing key gives no value at all, not a null image.
    EXPECT_FALSE(lookupImage("key").has_value());
    storeImage("key", filledImage(qRgb(255, 0, 0)));
    // Same key again: the later, blue image must replace the red one, as the pixel check below
    // shows.
    storeImage("key", filledImage(qRgb(0, 0, 255)));

    const std::optional<QImage> found = lookupImage("key");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size(), QSize(80, 45));
    EXPECT_EQ(found->pixel(10, 10), qRgb(0, 0, 255));
    EXPECT_FALSE(lookupImage("other key").has_value());
}

TEST_F(ThumbnailRows, RowOfBytesThatAreNotPngIsFoundAsANullImage)
{
    // Closes the run so another connection can add a row with bytes that are not PNG, then reopens
    // without the schema step.
    commitAndCloseDatabase();
    Inspector(file()).run({"INSERT INTO thumbnails VALUES ('broken', datetime('now'), x'00010203');"});
    ASSERT_TRUE(openThumbnailDatabase(folder.path()));

    const std::optional<QImage> found = lookupImage("broken");
    ASSERT_TRUE(found.has_value());
    // A broken row still yields a value, a null QImage, so it stays distinct from an absent key.
    EXPECT_TRUE(found->isNull());
}

TEST_F(ThumbnailRows, TouchRecordsTheTimeOfUse)
{
    commitAndCloseDatabase();
    Inspector(file()).run({"INSERT INTO thumbnails VALUES ('old', '2001-01-01 00:00:00', NULL);"});
    ASSERT_TRUE(openThumbnailDatabase(folder.path()));

    // The column holds whole seconds.
    QDateTime before = QDateTime::currentDateTimeUtc();
    // Cut to whole seconds: a touch at 12:00:00.700 is stored as 12:00:00, which would otherwise
    // compare earlier than before.
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    touchImage("old");
    commitAndCloseDatabase();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const QList<QVariant> accessed = Inspector(file()).column("SELECT accessed FROM thumbnails");
    ASSERT_EQ(accessed.size(), 1);
    QDateTime when = QDateTime::fromString(accessed[0].toString(), "yyyy-MM-dd HH:mm:ss");
    // Read as UTC to match the bounds taken with currentDateTimeUtc.
    when.setTimeSpec(Qt::UTC);
    EXPECT_GE(when, before) << accessed[0].toString().toStdString();
    EXPECT_LE(when, after) << accessed[0].toString().toStdString();
}

// Until the closing step the run holds no lock: another engine writes
// without waiting, and sees none of the run's rows.
TEST_F(ThumbnailRows, RunWritesNothingUntilTheClosingStep)
{
    storeImage("first", filledImage(qRgb(0, 255, 0)));
    storeImage("second", filledImage(qRgb(0, 255, 0)));
    {
        Inspector other(file(), 0);
        // The other connection sees none of the two stored rows, and its insert succeeds while the
        // run is still open.
        EXPECT_TRUE(other.column("SELECT hash FROM thumbnails").isEmpty());
        other.run({"INSERT INTO thumbnails VALUES ('other', datetime('now'), NULL);"});
    }
    commitAndCloseDatabase();
    EXPECT_EQ(Inspector(file()).column("SELECT hash FROM thumbnails ORDER BY hash"),
              QList<QVariant>({"first", "other", "second"}));
}

TEST_F(ThumbnailRows, StoreThatFailsIsReportedOnceAndTheOthersAreKept)
{
    // The trigger refuses only the key 'refused', so just one of the closing write's rows fails.
    Inspector(file()).run({"CREATE TRIGGER refuse BEFORE INSERT ON thumbnails WHEN NEW.hash = 'refused' "
                           "BEGIN SELECT RAISE(FAIL, 'refused by the file'); END;"});
    storeImage("kept", filledImage(qRgb(0, 255, 0)));
    storeImage("refused", filledImage(qRgb(0, 255, 0)));
    touchImage("kept");

    testing::internal::CaptureStderr();
    commitAndCloseDatabase();
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());

    // Exactly one line: it names the refused key in quotes and carries the trigger's message,
    // while 'kept' and its touch are written.
    EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("\"refused\"") && errors.contains("refused by the file")) << errors.toStdString();
    EXPECT_EQ(Inspector(file()).column("SELECT hash FROM thumbnails"), QList<QVariant>{"kept"});
}

TEST(DatabaseOpening, CreatesMissingFoldersAndFailsWhenAFileIsInTheWay)
{
    QTemporaryDir folder;
    // Every missing folder on the way, a/b/Cache, is made, and closing leaves db.sqlite3 inside
    // it.
    ASSERT_TRUE(openThumbnailDatabase(folder.filePath("a/b/Cache")));
    commitAndCloseDatabase();
    EXPECT_TRUE(QFile::exists(folder.filePath("a/b/Cache/db.sqlite3")));

    QFile blocker(folder.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStderr();
    // A regular file named blocked stops the folder from being made; opening fails and stderr
    // names the path.
    EXPECT_FALSE(openThumbnailDatabase(folder.filePath("blocked/Cache")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("blocked/Cache"), std::string::npos);
}

} // namespace
