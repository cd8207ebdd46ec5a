#include "qwebp/producer_qwebp.h"
#include "pngbytes.h"
#include "qwebp_fixtures.h"
#include "webpbytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The letters of the pictures that playback shows at the positions, one
// frame step and one image step each.
std::string playedLetters(QwebpHarness &harness, const std::vector<int> &positions, int width = 64,
                          int height = 48)
{
    std::string letters;
    for (int position : positions) {
        const Delivered image = harness.playAt(position, mlt_image_rgba, width, height);
        letters += image.error ? '!' : colourLetter(image.pixel(1, 1));
    }
    return letters;
}

std::vector<int> positionsUpTo(int last)
{
    std::vector<int> positions;
    for (int i = 0; i <= last; ++i)
        positions.push_back(i);
    return positions;
}

class QwebpSequence : public testing::Test, public QwebpHarness
{
};

// Made by name through MLT, with its metadata from the qt folder; frames
// carry the producer's settings.
TEST_F(QwebpSequence, MadeByNameWithItsPropertiesAndMetadata)
{
    const QString file = threePictureAnimation();
    ASSERT_NE(open(file), nullptr);
    EXPECT_EQ(producer->get_frame, qwebp_get_frame);
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer.get());
    EXPECT_EQ(QString::fromUtf8(mlt_properties_get(properties, "resource")), file);
    EXPECT_EQ(mlt_properties_get_int(properties, "meta.media.width"), 64);
    EXPECT_EQ(mlt_properties_get_int(properties, "meta.media.height"), 48);
    EXPECT_EQ(mlt_properties_get_int(properties, "seekable"), 1);
    mlt_properties metadata =
        mlt_repository_metadata(mlt_factory_repository(), mlt_service_producer_type, "qwebp");
    ASSERT_NE(metadata, nullptr);
    EXPECT_STREQ(mlt_properties_get(metadata, "identifier"), "qwebp");

    const FramePtr plain = frameAt(0);
    mlt_properties plainProperties = MLT_FRAME_PROPERTIES(plain.get());
    EXPECT_EQ(mlt_properties_get_int(plainProperties, "progressive"), 1);
    EXPECT_DOUBLE_EQ(mlt_properties_get_double(plainProperties, "aspect_ratio"), 1.0);
    mlt_properties_set_double(properties, "force_aspect_ratio", 16.0 / 15.0);
    const FramePtr forced = frameAt(0);
    const double forcedAspect = mlt_properties_get_double(MLT_FRAME_PROPERTIES(forced.get()), "aspect_ratio");
    EXPECT_DOUBLE_EQ(forcedAspect, 16.0 / 15.0);
}

struct RateCase
{
    const char *name;
    int num, den;
    int fps;
};

void PrintTo(const RateCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpFrameRate : public testing::TestWithParam<RateCase>, public QwebpHarness
{
};

// A rate without a denominator counts as no rate: nothing is divided by
// it, pictures last no frames and nothing is cached.
TEST_P(QwebpFrameRate, FpsIsTheWholeNumberRate)
{
    const RateCase &c = GetParam();
    ASSERT_NE(open(threePictureAnimation(), c.num, c.den), nullptr);
    EXPECT_EQ(mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer.get()), "fps"), c.fps);
    EXPECT_EQ(playedLetters(*this, {0}), "R");
}

INSTANTIATE_TEST_SUITE_P(Profiles, QwebpFrameRate,
                         testing::Values(RateCase{"Ntsc", 30000, 1001, 29}, RateCase{"Pal", 25, 1, 25},
                                         RateCase{"NoDenominator", 25, 0, 0}),
                         CaseName());

