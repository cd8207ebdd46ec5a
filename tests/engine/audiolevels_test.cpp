/*
 * Tests of the engine's audio-level step, each run as a separate engine process. Each test makes a
 * small clip with ffmpeg, runs the engine with only the audio image asked for, then checks the PNG
 * files under the cache folder and the rows of the thumbnails table in db.sqlite3. Every fixture
 * derives from AudioLevelsRun, which gives each test a fresh temporary home as data home and
 * working folder, so files and rows start empty. Parameterized suites cover keys on standard input
 * that end the reading, project hashes that name the row and the file, and media that has no end.
 */
#include "engineprocess.h"
#include "mediafixtures.h"
#include "pngbytes.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <cstdlib>

namespace {

// Two seconds at 25 frames per second: 50 frames, so the image is
// ((2 * 50 + 3) / 4) / 2 = 12 pixels wide.
constexpr int clipFrames = 50;
constexpr int clipImageWidth = ((2 * clipFrames + 3) / 4) / 2;

// ffmpeg arguments for a two-second 64x36 video at 25 frames per second, plus the given lavfi
// audio source as a second input; -shortest ends the file with the shorter stream.
QStringList clipWithAudio(const QString &audioSource)
{
    return {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25:duration=2",
            "-f", "lavfi", "-i", audioSource,
            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
            "-c:a", "pcm_s16le", "-shortest"};
}

// Channel 0 a full-scale sine, channel 1 a half-scale one, uncompressed so
// that the levels do not depend on a codec.
QString toneClip()
{
    return makeMedia("audio-tone.mkv",
                     clipWithAudio("aevalsrc=sin(2*PI*1000*t)|0.5*sin(2*PI*1000*t):s=48000:d=2"));
}

// anullsrc has no length of its own, so -shortest cuts it to the video's two seconds and the image
// is as wide as the tone clip's.
QString silentClip()
{
    return makeMedia("audio-silence.mkv", clipWithAudio("anullsrc=r=48000:cl=stereo"));
}

// Video only: the file has no audio stream at all, unlike the silent clip, whose stream holds
// zeros.
QString clipWithoutAudio()
{
    return makeMedia("audio-none.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=25:duration=2",
                                        "-c:v", "libx264", "-preset", "ultrafast",
                                        "-pix_fmt", "yuv420p"});
}

// The level filter of the system's MLT reads a full-scale sine as 1.0403 and
// a half-scale one as 0.8898 (its IEC scale), which pack as 239.7 and 205.0.
constexpr int fullScaleSineByte = 240;
constexpr int halfScaleSineByte = 205;
// Allowed difference for each channel of each pixel, so that 239.7 packed as 240 and small
// differences in reading still pass.
constexpr int byteTolerance = 3;

// One row of the thumbnails table; key holds the hash column, which is also the base name of the
// saved file.
struct StoredRow
{
    QString key;
    QString accessed;
    QByteArray image;
};

class AudioLevelsRun : public testing::Test
{
protected:
    // Stops the test at once if the temporary folder could not be made, since every path below is
    // built on it.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // The engine keeps db.sqlite3 and the preview folder here.
    QString cacheFolder() const { return home.path() + "/Tavero/Cache"; }
    QString previewFolder() const { return cacheFolder() + "/preview"; }

    // Only the last engine argument is 1, asking for the audio image; the one before it is 0, so
    // no strip is made. input becomes the engine's standard input, which the quit tests use to
    // feed keys.
    EngineRunResult runAudioStep(const QString &resource, const QByteArray &input = {})
    {
        EngineRunOptions options;
        options.dataHome = home.path();
        options.workingFolder = home.path();
        options.input = input;
        options.timeoutSeconds = 120;  // a guard against a step that never ends
        return runEngine({"", resource, "0", "0", "0", "0", "1"}, options);
    }

