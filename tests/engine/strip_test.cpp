/*
 * Runs the preview engine on a copy of a clip whose frames show their own numbers, then checks the
 * PNG strip it writes, the thumbnail keys it stores in the SQLite cache, and what it prints after
 * its banner. Each test gets a fresh temporary folder from StripRun, whose SetUp copies the clip
 * and points the data and working folders inside it. Helpers rebuild the expected strip name and
 * keys from SHA-1 hashes of the path and clock times. Parameterised suites cover quitting through
 * standard input, widths that yield no file, and key properties holding path separators.
 */
#include "engineprocess.h"
#include "framenumberclip.h"
#include "mltproject.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <algorithm>

namespace {

// Long enough to hold frame 1200, the last frame the strip tests ask for.
constexpr int clipFrames = 1210;
constexpr int thumbWidth = 80;
// A process exit of -1 is reported as 255, since exit statuses are taken modulo 256.
constexpr int shellStatusOfMinusOne = 255;

QString sha1(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
}

// Clock text of a frame at 25 frames per second, as keys carry it.
QString timeText(int frame)
{
    // Each frame lasts 4 hundredths of a second at 25 fps, so frame 1100 gives 4400 hundredths,
    // which formats as 00:00:44.00. Minutes are not wrapped at 60, and the hours field is always
    // 00.
    const int hundredths = frame * 4;
    return QStringLiteral("00:%1:%2.%3")
        .arg(hundredths / 6000, 2, 10, QLatin1Char('0'))
        .arg(hundredths / 100 % 60, 2, 10, QLatin1Char('0'))
        .arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString frameKey(const QString &clip, int frame)
{
    // The hash covers the path and the time but not the file's contents, which is what lets the
    // second-run test swap the pictures under the same path.
    return sha1("avformat " + clip + " " + timeText(frame));
}

// One engine run over a copy of the frame-number clip, in a data location
// and working folder of its own.
class StripRun : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString fixture = frameNumberClip(clipFrames);
        ASSERT_FALSE(fixture.isEmpty());
        // The copied path, space included, enters every key and strip name below, so it must be
        // the path passed to the engine.
        clip = base.filePath("clip one.mp4");
        ASSERT_TRUE(QFile::copy(fixture, clip));
        QDir(base.path()).mkpath("data");
        QDir(base.path()).mkpath("work");
        options.dataHome = base.filePath("data");
        options.workingFolder = base.filePath("work");
    }

    EngineRunResult runStrip(const QString &resource, int first, int last, int width)
    {
        // Arguments go by position: resource, first and last frame, strip width in pixels, then
        // two flags that stay fixed in every run here.
        return runEngine({"", resource, QString::number(first), QString::number(last),
                          QString::number(width), "1", "0"},
                         options);
    }

    QString cacheFolder() const { return base.filePath("data/Tavero/Cache"); }

    QString stripFile(int first, int last) const
    {
        // For frames 0 to 1200 the two times are 00:00:00.00 and 00:00:48.00.
        return cacheFolder() + "/preview/"
               + sha1("avformat " + clip + " " + timeText(first) + " " + timeText(last)) + ".png";
    }

