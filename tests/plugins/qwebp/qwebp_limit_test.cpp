#include "mediafixtures.h"
#include "qwebp_fixtures.h"
#include "webpbytes.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// A refused or undecodable file may take this much while it is opened and
// played: far less than the pictures it asks for.
constexpr long long refusedFileMemory = 64LL << 20;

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
    QString (*file)();
    const char *stated;  // the size in the refusal, or null when the file is decoded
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
// ask for far more, an animation decodes every picture into its whole
// canvas, and a crafted file's sizes need not agree: whichever it states
// counts. A refused file still gets a producer, which shows no picture, so
// that no other reader takes the file on and decodes it; nothing of its
// size is allocated on the way.
TEST_P(QwebpDecodedSize, AboveTheLimitShowsNoPictureAndSaysSoOnce)
{
    const SizeCase &c = GetParam();
    const QString file = c.file();
    ASSERT_FALSE(file.isEmpty());

    testing::internal::CaptureStderr();
    resetPeakResident();
    const long long before = peakResidentBytes();
    const bool opened = open(file) != nullptr;
    const bool openedAgain = QwebpHarness().open(file) != nullptr;
    const int error = opened ? producerImageOf(frameAt(0).get(), mlt_image_rgb, 64, 48).error : -1;
    const long long grown = peakResidentBytes() - before;
    const QStringList lines = linesNaming(testing::internal::GetCapturedStderr(), file);

    ASSERT_TRUE(opened);
    EXPECT_TRUE(openedAgain);
    if (!c.stated) {
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        return;
    }
    EXPECT_EQ(error, 1);
    EXPECT_LT(grown, refusedFileMemory);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("not decoded: its pictures of %1 pixels would take more than "
                                                 "256 MB once decoded")
                                      .arg(c.stated)))
        << lines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, QwebpDecodedSize,
    testing::Values(SizeCase{"AtTheLimit", [] { return flatWebp(8192, 8192); }, nullptr},
                    SizeCase{"OneRowOver", [] { return flatWebp(8192, 8193); }, "8192 x 8193"},
                    SizeCase{"OneColumnOver", [] { return flatWebp(8193, 8192); }, "8193 x 8192"},
                    SizeCase{"Bomb", [] { return flatWebp(16000, 16000); }, "16000 x 16000"},
                    SizeCase{"AnimationCanvasOver", [] { return flatWebp(8200, 8200, 2); }, "8200 x 8200"},
                    SizeCase{"BitstreamLargerThanItsCanvas", [] { return stillAroundALargerBitstream(16000); },
                             "16000 x 16000"},
                    SizeCase{"CanvasLargerThanItsFrame", [] { return animationOnALargeCanvas(23170); },
                             "23170 x 23170"},
                    SizeCase{"BitstreamLargerThanItsFrame",
                             [] { return animationFrameAroundALargerBitstream(12000); }, "12000 x 12000"}),
    CaseName());

// The letter of what the producer's own image step shows at the position,
// or '-' when it shows nothing (MLT then draws its stand-in).
char shownAt(QwebpHarness &harness, int position)
{
    const FramePtr frame = harness.frameAt(position);
    const Delivered image = QwebpHarness::producerImageOf(frame.get(), mlt_image_rgba, 64, 48);
    return image.error ? '-' : colourLetter(image.pixel(1, 1));
}

bool rewrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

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

    ASSERT_TRUE(rewrite(path, fileBytes(flatWebp(16000, 16000))));
    mlt_properties_set_int(MLT_PRODUCER_PROPERTIES(producer.get()), "force_reload", 1);

    const FramePtr reloaded = frameAt(1);
    EXPECT_EQ(producerImageOf(reloaded.get(), mlt_image_rgb, 63, 47).error, 1);
    for (int position : {2, 3})
        playAt(position, mlt_image_rgb, 63, 47);
    EXPECT_EQ(mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer.get()), "meta.media.width"), 63);
}

// An animation is read again from the file at the end of every pass. One
// rewritten as a bomb while it plays finishes the pass it was in, then shows
// nothing: refused with one line however many frames follow, and read again
// only when it changes once more.
TEST_F(QwebpDecodedSizeOnReload, AnimationRewrittenAsABombWhilePlayingIsRefusedOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("animation.webp");
    const QByteArray animation = fileBytes(threePictureAnimation());
    ASSERT_TRUE(rewrite(path, animation));
    ASSERT_NE(open(path), nullptr);
    std::string letters;
    for (int position = 0; position <= 3; ++position)
        letters += shownAt(*this, position);

    testing::internal::CaptureStderr();
    resetPeakResident();
    const long long before = peakResidentBytes();
    ASSERT_TRUE(rewrite(path, fileBytes(animationOnALargeCanvas(23170))));
    for (int position = 4; position <= 40; ++position)
        letters += shownAt(*this, position);
    const long long grown = peakResidentBytes() - before;
    const QStringList lines = linesNaming(testing::internal::GetCapturedStderr(), path);

    EXPECT_EQ(letters, "RRRGGBB" + std::string(34, '-'));
    EXPECT_LT(grown, refusedFileMemory);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("23170 x 23170")) << lines[0].toStdString();

    // Put back, it plays again, catching up with the frames as after a jump.
    ASSERT_TRUE(rewrite(path, animation));
    std::string restored;
    for (int position = 41; position <= 45; ++position)
        restored += shownAt(*this, position);
    EXPECT_EQ(restored.find_first_not_of("RGB"), std::string::npos) << restored;
}

struct UndecodableFile
{
    const char *name;
    QByteArray (*content)();
};

void PrintTo(const UndecodableFile &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpUndecodableFile : public testing::TestWithParam<UndecodableFile>, public QwebpHarness
{
};

QByteArray checkerBitstream()
{
    return chunkOf(fileBytes(checkerStill()), "VP8L");
}

// WebP files that Qt's handler cannot decode: they get a producer that shows
// no picture, as refused ones do, so that no other reader decodes them
// instead, and standard error says so once.
TEST_P(QwebpUndecodableFile, ShowsNoPictureAndSaysSoOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("picture.webp");
    ASSERT_TRUE(rewrite(path, GetParam().content()));

    testing::internal::CaptureStderr();
    resetPeakResident();
    const long long before = peakResidentBytes();
    const bool opened = open(path) != nullptr;
    std::string shown;
    for (int position : {0, 1, 2, 10})
        shown += opened ? shownAt(*this, position) : '!';
    const long long grown = peakResidentBytes() - before;
    const QStringList lines = linesNaming(testing::internal::GetCapturedStderr(), path);

    ASSERT_TRUE(opened);
    EXPECT_EQ(shown, "----");
    EXPECT_LT(grown, refusedFileMemory);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].endsWith("not decoded: it is damaged or incomplete")) << lines[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, QwebpUndecodableFile,
    testing::Values(
        UndecodableFile{"Truncated", [] { return fileBytes(threePictureAnimation()).left(40); }},
        UndecodableFile{"CanvasDisagreesWithItsBitstream",
                        [] { return webpContainer(canvasChunk(100, 100, false) + checkerBitstream()); }},
        UndecodableFile{"BitstreamHeaderOnly", [] { return webpContainer(losslessHeaderChunk(64, 48)); }},
        UndecodableFile{"AnimationOfHeadersOnly",
                        [] {
                            const QByteArray frame = frameChunk(64, 48, 100, losslessHeaderChunk(64, 48));
                            return webpContainer(canvasChunk(64, 48, true) + animationChunk() + frame + frame);
                        }}),
    CaseName());

} // namespace
