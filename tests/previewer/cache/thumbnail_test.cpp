/*
 * Tests how thumbnails are made from an MLT producer. Controller::frameToImage turns one frame
 * into an ARGB32 image, falling back to red for a missing frame and null for a bad size or format.
 * renderFrame picks the image for a position, and cachedThumbnail looks its key up in the cache
 * database. A stored PNG is used without making the player; otherwise the frame is rendered and
 * stored. Clips from frameNumberClip draw each frame's number, so shownFrame can read which frame
 * an image shows, and the ThumbnailPipeline fixture gives the stored keys, bytes and accessed
 * times.
 */
#include "cache/cachekeys.h"
#include "player/controller.h"
#include "framenumberclip.h"
#include "pngbytes.h"
#include "thumbnail_pipeline.h"
#include "cache/thumbnails.h"

#include <QBuffer>
#include <QColor>
#include <gtest/gtest.h>
#include <mlt++/MltFrame.h>
#include <mlt++/MltProducer.h>

namespace {

constexpr int clipFrames = 1210;
constexpr int thumbWidth = 80;
constexpr int thumbHeight = 45;

QString clip()
{
    // Made once per process and reused by every test, since each call would render a 1210-frame
    // clip.
    static const QString path = frameNumberClip(clipFrames);
    return path;
}

int shownFrame(const QImage &image)
{
    return frameNumberShown(image, image.rect());
}

bool isOpaqueRed(const QImage &image)
{
    // Checks every pixel, including alpha, against fully opaque red.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgba(255, 0, 0, 255))
                return false;
    return true;
}

// --- frameToImage -----------------------------------------------------------

struct MissingFrameCase
{
    int width;
    int height;
    bool red;  // otherwise null
};

std::ostream &operator<<(std::ostream &os, const MissingFrameCase &c)
{
    return os << c.width << "x" << c.height;
}

class ThumbnailMissingFrame : public testing::TestWithParam<MissingFrameCase> {};

TEST_P(ThumbnailMissingFrame, IsRedAtTheRequestedSizeOrNullWithoutOne)
{
    startMlt();
    const MissingFrameCase &c = GetParam();
    Mlt::Controller &player = Mlt::Controller::singleton();
    Mlt::Frame empty;  // holds no MLT frame
    // A null pointer and a Frame wrapping no MLT frame must give the same result.
    for (Mlt::Frame *frame : {static_cast<Mlt::Frame *>(nullptr), &empty}) {
        const QImage image = player.frameToImage(frame, c.width, c.height);
        if (!c.red) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_TRUE(isOpaqueRed(image));
    }
}

// Any positive size gives a red image, even 1 by 1; a zero or negative width or height gives a
// null image.
INSTANTIATE_TEST_SUITE_P(Sizes, ThumbnailMissingFrame,
                         testing::Values(MissingFrameCase{80, 45, true}, MissingFrameCase{1, 1, true},
                                         MissingFrameCase{0, 45, false},
                                         MissingFrameCase{80, 0, false},
                                         MissingFrameCase{-80, 45, false}));

TEST(ThumbnailFrameImage, KeepsTheColoursOfTheFrameAtTheRequestedSize)
{
    startMlt();
    Mlt::Profile profile("atsc_720p_60");
    // The colour is given as rrggbbaa, so the image should show ff, 80 and 20 with full alpha.
    Mlt::Producer colour(profile, "color", "0xff8020ff");
    ASSERT_TRUE(colour.is_valid());
    const std::unique_ptr<Mlt::Frame> frame(colour.get_frame());

    const QImage image = Mlt::Controller::singleton().frameToImage(frame.get(), 80, 45);

    ASSERT_EQ(image.size(), QSize(80, 45));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    const QColor pixel = image.pixelColor(40, 20);
    // A tolerance of 2 per channel allows for rounding in the conversion.
    EXPECT_NEAR(pixel.red(), 0xff, 2);
    EXPECT_NEAR(pixel.green(), 0x80, 2);
    EXPECT_NEAR(pixel.blue(), 0x20, 2);
    EXPECT_EQ(pixel.alpha(), 255);
}

// A producer without format conversion whose frames only come as yuv422.
int yuvOnlyImage(mlt_frame, uint8_t **image, mlt_image_format *format, int *width, int *height, int)
{
    *width = 4;
    *height = 2;
    *format = mlt_image_yuv422;
    // Two bytes per pixel for yuv422: 4 by 2 pixels need 16 bytes, all set to 128.
    const int size = *width * *height * 2;
    *image = static_cast<uint8_t *>(mlt_pool_alloc(size));
    std::fill(*image, *image + size, 128);
    return 0;
}

int yuvOnlyFrame(mlt_producer producer, mlt_frame_ptr frame, int)
{
    *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
    // Each frame delivers its image through yuvOnlyImage alone; no converter is pushed to turn it
    // into another format.
    mlt_frame_push_get_image(*frame, yuvOnlyImage);
    mlt_producer_prepare_next(producer);
    return 0;
}

Mlt::Producer yuvOnlyProducer(Mlt::Profile &profile)
{
    mlt_producer raw = mlt_producer_new(profile.get_profile());
    raw->get_frame = yuvOnlyFrame;
    mlt_properties_set(MLT_PRODUCER_PROPERTIES(raw), "mlt_service", "yuv-only");
    mlt_properties_set(MLT_PRODUCER_PROPERTIES(raw), "resource", "yuv-only");
    // The wrapper takes a reference of its own, so closing raw here releases only the local one.
    Mlt::Producer producer(raw);
    mlt_producer_close(raw);
    return producer;
}

TEST(ThumbnailFrameImage, IsNullWhenTheFrameDeliversAnotherFormat)
{
    startMlt();
    Mlt::Profile profile("atsc_720p_60");
    Mlt::Producer producer = yuvOnlyProducer(profile);
    const std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
    EXPECT_TRUE(Mlt::Controller::singleton().frameToImage(frame.get(), 80, 45).isNull());
}

// --- renderFrame ----------------------------------------------------------

struct RenderCase
{
    int position;
    int frameShown;
};

std::ostream &operator<<(std::ostream &os, const RenderCase &c)
{
    return os << "position " << c.position;
}

class ThumbnailRender : public testing::TestWithParam<RenderCase> {};

// On a producer of 100 frames the last four positions, and those beyond,
// show the last image of the five frames from six before the position.
TEST_P(ThumbnailRender, ShowsTheFrameOrOneBeforeItNearTheEnd)
{
    const QString hundredFrames = frameNumberClip(100);
    ASSERT_FALSE(hundredFrames.isEmpty());
    ThumbnailPipeline pipeline(hundredFrames);
    ASSERT_EQ(pipeline.width, thumbWidth);
    ASSERT_EQ(pipeline.producer->get_length(), 100);

    const QImage image = Mlt::Controller::singleton().renderFrame(
        *pipeline.producer, GetParam().position, thumbWidth, thumbHeight);

    ASSERT_EQ(image.size(), QSize(thumbWidth, thumbHeight));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(shownFrame(image), GetParam().frameShown);
}

// Up to 95 the frame shown is the position; from 96 on, including 100, past the end, it is two
// frames before.
INSTANTIATE_TEST_SUITE_P(Positions, ThumbnailRender,
                         testing::Values(RenderCase{0, 0}, RenderCase{57, 57}, RenderCase{95, 95},
                                         RenderCase{96, 94}, RenderCase{99, 97},
                                         RenderCase{100, 98}));

// --- cachedThumbnail ------------------------------------------------------

const QString longAgo = QStringLiteral("2001-01-01 00:00:00");

class ThumbnailCache : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(clip().isEmpty());
        // Clears the flag so playerWasMade shows whether this test's call made the player.
        markPlayerNotYetMade();
        pipeline = std::make_unique<ThumbnailPipeline>(clip());
        ASSERT_TRUE(pipeline->databaseOpen);
    }

    QString keyOf(int position) { return thumbnailKey(*pipeline->producer, position); }

    QImage thumbnailAt(int position)
    {
        return cachedThumbnail(*pipeline->producer, position, thumbWidth, thumbHeight);
    }

    std::unique_ptr<ThumbnailPipeline> pipeline;
};