// Pictures of 100 ms last 2 frames at 25 fps (2.5 truncated); the first
// covers one frame more, and after the last the file starts again. The
// picture's own size is asked for as well as another, so that an image
// rendered from the previous picture is never shown for a new one.
struct SizeCase
{
    const char *name;
    int width, height;
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpPlayback : public testing::TestWithParam<SizeCase>, public QwebpHarness
{
};

TEST_P(QwebpPlayback, ThreePicturesRepeatAtTheirDurations)
{
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    const SizeCase &c = GetParam();
    EXPECT_EQ(playedLetters(*this, positionsUpTo(14), c.width, c.height), "RRRGGBBRRGGBBRR");
}

INSTANTIATE_TEST_SUITE_P(Sizes, QwebpPlayback,
                         testing::Values(SizeCase{"OwnSize", 64, 48}, SizeCase{"Smaller", 32, 24},
                                         SizeCase{"Stretched", 100, 20}),
                         CaseName());

// Jumps move the sequence by one picture per picture step, and never back.
// With caching a frame takes two picture steps, in its frame step and in
// its image step.
TEST_F(QwebpSequence, JumpsAdvanceByOnePictureAStepAndBackwardKeepsThePicture)
{
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    EXPECT_EQ(playedLetters(*this, {0, 100, 0, 6, 7, 200, 1, 13}), "RBBBRBBR");
}

// 10 ms pictures last 0 frames at 60 fps: every picture step past the
// current picture takes a new one, and with caching the frame step and the
// image step each take one, so playback shows every other picture.
TEST_F(QwebpSequence, PicturesShorterThanAFrameAdvanceAtEveryStep)
{
    ASSERT_NE(open(shortPictureAnimation(), 60, 1), nullptr);
    std::vector<int> shown;
    for (int position : positionsUpTo(5)) {
        const Delivered image = playAt(position, mlt_image_rgba, 64, 48);
        ASSERT_EQ(image.error, 0);
        shown.push_back(qRed(image.pixel(1, 1)) / 40);
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 2, 4, 0, 2, 4}));
}

struct StillCase
{
    const char *name;
    int fpsNum;  // 1: nothing cached
};

