#include "qwebp_fixtures.h"
#include "webpbytes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// The producer's image step when it has no image to give: a picture that
// cannot be decoded, or a conversion that fails. MLT then makes its
// stand-in from what the step leaves, which must be a size and a format
// that it fills whole: the size asked for, in rgb or rgba.

void attachConverter(QwebpHarness &harness)
{
    mlt_filter converter = mlt_factory_filter(harness.profile, "imageconvert", nullptr);
    ASSERT_NE(converter, nullptr);
    mlt_producer_attach(harness.producer.get(), converter);
    mlt_filter_close(converter);
}

struct NoPictureCase
{
    const char *name;
    QString (*file)();
    int fps;                     // 1: nothing is cached, the sequence moves in the image step
    bool convertedBefore;        // position 0 was shown converted to yuv422 first
    mlt_position position;
    mlt_image_format asked;
    mlt_image_format standIn;    // the format left for MLT's stand-in
};

void PrintTo(const NoPictureCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpNoPicture : public testing::TestWithParam<NoPictureCase>, public QwebpHarness
{
};

TEST_P(QwebpNoPicture, LeavesTheSizeAskedForAndTheFramesSize)
{
    const NoPictureCase &c = GetParam();
    const QString file = c.file();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_NE(open(file, c.fps), nullptr);
    ASSERT_NO_FATAL_FAILURE(attachConverter(*this));
    if (c.convertedBefore) {
        const FramePtr first = frameAt(0);
        const Delivered shown = producerImageOf(first.get(), mlt_image_yuv422, 40, 30);
        ASSERT_EQ(shown.error, 0);
        ASSERT_EQ(shown.format, mlt_image_yuv422);
    }

    const FramePtr frame = frameAt(c.position);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame.get());
    const int frameWidth = mlt_properties_get_int(properties, "width");
    const int frameHeight = mlt_properties_get_int(properties, "height");
    const Delivered image = producerImageOf(frame.get(), c.asked, 40, 30);

    EXPECT_EQ(image.error, 1);
    EXPECT_EQ(image.format, c.standIn);
    EXPECT_EQ(image.width, 40);
    EXPECT_EQ(image.height, 30);
    EXPECT_EQ(mlt_properties_get_int(properties, "width"), frameWidth);
    EXPECT_EQ(mlt_properties_get_int(properties, "height"), frameHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Files, QwebpNoPicture,
    testing::Values(
        NoPictureCase{"Still", [] { return stillCutInItsPicture(true); }, 25, false, 0, mlt_image_rgba,
                      mlt_image_rgba},
        NoPictureCase{"StillUncached", [] { return stillCutInItsPicture(true); }, 1, false, 0, mlt_image_rgb,
                      mlt_image_rgb},
        // MLT's stand-in in yuv422 at an odd width is not written whole.
        NoPictureCase{"StillAskedInYuv422", [] { return stillCutInItsPicture(false); }, 25, false, 0,
                      mlt_image_yuv422, mlt_image_rgba},
        NoPictureCase{"FirstPictureOfAnAnimation", [] { return animationCutInFrame(2); }, 25, false, 0,
                      mlt_image_rgba, mlt_image_rgba},
        // The image of the first picture is cached in yuv422 at the same size.
        NoPictureCase{"SecondPictureOfAnAnimation", animationWithASecondFrameOfJunk, 25, true, 8,
                      mlt_image_rgba, mlt_image_rgba}),
    CaseName());

// Conversions that fail: MLT's frame hides their result from whoever asks
// it for an image.
using ConvertImage = int (*)(mlt_frame, uint8_t **, mlt_image_format *, mlt_image_format);

int failLeavingTheImage(mlt_frame, uint8_t **, mlt_image_format *, mlt_image_format)
{
    return 1;
}

// As a conversion that gives up after it has put its output on the frame;
// the marker stands for whatever the memory held.
int failAfterPuttingAnUnfilledImage(mlt_frame frame, uint8_t **image, mlt_image_format *format,
                                    mlt_image_format output)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    const int size = mlt_image_format_size(output, mlt_properties_get_int(properties, "width"),
                                           mlt_properties_get_int(properties, "height"), nullptr);
    auto *unfilled = static_cast<uint8_t *>(mlt_pool_alloc(size));
    std::memset(unfilled, 0xa5, size_t(size));
    mlt_frame_set_image(frame, unfilled, size, mlt_pool_release);
    *image = unfilled;
    *format = output;
    return 1;
}

struct FailedConversion
{
    const char *name;
    ConvertImage conversion;
};

void PrintTo(const FailedConversion &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpFailedConversion : public testing::TestWithParam<FailedConversion>, public QwebpHarness
{
};

// The step shows no image, and nothing of the failure is kept: the next
// frame converts as a fresh producer does.
TEST_P(QwebpFailedConversion, ShowsNoImageAndKeepsNothing)
{
    QwebpHarness reference;
    ASSERT_NE(reference.open(opaqueStill()), nullptr);
    ASSERT_NO_FATAL_FAILURE(attachConverter(reference));
    const FramePtr referenceFrame = reference.frameAt(0);
    const Delivered expected = producerImageOf(referenceFrame.get(), mlt_image_yuv422, 32, 24);
    ASSERT_EQ(expected.error, 0);
    ASSERT_EQ(expected.format, mlt_image_yuv422);

    ASSERT_NE(open(opaqueStill()), nullptr);
    ASSERT_NO_FATAL_FAILURE(attachConverter(*this));
    const FramePtr failing = frameAt(0);
    ASSERT_NE(failing->convert_image, nullptr);
    failing->convert_image = GetParam().conversion;
    const Delivered failed = producerImageOf(failing.get(), mlt_image_yuv422, 32, 24);

    EXPECT_EQ(failed.error, 1);
    EXPECT_EQ(failed.format, mlt_image_rgba);
    EXPECT_EQ(failed.width, 32);
    EXPECT_EQ(failed.height, 24);

    const FramePtr next = frameAt(1);
    const Delivered converted = producerImageOf(next.get(), mlt_image_yuv422, 32, 24);
    ASSERT_EQ(converted.error, 0);
    EXPECT_EQ(converted.format, mlt_image_yuv422);
    EXPECT_TRUE(converted.bytes == expected.bytes);
}

INSTANTIATE_TEST_SUITE_P(Conversions, QwebpFailedConversion,
                         testing::Values(FailedConversion{"LeavingTheImage", failLeavingTheImage},
                                         FailedConversion{"AfterPuttingAnUnfilledImage",
                                                          failAfterPuttingAnUnfilledImage}),
                         CaseName());

} // namespace
