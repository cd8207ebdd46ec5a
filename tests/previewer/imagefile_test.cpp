#include "imagefile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Its PNG is far larger than a file's write buffer, so a failure shows while
// the image is being written rather than when it is flushed.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate());
    return image;
}

// Levels packed as colour and alpha, some pixels fully transparent.
QImage audioLevelsLike()
{
    QImage image(12, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 12; ++x) {
        image.setPixel(x, 0, qRgba(20 * x, 230 - x, 115, 19 * x));
        image.setPixel(x, 1, qRgba(230, 205, 0, 0));
    }
    return image;
}

QImage stripLike()
{
    QImage image(400, 45, QImage::Format_ARGB32);
    image.fill(0);
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 45; ++y)
            image.setPixel(x, y, qRgb(x % 256, y * 5, (x / 80) * 60));
    return image;
}

class SavePngFile : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const QString &name) const { return folder.filePath(name); }

    QStringList filesIn(const QString &subfolder) const
    {
        return QDir(path(subfolder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir folder;
};

// The editor and the cache compare files by their bytes: a save must write
// what QImage::save wrote, with the format named or taken from the suffix.
TEST_F(SavePngFile, WritesTheBytesOfADirectSave)
{
    const QImage rgb = stripLike().convertToFormat(QImage::Format_RGB32);
    for (const QImage &image : {stripLike(), audioLevelsLike(), rgb, noise(64, 64)}) {
        ASSERT_TRUE(image.save(path("named.png"), "PNG"));
        ASSERT_TRUE(image.save(path("by-suffix.png")));
        QString reason;
        ASSERT_TRUE(savePngFile(image, path("saved.png"), &reason)) << reason.toStdString();
        EXPECT_EQ(fileBytes(path("saved.png")), fileBytes(path("named.png"))) << image.size().width();
        EXPECT_EQ(fileBytes(path("saved.png")), fileBytes(path("by-suffix.png")));
    }
}

TEST_F(SavePngFile, ReplacesAnOldFileWholeAndMakesAMissingFolder)
{
    const QImage image = audioLevelsLike();
    ASSERT_TRUE(image.save(path("direct.png"), "PNG"));
    writeFile(path("old.png"), QByteArray(100000, 'x'));

    ASSERT_TRUE(savePngFile(image, path("old.png")));
    EXPECT_EQ(fileBytes(path("old.png")), fileBytes(path("direct.png")));
    ASSERT_TRUE(savePngFile(image, path("new/preview/levels.png")));
    EXPECT_EQ(fileBytes(path("new/preview/levels.png")), fileBytes(path("direct.png")));
}

TEST_F(SavePngFile, FailsWithAReasonWhenItsFolderCannotBeMade)
{
    writeFile(path("preview"), "a file in the way");
    QString reason;
    EXPECT_FALSE(savePngFile(audioLevelsLike(), path("preview/levels.png"), &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(fileBytes(path("preview")), "a file in the way");
}

// Writes beyond the process's file size limit fail as they would on a full
// disk, for every user; the signal they raise is ignored meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
    }

private:
    rlimit saved{};
    void (*savedHandler)(int) = nullptr;
};

struct FailedSaveCase
{
    const char *name;
    QImage image;
    bool oldFile;
};

std::ostream &operator<<(std::ostream &out, const FailedSaveCase &c) { return out << c.name; }

class FailedSave : public SavePngFile, public testing::WithParamInterface<FailedSaveCase> {};

// A full disk used to leave an empty file that was taken for a finished one.
TEST_P(FailedSave, LeavesNoNewFileKeepsTheOldOneAndTellsWhy)
{
    const FailedSaveCase &c = GetParam();
    ASSERT_TRUE(QDir(path(".")).mkpath("preview"));
    if (c.oldFile)
        writeFile(path("preview/image.png"), "old image");

    QString reason;
    bool saved = true;
    {
        const FileSizeLimit full(0);
        saved = savePngFile(c.image, path("preview/image.png"), &reason);
    }

    EXPECT_FALSE(saved);
    EXPECT_FALSE(reason.isEmpty());
    if (c.oldFile) {
        EXPECT_EQ(filesIn("preview"), QStringList{"image.png"});
        EXPECT_EQ(fileBytes(path("preview/image.png")), "old image");
    } else {
        EXPECT_EQ(filesIn("preview"), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, FailedSave,
    testing::Values(FailedSaveCase{"SmallImageFailingAtTheFlush", audioLevelsLike(), false},
                    FailedSaveCase{"SmallImageOverAnOldFile", audioLevelsLike(), true},
                    FailedSaveCase{"LargeImageFailingWhileWritten", noise(200, 200), false},
                    FailedSaveCase{"LargeImageOverAnOldFile", noise(200, 200), true}),
    [](const testing::TestParamInfo<FailedSaveCase> &info) { return std::string(info.param.name); });

} // namespace