    QStringList filesUnder(const QString &folder) const
    {
        QStringList files;
        // Hidden files count too, so a stray dot-file fails the exact-list checks. Paths are
        // relative to the folder and sorted, so comparisons are stable.
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(folder).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    QStringList storedKeys()
    {
        QStringList keys;
        {
            // The inner block destroys the database handle and the query before removeDatabase, as
            // Qt expects when a connection is dropped. The fixed name lets every call reuse the
            // same slot.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "strip-check");
            db.setDatabaseName(cacheFolder() + "/db.sqlite3");
            EXPECT_TRUE(db.open());
            // Ordered by hash so the result compares equal to keysOfFrames, which sorts the same
            // way.
            QSqlQuery query(QStringLiteral("SELECT hash FROM thumbnails ORDER BY hash"), db);
            while (query.next())
                keys << query.value(0).toString();
        }
        QSqlDatabase::removeDatabase("strip-check");
        return keys;
    }

    QStringList keysOfFrames(const QList<int> &frames) const
    {
        QStringList keys;
        for (int frame : frames)
            keys << frameKey(clip, frame);
        keys.sort();
        return keys;
    }

    // Removed with its contents when the fixture is destroyed, so every test starts with empty
    // cache and working folders.
    QTemporaryDir base;
    QString clip;
    EngineRunOptions options;
};

void expectTwelveHundredsAcross(const QImage &strip)
{
    // A 1000-pixel strip has room for 12.5 slots of 80 pixels. Frames 0 to 1100 fill the twelve
    // whole slots, and frame 1100 is shifted to x 920 to fill the edge, so only slots 0 to 10 are
    // checked in place.
    ASSERT_EQ(strip.size(), QSize(1000, 45));
    // The last whole thumbnail is partly covered by its copy at the right edge.
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(frameNumberShown(strip, QRect(i * thumbWidth, 0, thumbWidth, 45)), i * 100)
            << "thumbnail " << i;
    EXPECT_EQ(frameNumberShown(strip, QRect(920, 0, thumbWidth, 45)), 1100) << "right edge";
}

TEST_F(StripRun, PaintsTwelveThumbnailsSavesTheStripAndAnnouncesItOnce)
{
    // Frames 0 to 1200 over twelve slots come 100 frames apart; frame 1200 itself gets no
    // thumbnail.
    const EngineRunResult result = runStrip(clip, 0, 1200, 1000);

    ASSERT_TRUE(result.exited()) << result.err.toStdString();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    EXPECT_EQ(filesUnder(cacheFolder() + "/preview"), QStringList{QFileInfo(stripFile(0, 1200)).fileName()});
    expectTwelveHundredsAcross(QImage(stripFile(0, 1200)));
    EXPECT_EQ(storedKeys(), keysOfFrames({0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}));
}

TEST_F(StripRun, SecondRunTakesEveryThumbnailFromTheDatabase)
{
    ASSERT_EQ(runStrip(clip, 0, 1200, 1000).exitStatus, 0);
    const QImage first(stripFile(0, 1200));

    // Same path, other pictures: only the stored thumbnails show the numbers.
    QFile::remove(clip);
    // The test pattern shows no frame numbers, so a thumbnail decoded afresh would fail the digit
    // checks. Equality with the first strip shows that every slot came from the database.
    ASSERT_TRUE(QFile::copy(testPatternClip(1920, 1080, 25, 2), clip));
    const EngineRunResult second = runStrip(clip, 0, 1200, 1000);

    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_EQ(outputAfterBanner(second.out), "flash\nCompleted\n");
    const QImage again(stripFile(0, 1200));
    expectTwelveHundredsAcross(again);
    EXPECT_EQ(again, first);
    // Hits add no rows: still exactly twelve.
    EXPECT_EQ(storedKeys().size(), 12);
}

struct QuitCase
{
    const char *name;
    QByteArray typed;  // written to standard input before the run reads it
    int status;
    // The order of these frames does not matter, because keysOfFrames sorts the keys it builds.
    QList<int> framesStored;
};

std::ostream &operator<<(std::ostream &os, const QuitCase &c) { return os << c.name; }

class StripQuit : public StripRun, public testing::WithParamInterface<QuitCase> {};

// One key is read before each thumbnail; the q path still commits what was
// stored before it.
TEST_P(StripQuit, StopsAtTheQKeepingTheThumbnailsStoredBeforeIt)
{
    const QuitCase &c = GetParam();
    options.input = c.typed;

    const EngineRunResult result = runStrip(clip, 0, 1200, 1000);

    ASSERT_TRUE(result.exited()) << result.err.toStdString();
    EXPECT_EQ(result.exitStatus, c.status);
    // Status 255 is the only sign of a quit. With it, nothing follows the banner and no strip file
    // is written.
    const bool quit = c.status == shellStatusOfMinusOne;
    EXPECT_EQ(outputAfterBanner(result.out), quit ? QByteArray() : QByteArray("flash\nCompleted\n"));
    EXPECT_EQ(QFile::exists(stripFile(0, 1200)), !quit);
    EXPECT_EQ(storedKeys(), keysOfFrames(c.framesStored));
}

// With abq, a and b come before frames 0 and 100, and q stops the run before frame 200. Q is not
// q, so Qq stores only frame 0. With ab the input runs out and all twelve thumbnails are stored
// with status 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, StripQuit,
    testing::Values(QuitCase{"qFirst", "q", shellStatusOfMinusOne, {}},
                    QuitCase{"twoOtherKeysFirst", "abq", shellStatusOfMinusOne, {0, 100}},
                    QuitCase{"upperCaseIsNoQuit", "Qq", shellStatusOfMinusOne, {0}},
                    QuitCase{"inputEndsWithoutQ", "ab", 0,
                             {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100}}),
    [](const testing::TestParamInfo<QuitCase> &info) { return info.param.name; });