TEST_F(ThumbnailCache, RendersAndStoresAThumbnailThatIsMissing)
{
    const QImage image = thumbnailAt(300);

    EXPECT_EQ(shownFrame(image), 300);
    EXPECT_TRUE(playerWasMade());
    EXPECT_EQ(pipeline->storedKeys(), QStringList{keyOf(300)});
    const QImage stored = QImage::fromData(pipeline->storedBytes(keyOf(300)), "PNG");
    EXPECT_EQ(stored.convertToFormat(QImage::Format_ARGB32), image);
}

TEST_F(ThumbnailCache, TakesAStoredThumbnailWithoutThePlayer)
{
    QImage marker(thumbWidth, thumbHeight, QImage::Format_ARGB32);
    marker.fill(Qt::green);
    // A green image under the key with an old accessed time: returning it unchanged shows the
    // stored row was used.
    pipeline->storeBytes(keyOf(300), pngBytes(marker), longAgo);

    const QImage image = thumbnailAt(300);

    EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), marker);
    EXPECT_FALSE(playerWasMade());
    EXPECT_NE(pipeline->accessed(keyOf(300)), longAgo);
}

TEST_F(ThumbnailCache, RendersAgainAndReplacesARowThatDoesNotDecode)
{
    // A row whose bytes are not an image must be rendered again and overwritten with the new PNG.
    pipeline->storeBytes(keyOf(300), QByteArrayLiteral("not a picture"), longAgo);

    const QImage image = thumbnailAt(300);

    EXPECT_EQ(shownFrame(image), 300);
    const QImage stored = QImage::fromData(pipeline->storedBytes(keyOf(300)), "PNG");
    EXPECT_EQ(shownFrame(stored), 300);
    EXPECT_NE(pipeline->accessed(keyOf(300)), longAgo);
}

TEST_F(ThumbnailCache, StoresNothingWhenTheRenderGivesNoImage)
{
    Mlt::Producer producer = yuvOnlyProducer(pipeline->thumbnailProfile);

    // The render gives no image for this producer, so no row may be written.
    EXPECT_TRUE(cachedThumbnail(producer, 3, thumbWidth, thumbHeight).isNull());
    EXPECT_TRUE(pipeline->storedKeys().isEmpty());
}

TEST_F(ThumbnailCache, GivesNothingForAProducerThatIsNotValid)
{
    Mlt::Producer notValid;
    QImage stale(thumbWidth, thumbHeight, QImage::Format_ARGB32);
    stale.fill(Qt::blue);
    // A row stored under the invalid producer's key must be neither returned nor touched.
    pipeline->storeBytes(thumbnailKey(notValid, 0), pngBytes(stale), longAgo);

    EXPECT_TRUE(cachedThumbnail(notValid, 0, thumbWidth, thumbHeight).isNull());
    EXPECT_FALSE(playerWasMade());
    EXPECT_EQ(pipeline->accessed(thumbnailKey(notValid, 0)), longAgo);
}

} // namespace