void PrintTo(const StillCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpStill : public testing::TestWithParam<StillCase>, public QwebpHarness
{
};

// A file of one picture is decoded at construction and never again: not by
// frame steps alone (as the audio step takes frames), nor by playback, nor
// after the cache has dropped the picture.
TEST_P(QwebpStill, IsDecodedOnceAndShownOnEveryFrame)
{
    ASSERT_NE(open(opaqueStill(), GetParam().fpsNum, 1), nullptr);
    auto record = static_cast<qwebp_producer>(producer->child);
    const QImage expected = ffmpegPicture(opaqueStill());

    for (int position : positionsUpTo(50))
        ASSERT_TRUE(frameAt(position));
    for (int position : {0, 1, 2, 7, 3, 200})
        EXPECT_EQ(playAt(position, mlt_image_rgb, 63, 47).toImage(), expected) << "position " << position;
    mlt_service_cache_purge(MLT_PRODUCER_SERVICE(producer.get()));
    EXPECT_EQ(playAt(201, mlt_image_rgb, 63, 47).toImage(), expected);
    EXPECT_EQ(record->decoded, 1);
}

INSTANTIATE_TEST_SUITE_P(Caching, QwebpStill, testing::Values(StillCase{"Cached", 25}, StillCase{"Uncached", 1}),
                         CaseName());

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is rewritten in place, as an editor saves a picture.
bool rewrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A reload reads the file again, once, and shows what it holds now.
TEST_F(QwebpSequence, ForceReloadReadsAStillAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("picture.webp");
    ASSERT_TRUE(rewrite(path, contentOf(opaqueStill())));
    ASSERT_NE(open(path), nullptr);
    auto record = static_cast<qwebp_producer>(producer->child);
    EXPECT_EQ(playAt(1, mlt_image_rgb, 63, 47).toImage(), ffmpegPicture(opaqueStill()));

    ASSERT_TRUE(rewrite(path, contentOf(checkerStill())));
    mlt_properties_set_int(MLT_PRODUCER_PROPERTIES(producer.get()), "force_reload", 1);
    const QImage checker = ffmpegPicture(checkerStill());
    for (int position : {2, 3, 4})
        EXPECT_EQ(playAt(position, mlt_image_rgb, 16, 16).toImage(), checker) << "position " << position;
    EXPECT_EQ(mlt_properties_get_int(MLT_PRODUCER_PROPERTIES(producer.get()), "meta.media.width"), 16);
    EXPECT_EQ(record->decoded, 2);
}

TEST_F(QwebpSequence, ForceReloadShowsTheNextPictureOnce)
{
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(producer.get());
    EXPECT_EQ(playedLetters(*this, {0}), "R");

    mlt_properties_set_int(properties, "force_reload", 1);
    EXPECT_EQ(playedLetters(*this, {0, 1}), "GG");
    EXPECT_EQ(mlt_properties_get_int(properties, "force_reload"), 0);
}

TEST_F(QwebpSequence, PictureDroppedByTheCacheAdvancesTheSequence)
{
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    EXPECT_EQ(playedLetters(*this, {0}), "R");
    mlt_service_cache_purge(MLT_PRODUCER_SERVICE(producer.get()));
    EXPECT_EQ(playedLetters(*this, {1, 2}), "GG");
}

// At 1 frame per second nothing is cached: frame steps leave the picture
// alone, every image step past the current picture takes the next, and
// each frame keeps the image it was given.
TEST_F(QwebpSequence, WithoutCachingPicturesAdvanceInImageStepsAndFramesOwnTheirImages)
{
    ASSERT_NE(open(threePictureAnimation(), 1, 1), nullptr);
    std::vector<FramePtr> frames;
    for (int position : {0, 1, 2})
        frames.push_back(frameAt(position));

    std::vector<Delivered> images;
    for (const FramePtr &frame : frames)
        images.push_back(imageOf(frame.get(), mlt_image_rgba, 64, 48));

    std::string letters;
    for (const Delivered &image : images) {
        ASSERT_EQ(image.error, 0);
        letters += colourLetter(image.pixel(1, 1));
        // The frame still holds what it was given.
        EXPECT_EQ(colourLetter(qRgba(image.address[4], image.address[5], image.address[6], image.address[7])),
                  letters.back());
    }
    EXPECT_EQ(letters, "RGB");
}

// Pictures are decoded only when an image is asked for; one asked for after
// frames that asked for none is the one that playback of every frame shows
// there, drawn after the pictures skipped.
TEST_F(QwebpSequence, ImagesAskedAtSomeFramesOnlyShowWhatPlaybackShows)
{
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    const std::string everyFrame = "RRRGGBBRRGGBBRRGGBBRR";
    std::string shown;
    for (int position : positionsUpTo(20)) {
        const FramePtr frame = frameAt(position);
        if (position % 3 == 2)
            shown += colourLetter(imageOf(frame.get(), mlt_image_rgba, 64, 48).pixel(1, 1));
    }
    std::string expected;
    for (int position = 2; position <= 20; position += 3)
        expected += everyFrame[size_t(position)];
    EXPECT_EQ(shown, expected);
}

// The audio levels take a frame for every position and never an image: a
// file whose pictures cannot be decoded shows that only once an image is
// asked for.
TEST_F(QwebpSequence, FramesThatAskForNoImageDecodeNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("animation.webp");
    const QByteArray frame = frameChunk(64, 48, 40, losslessHeaderChunk(64, 48));
    ASSERT_TRUE(rewrite(path, webpContainer(canvasChunk(64, 48, true) + animationChunk() + frame + frame)));
    ASSERT_NE(open(path), nullptr);

    testing::internal::CaptureStderr();
    for (int position : positionsUpTo(100))
        ASSERT_TRUE(frameAt(position));
    const std::string framesOnly = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    const FramePtr last = frameAt(101);
    EXPECT_EQ(producerImageOf(last.get(), mlt_image_rgba, 64, 48).error, 1);
    const std::string withImage = testing::internal::GetCapturedStderr();

    EXPECT_EQ(framesOnly.find(path.toStdString()), std::string::npos) << framesOnly;
    EXPECT_NE(withImage.find(path.toStdString() + "\" not decoded: it is damaged or incomplete"), std::string::npos)
        << withImage;
}

// With caching each frame receives a copy of the cached image.
TEST_F(QwebpSequence, WithCachingEveryFrameGetsItsOwnCopy)
{
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    const FramePtr first = frameAt(0);
    const FramePtr second = frameAt(1);
    const Delivered one = imageOf(first.get(), mlt_image_rgba, 64, 48);
    const Delivered two = imageOf(second.get(), mlt_image_rgba, 64, 48);
    ASSERT_EQ(one.error, 0);
    ASSERT_EQ(two.error, 0);
    EXPECT_NE(one.address, two.address);
    EXPECT_EQ(one.bytes, two.bytes);
}

struct UnusableFile
{
    const char *name;
    QByteArray (*content)();  // null content: no file at all
};

void PrintTo(const UnusableFile &c, std::ostream *os)
{
    *os << c.name;
}

QByteArray pngContent()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    return pngBytes(image);
}

class QwebpUnusableFile : public testing::TestWithParam<UnusableFile>, public QwebpHarness
{
};

TEST_P(QwebpUnusableFile, GivesNoProducer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("picture.webp");
    const QByteArray content = GetParam().content();
    if (!content.isNull()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    EXPECT_EQ(open(path), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QwebpUnusableFile,
    testing::Values(UnusableFile{"Missing", [] { return QByteArray(); }},
                    UnusableFile{"Empty", [] { return QByteArray(""); }},
                    UnusableFile{"Text", [] { return QByteArray("RIFF and more, but no picture\n"); }},
                    UnusableFile{"Png", pngContent}),
    CaseName());

} // namespace