struct WidthCase
{
    const char *name;
    int width;
    int status;
    bool stderrLine;  // one line says why there is no strip
};

std::ostream &operator<<(std::ostream &os, const WidthCase &c) { return os << c.name; }

class StripWidthWithoutFile : public StripRun, public testing::WithParamInterface<WidthCase> {};

// A strip that was asked for and is not there fails the run, whether it was
// too large to make or to save; a width of 0 or less asks for no file.
TEST_P(StripWidthWithoutFile, FailsOnlyWhenAStripWasAskedFor)
{
    const WidthCase &c = GetParam();

    const EngineRunResult result = runStrip(clip, 0, 40, c.width);

    ASSERT_TRUE(result.exited()) << result.err.toStdString();
    EXPECT_EQ(result.exitStatus, c.status) << result.err.toStdString();
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    // Only the database remains: no preview folder appears, whether the width failed or asked for
    // nothing.
    EXPECT_EQ(filesUnder(base.filePath("data")), QStringList{"Tavero/Cache/db.sqlite3"});
    const QList<QByteArray> lines = result.err.split('\n');
    // Counts the engine's prefixed lines that mention the strip. There is exactly one when the run
    // fails and none for widths of 0 or less.
    const auto naming = std::count_if(lines.begin(), lines.end(), [](const QByteArray &line) {
        return line.startsWith("tavero-preview:") && line.contains("strip");
    });
    EXPECT_EQ(naming, c.stderrLine ? 1 : 0) << result.err.toStdString();
}

// The failing widths exit with 255, yet the output after the banner is unchanged, so the failure
// shows only in the status and the stderr line.
INSTANTIATE_TEST_SUITE_P(
    Widths, StripWidthWithoutFile,
    testing::Values(WidthCase{"TooLargeToMake", 1000000000, shellStatusOfMinusOne, true},
                    // Made, but wider than a PNG file may be.
                    WidthCase{"TooLargeToSave", 3000000, shellStatusOfMinusOne, true},
                    WidthCase{"Zero", 0, 0, false}, WidthCase{"Negative", -80, 0, false}),
    [](const testing::TestParamInfo<WidthCase> &info) { return std::string(info.param.name); });

class StripKeyWithSeparator : public StripRun, public testing::WithParamInterface<const char *> {};

TEST_P(StripKeyWithSeparator, WritesNoFileButStillAnnouncesTheStrip)
{
    const QString project = writeProject(
        base.path(), "project.mlt",
        {frameNumberClip(100), 100, profileElement(1920, 1080, 25, 1), QString(), QString(),
         QStringLiteral("<property name=\"tavero:thumbailHash\">%1</property>").arg(GetParam())});

    const EngineRunResult result = runStrip(project, 0, 99, 400);

    ASSERT_TRUE(result.exited()) << result.err.toStdString();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    // Neither folder gets a strip, so a key with separators places no file anywhere, while the
    // status and completion lines stay as in a normal run.
    EXPECT_EQ(filesUnder(base.filePath("data")), QStringList{"Tavero/Cache/db.sqlite3"});
    EXPECT_EQ(filesUnder(base.filePath("work")), QStringList());
}

// Backslash forms cover Windows-style separators; the lone backslash is a key made of nothing but
// a separator.
INSTANTIATE_TEST_SUITE_P(Keys, StripKeyWithSeparator,
                         testing::Values("../escaped", "..\\escaped", "sub/name", "\\"));

} // namespace