    // An ASSERT here returns only from this helper, so the calling test goes on; standard output
    // past the banner must be exactly one "Completed" line.
    void expectCompleted(const EngineRunResult &result)
    {
        ASSERT_TRUE(result.exited()) << result.err.constData();
        EXPECT_EQ(result.exitStatus, 0) << result.err.constData();
        EXPECT_EQ(outputAfterBanner(result.out), "Completed\n");
    }

    // Every PNG file anywhere under the cache folder.
    QStringList pngFiles() const
    {
        QStringList files;
        // Searches subfolders too, so a file written outside the preview folder, such as one named
        // by a hash with a slash, is still found.
        QDirIterator it(cacheFolder(), {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    // Records a failure without stopping and returns an empty path, so a QImage made from it is
    // null and the caller's size check fails.
    QString onlyPngFile()
    {
        const QStringList files = pngFiles();
        if (files.size() != 1) {
            ADD_FAILURE() << "expected one PNG file, found " << files.size();
            return QString();
        }
        return files.first();
    }

    // The named connection is added once per process and reused by later calls, each pointing it
    // at this test's database file before opening it.
    QSqlDatabase database()
    {
        QSqlDatabase db = QSqlDatabase::contains("audio-test")
                              ? QSqlDatabase::database("audio-test")
                              : QSqlDatabase::addDatabase("QSQLITE", "audio-test");
        db.setDatabaseName(cacheFolder() + "/db.sqlite3");
        db.open();
        return db;
    }

    std::vector<StoredRow> rows()
    {
        std::vector<StoredRow> result;
        // The hash column is read into StoredRow::key.
        QSqlQuery query("SELECT hash, accessed, image FROM thumbnails", database());
        while (query.next())
            result.push_back({query.value(0).toString(), query.value(1).toString(),
                              query.value(2).toByteArray()});
        return result;
    }

    // Values bind positionally to the statement's ? marks, in list order; a statement that fails
    // to prepare or run fails the calling helper.
    void execute(const QString &statement, const QVariantList &values = {})
    {
        QSqlQuery query(database());
        ASSERT_TRUE(query.prepare(statement));
        for (const QVariant &value : values)
            query.addBindValue(value);
        ASSERT_TRUE(query.exec()) << statement.toStdString();
    }

    QTemporaryDir home;
};

// Compares all four channels of every pixel within byteTolerance and reports the coordinates of
// each mismatch.
void expectEveryPixelNear(const QImage &image, QRgb expected)
{
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QRgb pixel = image.pixel(x, y);
            EXPECT_NEAR(qRed(pixel), qRed(expected), byteTolerance) << x << "," << y;
            EXPECT_NEAR(qGreen(pixel), qGreen(expected), byteTolerance) << x << "," << y;
            EXPECT_NEAR(qBlue(pixel), qBlue(expected), byteTolerance) << x << "," << y;
            EXPECT_NEAR(qAlpha(pixel), qAlpha(expected), byteTolerance) << x << "," << y;
        }
    }
}

// The two channel levels repeat across the pixel as full, half, full, half in red, green, blue and
// alpha.
const QRgb tonePixel = qRgba(fullScaleSineByte, halfScaleSineByte, fullScaleSineByte,
                             halfScaleSineByte);

TEST_F(AudioLevelsRun, AToneIsSavedAsItsLevelsAndStored)
{
    const QString clip = toneClip();
    ASSERT_FALSE(clip.isEmpty());
    expectCompleted(runAudioStep(clip));

    // No strip ran, so the step made the preview folder itself.
    const QString file = onlyPngFile();
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(previewFolder()).absoluteFilePath());
    const QImage image(file);
    ASSERT_EQ(image.size(), QSize(clipImageWidth, 2));
    expectEveryPixelNear(image, tonePixel);

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    // The file's name is the row's key plus ".png".
    EXPECT_EQ(stored[0].key + ".png", QFileInfo(file).fileName());
    // The stored blob decodes to the same picture as the saved file.
    EXPECT_EQ(QImage::fromData(stored[0].image, "PNG"), image);
}

