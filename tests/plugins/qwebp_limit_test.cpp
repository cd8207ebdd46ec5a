#include "mediafixtures.h"
#include "qwebp_fixtures.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// The lines of standard error that name the file.
QStringList linesNaming(const std::string &err, const QString &path)
{
    QStringList lines;
    for (const QString &line : QString::fromStdString(err).split('\n', Qt::SkipEmptyParts))
        if (line.contains(path))
            lines << line;
    return lines;
}

struct SizeCase
{
    const char *name;
    int width, height;
    int pictures;
    bool decoded;
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpDecodedSize : public testing::TestWithParam<SizeCase>, public QwebpHarness
{
};

// 256 MB of 32-bit pixels is the most that Qt 6's image reader allows by
// default: 8192 x 8192 pixels and no more. A file of a few kilobytes can
// ask for far more, and an animation decodes every picture into its whole
// canvas. A refused file still gets a producer, which shows no picture, so
// that no other reader takes the file on and decodes it.
TEST_P(QwebpDecodedSize, AboveTheLimitShowsNoPictureAndSaysSoOnce)
{
    const SizeCase &c = GetParam();
    const QString file = flatWebp(c.width, c.height, c.pictures);
    ASSERT_FALSE(file.isEmpty());

    testing::internal::CaptureStderr();
    const bool opened = open(file) != nullptr;
    const bool openedAgain = QwebpHarness().open(file) != nullptr;
    const int error = opened ? producerImageOf(frameAt(0).get(), mlt_image_rgb, 64, 48).error : -1;
    const QStringList lines = linesNaming(testing::internal::GetCapturedStderr(), file);

    ASSERT_TRUE(opened);
    EXPECT_TRUE(openedAgain);
    if (c.decoded) {
        EXPECT_EQ(mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer.get()), "meta.media.width"), c.width);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    } else {
        EXPECT_EQ(error, 1);
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("%1 x %2").arg(c.width).arg(c.height))) << lines[0].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, QwebpDecodedSize,
                         testing::Values(SizeCase{"AtTheLimit", 8192, 8192, 1, true},
                                         SizeCase{"OneRowOver", 8192, 8193, 1, false},
                                         SizeCase{"OneColumnOver", 8193, 8192, 1, false},
                                         SizeCase{"Bomb", 16000, 16000, 1, false},
                                         SizeCase{"AnimationCanvasOver", 8200, 8200, 2, false}),
                         CaseName());

class QwebpDecodedSizeOnReload : public testing::Test, public QwebpHarness
{
};

// A reload reads the file again: rewritten as a bomb, it is not decoded.
TEST_F(QwebpDecodedSizeOnReload, FileThatGrewTooLargeIsNotDecoded)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("picture.webp");
    ASSERT_TRUE(QFile::copy(opaqueStill(), path));
    ASSERT_NE(open(path), nullptr);
    ASSERT_EQ(playAt(0, mlt_image_rgb, 63, 47).error, 0);

    QFile bomb(flatWebp(16000, 16000));
    ASSERT_TRUE(bomb.open(QIODevice::ReadOnly));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bomb.readAll()), bomb.size());
    file.close();
    mlt_properties_set_int(MLT_PRODUCER_PROPERTIES(producer.get()), "force_reload", 1);

    const FramePtr reloaded = frameAt(1);
    EXPECT_EQ(producerImageOf(reloaded.get(), mlt_image_rgb, 63, 47).error, 1);
    for (int position : {2, 3})
        playAt(position, mlt_image_rgb, 63, 47);
    EXPECT_EQ(mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer.get()), "meta.media.width"), 63);
}

} // namespace
