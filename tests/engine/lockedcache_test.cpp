// Engine runs while another program holds the lock of the cache file in a
// transaction of its own, as a database browser or a backup tool does. The
// busy time-out is shortened through the environment; what the tests look
// at are the run's lines and files, never how long it took.

#include "enginerun.h"
#include "mediafixtures.h"
#include "pngbytes.h"
#include "sqliteinspector.h"

#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

const QByteArray lockedLine = "is locked by another program";
const QByteArray lostRowsLine = "could not write 25 rows to the thumbnail cache";

// A four-second clip: 24 thumbnails of 80 x 45 and the audio-level image.
QStringList stripAndAudioJob(const QString &clip)
{
    return {"", clip, "0", "99", "1920", "1", "1"};
}

class LockedCache : public EngineRunTest
{
protected:
    void SetUp() override
    {
        EngineRunTest::SetUp();
        ASSERT_FALSE(clip.isEmpty());
        ASSERT_TRUE(QDir().mkpath(cacheFolder()));
        job.options.environment.push_back({"TAVERO_CACHE_BUSY_TIMEOUT_MS", "2000"});
    }

    QString file() const { return cacheFolder() + "/db.sqlite3"; }

    // The strip and the audio-level file, by name.
    QMap<QString, QByteArray> previewBytes() const
    {
        QMap<QString, QByteArray> files;
        for (const QString &name : previewFiles()) {
            QFile png(cacheFolder() + "/preview/" + name);
            files.insert(name, png.open(QIODevice::ReadOnly) ? png.readAll() : QByteArray());
        }
        return files;
    }

    // The preview image 45 pixels high, beside the audio levels' 2 pixels.
    QImage strip() const
    {
        for (const QString &name : previewFiles()) {
            const QImage image(cacheFolder() + "/preview/" + name);
            if (image.height() == 45)
                return image;
        }
        return QImage();
    }

    void removePreviewFiles() const { QDir(cacheFolder() + "/preview").removeRecursively(); }

    QString clip = testPatternClip(640, 360, 25, 4);
};

struct HeldFile
{
    const char *name;
    const char *journal;    // the file's journal mode while the lock is held
    QByteArray output;      // after the banner
};

std::ostream &operator<<(std::ostream &os, const HeldFile &c) { return os << c.name; }

class LockHeldThroughTheRun : public LockedCache, public testing::WithParamInterface<HeldFile>
{
};

// The run waits once, for its first statement that needs the lock, then
// renders everything and tries its closing write once; its rows are lost
// with one line. Once the lock is gone, the next run stores them.
TEST_P(LockHeldThroughTheRun, RendersEverythingSaysSoOnceAndLosesItsRows)
{
    const HeldFile &held = GetParam();
    {
        SqliteInspector maker(file());
        maker.run(schemaAtVersion(1));
        maker.run({QStringLiteral("PRAGMA journal_mode=%1;").arg(held.journal)});
    }
    SqliteInspector holder(file());
    holder.run({"BEGIN EXCLUSIVE;"});

    const EngineRunResult locked = run(stripAndAudioJob(clip));
    holder.release();

    ASSERT_TRUE(locked.exited()) << locked.err.constData();
    // The rows are a cache: the run itself is complete.
    EXPECT_EQ(locked.exitStatus, 0);
    EXPECT_EQ(outputAfterBanner(locked.out), held.output);
    EXPECT_EQ(locked.err.count(lockedLine), 1) << locked.err.constData();
    EXPECT_EQ(locked.err.count(lostRowsLine), 1) << locked.err.constData();
    EXPECT_EQ(locked.err.count("tavero-preview:"), 2) << locked.err.constData();
    EXPECT_TRUE(storedImages().isEmpty());
    const QMap<QString, QByteArray> made = previewBytes();
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(strip().size(), QSize(1920, 45));

    removePreviewFiles();
    const EngineRunResult later = run(stripAndAudioJob(clip));
    expectCompleted(later);
    EXPECT_EQ(outputAfterBanner(later.out), "flash\nCompleted\n");
    EXPECT_FALSE(later.err.contains("tavero-preview:")) << later.err.constData();
    EXPECT_EQ(storedImages().size(), 25);
    EXPECT_EQ(previewBytes(), made) << "a locked cache changed the strip or the audio levels";
}

INSTANTIATE_TEST_SUITE_P(
    Journals, LockHeldThroughTheRun,
    testing::Values(
        // Nothing can read the file: the schema step waits, and reports what
        // its statements could not do as it always has.
        HeldFile{"rollback_journal", "DELETE", "Failed to get version.Failed to create thumbnails table.flash\nCompleted\n"},
        // Lookups read beside the writer; the closing write waits.
        HeldFile{"write_ahead_log", "WAL", "flash\nCompleted\n"}),
    [](const testing::TestParamInfo<HeldFile> &info) { return std::string(info.param.name); });

// Every row of the cache holds a green image in place of its thumbnail, and
// the lock goes away the moment the run says that the cache is locked. A
// run that went on using the cache would find the green images from then
// on, and a run that waited again would wait only until then: only a run
// that no longer turns to the cache paints the strip of a run that renders
// everything.
TEST_F(LockedCache, AfterTheFirstTimedOutStatementTheRunLooksNothingUp)
{
    QMap<QString, QByteArray> rendered;
    {
        const EngineRunResult filling = run(stripAndAudioJob(clip));
        expectCompleted(filling);
        ASSERT_EQ(storedImages().size(), 25);
        rendered = previewBytes();
        ASSERT_EQ(rendered.size(), 2);
        QImage green(80, 45, QImage::Format_ARGB32);
        green.fill(qRgb(0, 255, 0));
        SqliteInspector cache(file());
        cache.run({"PRAGMA journal_mode=DELETE;",
                   QStringLiteral("UPDATE thumbnails SET image = x'%1';").arg(QString(pngBytes(green).toHex()))});
    }
    removePreviewFiles();
    SqliteInspector holder(file());
    holder.run({"BEGIN EXCLUSIVE;"});
    bool holding = true;
    job.options.onError = [&](const QByteArray &errorSoFar) {
        if (holding && errorSoFar.contains(lockedLine)) {
            holder.release();
            holding = false;
        }
    };

    const EngineRunResult result = run(stripAndAudioJob(clip));
    if (holding)
        holder.release();

    expectCompleted(result);
    EXPECT_TRUE(outputAfterBanner(result.out).endsWith("flash\nCompleted\n"));
    EXPECT_EQ(result.err.count(lockedLine), 1) << result.err.constData();
    EXPECT_EQ(previewBytes(), rendered) << "the strip or the audio levels came from the cache";
    EXPECT_EQ(SqliteInspector(file()).column("PRAGMA integrity_check"), QList<QVariant>{"ok"});
}

} // namespace