// Silence still yields a file and a row, with 0 in every channel, whereas a clip without audio
// yields neither.
TEST_F(AudioLevelsRun, SilenceIsSavedAsZeroLevels)
{
    const QString clip = silentClip();
    ASSERT_FALSE(clip.isEmpty());
    expectCompleted(runAudioStep(clip));

    const QImage image(onlyPngFile());
    ASSERT_EQ(image.size(), QSize(clipImageWidth, 2));
    expectEveryPixelNear(image, qRgba(0, 0, 0, 0));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(AudioLevelsRun, AClipWithoutAudioStoresAndSavesNothing)
{
    const QString clip = clipWithoutAudio();
    ASSERT_FALSE(clip.isEmpty());
    expectCompleted(runAudioStep(clip));

    EXPECT_TRUE(pngFiles().isEmpty());
    EXPECT_TRUE(rows().empty());
}

TEST_F(AudioLevelsRun, AnExistingFileMakesTheStepDoNothing)
{
    const QString clip = toneClip();
    ASSERT_FALSE(clip.isEmpty());
    expectCompleted(runAudioStep(clip));
    const QString file = onlyPngFile();

    // Neither the row nor the levels may be made again while the file is there.
    execute("DELETE FROM thumbnails");
    QImage marker(1, 1, QImage::Format_ARGB32);
    marker.fill(qRgba(1, 2, 3, 4));
    ASSERT_TRUE(marker.save(file));
    expectCompleted(runAudioStep(clip));

    EXPECT_EQ(QImage(file), marker);
    EXPECT_TRUE(rows().empty());
}

// The file is removed but the row kept, so the second run must rebuild the file from the row.
TEST_F(AudioLevelsRun, AStoredRowIsSavedAsTheFileWithoutReadingAudio)
{
    const QString clip = toneClip();
    ASSERT_FALSE(clip.isEmpty());
    expectCompleted(runAudioStep(clip));
    const QString file = onlyPngFile();
    ASSERT_TRUE(QFile::remove(file));

    // A row that no reading of this clip would give, used long ago.
    QImage storedImage(3, 2, QImage::Format_ARGB32);
    storedImage.fill(qRgba(7, 8, 9, 10));
    // A 3x2 picture no reading of the clip gives proves the file came from the row and not from
    // audio.
    execute("UPDATE thumbnails SET image = ?, accessed = '2000-01-01 00:00:00'",
            {pngBytes(storedImage)});
    expectCompleted(runAudioStep(clip));

    EXPECT_EQ(QImage(file), storedImage);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    // Compared as text, which orders correctly for this fixed-width date format; the step must
    // have renewed the access time.
    EXPECT_GT(stored[0].accessed, QString("2000-01-01 00:00:00"));
}

struct QuitCase
{
    const char *name;
    QByteArray input;   // what standard input holds before the run
    int imageWidth;     // 0: no image at all
    int levelPixels;    // pixels that hold levels; the rest stay 0
};

std::ostream &operator<<(std::ostream &out, const QuitCase &c) { return out << c.name; }

// Runs the fixture once for each QuitCase in the Keys suite.
class AudioLevelsQuit : public AudioLevelsRun, public testing::WithParamInterface<QuitCase> {};

// One key is read before each frame and then before each pixel, so other
// keys ahead of the q decide where the reading ends.
TEST_P(AudioLevelsQuit, EndsTheStepButNotTheRun)
{
    const QuitCase &c = GetParam();
    const QString clip = toneClip();
    ASSERT_FALSE(clip.isEmpty());
    expectCompleted(runAudioStep(clip, c.input));

    // Quitting before any frame leaves neither a file nor a row.
    if (c.imageWidth == 0) {
        EXPECT_TRUE(pngFiles().isEmpty());
        EXPECT_TRUE(rows().empty());
        return;
    }
    const QImage image(onlyPngFile());
    ASSERT_EQ(image.size(), QSize(c.imageWidth, 2));
    // Pixels are numbered column by column: p / 2 is the column and p % 2 the row, so pixel 3 is
    // the lower one of column 1.
    for (int p = 0; p < 2 * c.imageWidth; ++p) {
        const QRgb pixel = image.pixel(p / 2, p % 2);
        if (p < c.levelPixels)
            EXPECT_NEAR(qRed(pixel), fullScaleSineByte, byteTolerance) << "pixel " << p;
        else
            EXPECT_EQ(pixel, 0u) << "pixel " << p;
    }
    // A reading ended early is still stored as one row.
    EXPECT_EQ(rows().size(), 1u);
}

// With ten frames, clipImageWidth's formula gives ((2 * 10 + 3) / 4) / 2 = 2 columns, four pixels,
// all levels. After all 50 frames and three more keys, three pixels are written before the q and
// the rest stay 0. Only a lower-case q quits, so "Q" gives the full image.
INSTANTIATE_TEST_SUITE_P(
    Keys, AudioLevelsQuit,
    testing::Values(QuitCase{"BeforeTheFirstFrame", "q", 0, 0},
                    // Ten frames give twenty values: two columns, all of them levels.
                    QuitCase{"AfterTenFrames", QByteArray(10, 'x') + 'q', 2, 4},
                    QuitCase{"AfterThreePixels", QByteArray(clipFrames + 3, 'x') + 'q',
                             clipImageWidth, 3},
                    QuitCase{"UpperCaseQIsIgnored", "Q", clipImageWidth, 2 * clipImageWidth}),
    [](const testing::TestParamInfo<QuitCase> &info) { return std::string(info.param.name); });

struct ProjectKeyCase
{
    const char *name;
    const char *hash;
    const char *fileName;  // nullptr: no file may be written
};

std::ostream &operator<<(std::ostream &out, const ProjectKeyCase &c) { return out << c.name; }

class AudioLevelsProjectKey : public AudioLevelsRun,
                              public testing::WithParamInterface<ProjectKeyCase>
{
protected:
    // A project whose root carries the editor's hash, which then names the
    // audio-level row and file.
    QString writeProject(const QString &clip, const QString &hash)
    {
        const QString path = home.path() + "/project.mlt";
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        // The entry runs to frame clipFrames - 1, so the project lasts as long as the clip; clip
        // and hash are HTML-escaped so that the XML stays well formed whatever they hold.
        file.write(QStringLiteral(
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt>\n"
                       "  <producer id=\"clip\">\n"
                       "    <property name=\"resource\">%1</property>\n"
                       "    <property name=\"mlt_service\">avformat</property>\n"
                       "  </producer>\n"
                       "  <playlist id=\"main\"><entry producer=\"clip\" in=\"0\" out=\"%2\"/></playlist>\n"
                       "  <tractor id=\"root\">\n"
                       "    <property name=\"tavero:hash\">%3</property>\n"
                       "    <track producer=\"main\"/>\n"
                       "  </tractor>\n</mlt>\n")
                       .arg(clip.toHtmlEscaped())
                       .arg(clipFrames - 1)
                       .arg(hash.toHtmlEscaped())
                       .toUtf8());
        return path;
    }
};

// The row's key is the hash plus " audiolevels" in every case, even when no file may be written
// for it.
TEST_P(AudioLevelsProjectKey, NamesTheRowAndOnlyASafeFile)
{
    const ProjectKeyCase &c = GetParam();
    const QString clip = toneClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString project = writeProject(clip, c.hash);
    ASSERT_FALSE(project.isEmpty());
    expectCompleted(runAudioStep(project));

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].key, QString(c.hash) + " audiolevels");
    if (c.fileName) {
        EXPECT_EQ(pngFiles(), QStringList{previewFolder() + "/" + c.fileName});
    } else {
        EXPECT_TRUE(pngFiles().isEmpty()) << pngFiles().join(' ').toStdString();
        // Nothing may land outside the preview folder either.
        EXPECT_FALSE(QFileInfo::exists(previewFolder() + "/a"));
        EXPECT_FALSE(QFileInfo::exists(cacheFolder() + "/b audiolevels.png"));
    }
}

