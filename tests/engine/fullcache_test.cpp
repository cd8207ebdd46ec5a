#include "enginerun.h"
#include "mediafixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <tuple>

namespace {

constexpr int shellStatusOfMinusOne = 255;
constexpr int setUpFailed = 90;

// Five 80 x 45 thumbnails and an audio-level image 12 pixels wide, of a
// two-second clip at 25 frames per second.
const QSize stripSize(400, 45);
const QSize audioLevelsSize(12, 2);

QStringList jobArguments(const QString &clip, bool strip, bool audio)
{
    return {"", clip, "0", "40", "400", strip ? "1" : "0", audio ? "1" : "0"};
}

// The preview folder becomes a small file system of its own, full before
// the engine starts, in a mount namespace that ends with the run. What the
// run left on it is copied to the real folder afterwards, as if space had
// been freed there.
const char smallFileSystemScript[] = R"(
preview=$1 held=$2
shift 2
mount -t tmpfs -o size=64k tmpfs "$preview" || exit 90
cat /dev/zero >"$preview/filler" 2>/dev/null
"$@"
status=$?
rm "$preview/filler"
cp -R "$preview/." "$held" && umount "$preview" && cp -R "$held/." "$preview" || exit 90
exit $status
)";

// Every file the engine writes fails as on a full disk, the database's too.
const char fileSizeLimitScript[] = R"(
trap '' XFSZ
ulimit -f 0 && exec "$@"
)";

QString unshareProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("unshare"));
}

// Why no small file system can be mounted here; empty when one can.
QString whySmallFileSystemIsMissing()
{
    if (unshareProgram().isEmpty())
        return QStringLiteral("unshare is not installed");
    QTemporaryDir mountPoint;
    EngineRunOptions options;
    options.timeoutSeconds = 60;
    const EngineRunResult probe =
        runProgram(unshareProgram(),
                   {"-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", mountPoint.path()},
                   options);
    if (probe.exited() && probe.exitStatus == 0)
        return QString();
    return QStringLiteral("cannot mount a file system in a mount namespace of its own: ")
           + QString::fromLocal8Bit(probe.err).trimmed();
}

enum class FullDisk { SmallFileSystem, FileSizeLimit };

struct Job
{
    const char *name;
    bool strip;
    bool audio;
};

const char *nameOf(FullDisk way)
{
    return way == FullDisk::SmallFileSystem ? "SmallFileSystem" : "FileSizeLimit";
}

std::ostream &operator<<(std::ostream &out, FullDisk way) { return out << nameOf(way); }
std::ostream &operator<<(std::ostream &out, const Job &job) { return out << job.name; }

class FullPreviewFolder : public EngineRunTest, public testing::WithParamInterface<std::tuple<FullDisk, Job>>
{
protected:
    QString previewFolder() const { return cacheFolder() + "/preview"; }

    QStringList everyFileInPreviewFolder() const
    {
        return QDir(previewFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    EngineRunResult runWithFullPreviewFolder(FullDisk way, const QStringList &arguments)
    {
        if (way == FullDisk::FileSizeLimit)
            return runProgram("/bin/sh", QStringList{"-c", fileSizeLimitScript, "sh", enginePath()} << arguments,
                              job.options);
        const QString held = job.path() + "/held";
        QDir().mkpath(held);
        return runProgram(unshareProgram(),
                          QStringList{"-rm", "/bin/sh", "-c", smallFileSystemScript, "sh", previewFolder(), held,
                                      enginePath()}
                              << arguments,
                          job.options);
    }
};

int linesNaming(const QByteArray &text, const QString &path)
{
    int count = 0;
    for (const QByteArray &line : text.split('\n'))
        count += line.contains(path.toLocal8Bit()) ? 1 : 0;
    return count;
}

// A save that fails leaves nothing that a later run would take for a finished
// image; the editor still reads its lines, and the status tells the run failed.
TEST_P(FullPreviewFolder, FailsTheRunLeavesNoFileAndTheNextRunMakesTheImages)
{
    const FullDisk way = std::get<0>(GetParam());
    const Job &asked = std::get<1>(GetParam());
    if (way == FullDisk::SmallFileSystem) {
        static const QString missing = whySmallFileSystemIsMissing();
        if (!missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
    }
    const QString clip = testPatternClip(320, 180, 25, 2);
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_TRUE(QDir().mkpath(previewFolder()));
    const QStringList arguments = jobArguments(clip, asked.strip, asked.audio);
    const QByteArray lines = asked.strip ? "flash\nCompleted\n" : "Completed\n";

    const EngineRunResult full = runWithFullPreviewFolder(way, arguments);
    ASSERT_TRUE(full.exited()) << full.err.constData();
    ASSERT_NE(full.exitStatus, setUpFailed) << full.err.constData();
    EXPECT_EQ(full.exitStatus, shellStatusOfMinusOne) << full.err.constData();
    // Without a working database, its failure texts come first.
    EXPECT_TRUE(outputAfterBanner(full.out).endsWith(lines)) << full.out.constData();
    EXPECT_EQ(everyFileInPreviewFolder(), QStringList());

    const EngineRunResult freed = run(arguments);
    expectCompleted(freed);
    EXPECT_EQ(outputAfterBanner(freed.out), lines);
    QList<QSize> sizes;
    for (const QString &name : previewFiles()) {
        const QString path = previewFolder() + "/" + name;
        sizes << QImage(path).size();
        EXPECT_EQ(linesNaming(full.err, path), 1) << name.toStdString() << "\n" << full.err.constData();
    }
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.height() < b.height(); });
    QList<QSize> expected;
    if (asked.audio)
        expected << audioLevelsSize;
    if (asked.strip)
        expected << stripSize;
    EXPECT_EQ(sizes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FullPreviewFolder,
    testing::Combine(testing::Values(FullDisk::SmallFileSystem, FullDisk::FileSizeLimit),
                     testing::Values(Job{"StripAndAudioLevels", true, true}, Job{"StripOnly", true, false},
                                     Job{"AudioLevelsOnly", false, true})),
    [](const testing::TestParamInfo<std::tuple<FullDisk, Job>> &info) {
        return std::string(nameOf(std::get<0>(info.param))) + std::get<1>(info.param).name;
    });

using EmptyImageFiles = EngineRunTest;

// What a full disk left behind before saves were made whole.
TEST_F(EmptyImageFiles, LeftByAnEarlierRunAreMadeAgain)
{
    const QString clip = testPatternClip(320, 180, 25, 2);
    ASSERT_FALSE(clip.isEmpty());
    const QStringList arguments = jobArguments(clip, true, true);
    expectCompleted(run(arguments));
    const QStringList names = previewFiles();
    ASSERT_EQ(names.size(), 2);
    QList<QImage> made;
    for (const QString &name : names) {
        made << QImage(cacheFolder() + "/preview/" + name);
        ASSERT_TRUE(QFile::resize(cacheFolder() + "/preview/" + name, 0));
    }

    expectCompleted(run(arguments));
    ASSERT_EQ(previewFiles(), names);
    for (int i = 0; i < names.size(); ++i) {
        const QImage image(cacheFolder() + "/preview/" + names[i]);
        EXPECT_FALSE(image.isNull()) << names[i].toStdString();
        EXPECT_EQ(image, made[i]) << names[i].toStdString();
    }
}

} // namespace