// Hashes holding a slash, a parent-folder step or a backslash must name no file; a plain hash
// names one in the preview folder.
INSTANTIATE_TEST_SUITE_P(
    Hashes, AudioLevelsProjectKey,
    testing::Values(ProjectKeyCase{"Plain", "tone", "tone audiolevels.png"},
                    ProjectKeyCase{"Slash", "a/b", nullptr},
                    ProjectKeyCase{"ParentFolder", "../b", nullptr},
                    ProjectKeyCase{"Backslash", "a\\b", nullptr}),
    [](const testing::TestParamInfo<ProjectKeyCase> &info) { return std::string(info.param.name); });

// A still picture read through FFmpeg, which knows no end to it.
QString stillWithoutSuffix(const QString &folder)
{
    // A single gray frame; copied to a name without a suffix, it is read through FFmpeg.
    const QString still = makeMedia("still-gray.png", {"-f", "lavfi", "-i", "color=c=gray:size=64x36",
                                                       "-frames:v", "1"});
    const QString path = folder + "/still";
    QFile::copy(still, path);
    return path;
}

// The same still as the one clip of a project that gives it no length.
QString projectOfStillWithoutLength(const QString &folder)
{
    // The producer and its entry set no in or out, so the project gives the still no length.
    const QString path = folder + "/still.mlt";
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt>\n"
                                  "  <producer id=\"still\"><property name=\"resource\">%1</property></producer>\n"
                                  "  <playlist id=\"main\"><entry producer=\"still\"/></playlist>\n"
                                  "  <tractor id=\"root\"><track producer=\"main\"/></tractor>\n</mlt>\n")
                       .arg(stillWithoutSuffix(folder).toHtmlEscaped())
                       .toUtf8());
    return path;
}

struct UnboundedCase
{
    const char *name;
    // Builds the media inside the given folder, the test's home.
    QString (*resource)(const QString &folder);
};

std::ostream &operator<<(std::ostream &out, const UnboundedCase &c) { return out << c.name; }

class AudioLevelsOfUnboundedMedia : public AudioLevelsRun,
                                    public testing::WithParamInterface<UnboundedCase> {};

// MLT gives such media 2^31 - 1 frames; reading them one by one would run for
// days. The step ends at once, says so on stderr, and stores nothing.
TEST_P(AudioLevelsOfUnboundedMedia, EndsTheStepAtOnceWithoutAnImage)
{
    // Each case builds its resource in this test's own home.
    const QString resource = GetParam().resource(home.path());

    const EngineRunResult result = runAudioStep(resource);

    expectCompleted(result);
    EXPECT_TRUE(pngFiles().isEmpty());
    EXPECT_TRUE(rows().empty());
    // Of the engine's own lines on standard error, marked by its prefix, there must be exactly
    // one, and it must name the resource.
    QList<QByteArray> engineLines;
    for (const QByteArray &line : result.err.split('\n'))
        if (line.startsWith("tavero-preview:"))
            engineLines << line;
    ASSERT_EQ(engineLines.size(), 1) << result.err.constData();
    EXPECT_TRUE(engineLines.first().contains(resource.toLocal8Bit())) << engineLines.first().constData();
}

// Both cases are media that MLT gives 2^31 - 1 frames: a still read directly and the same still
// inside a project.
INSTANTIATE_TEST_SUITE_P(
    Media, AudioLevelsOfUnboundedMedia,
    testing::Values(UnboundedCase{"StillReadThroughFFmpeg", stillWithoutSuffix},
                    UnboundedCase{"ProjectOfAStillWithoutLength", projectOfStillWithoutLength}),
    [](const testing::TestParamInfo<UnboundedCase> &info) { return std::string(info.param.name); });

} // namespace
