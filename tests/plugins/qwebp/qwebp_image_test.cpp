#include "qwebp_fixtures.h"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct StillCase
{
    const char *name;
    QString (*file)();
    int fpsNum;  // 1: nothing cached
    mlt_image_format format;
    int bytesPerPixel;
};

void PrintTo(const StillCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpStillPixels : public testing::TestWithParam<StillCase>, public QwebpHarness
{
};

// Pictures with alpha go out as R, G, B, A; others as packed R, G, B rows
// (63 pixels make 189 bytes a row, where Qt's scan lines hold 192).
TEST_P(QwebpStillPixels, MatchWhatFfmpegDecodes)
{
    const StillCase &c = GetParam();
    const QString file = c.file();
    ASSERT_NE(open(file, c.fpsNum, 1), nullptr);
    const QImage expected = ffmpegPicture(file);
    ASSERT_EQ(expected.size(), QSize(63, 47));

    const FramePtr frame = frameAt(0);
    const Delivered image = imageOf(frame.get(), mlt_image_none, 63, 47);

    ASSERT_EQ(image.error, 0);
    EXPECT_EQ(image.format, c.format);
    EXPECT_EQ(image.width, 63);
    EXPECT_EQ(image.height, 47);
    EXPECT_EQ(image.size, 63 * 47 * c.bytesPerPixel);
    EXPECT_EQ(image.toImage(), expected);
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame.get()), "width"), 63);
    EXPECT_EQ(mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame.get()), "height"), 47);
}

INSTANTIATE_TEST_SUITE_P(
    Stills, QwebpStillPixels,
    testing::Values(StillCase{"OpaqueCached", opaqueStill, 25, mlt_image_rgb, 3},
                    StillCase{"OpaqueUncached", opaqueStill, 1, mlt_image_rgb, 3},
                    StillCase{"TranslucentCached", translucentStill, 25, mlt_image_rgba, 4},
                    StillCase{"TranslucentUncached", translucentStill, 1, mlt_image_rgba, 4}),
    CaseName());

struct InterpolationCase
{
    const char *name;
    const char *interp;  // null: not set
    bool smooth;
};

void PrintTo(const InterpolationCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpInterpolation : public testing::TestWithParam<InterpolationCase>, public QwebpHarness
{
};

// A one-pixel checker scaled by half as much again: fast scaling repeats
// black and white pixels, smooth scaling blends them into greys.
TEST_P(QwebpInterpolation, ScalesFastOnlyForNearestOrNone)
{
    const InterpolationCase &c = GetParam();
    ASSERT_NE(open(checkerStill()), nullptr);
    const FramePtr frame = frameAt(0);
    if (c.interp)
        mlt_properties_set(MLT_FRAME_PROPERTIES(frame.get()), "rescale.interp", c.interp);

    const Delivered image = imageOf(frame.get(), mlt_image_rgb, 24, 24);

    ASSERT_EQ(image.error, 0);
    ASSERT_EQ(image.width, 24);
    QSet<int> greys;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            greys.insert(qRed(image.pixel(x, y)));
    EXPECT_EQ(greys.size() > 2, c.smooth) << greys.size() << " levels of grey";
}

INSTANTIATE_TEST_SUITE_P(Settings, QwebpInterpolation,
                         testing::Values(InterpolationCase{"Nearest", "nearest", false},
                                         InterpolationCase{"None", "none", false},
                                         InterpolationCase{"Bilinear", "bilinear", true},
                                         InterpolationCase{"Other", "hyper", true},
                                         InterpolationCase{"Unset", nullptr, true}),
                         CaseName());

struct SizeRequest
{
    const char *name;
    int width, height;              // asked for
    int rescaleWidth, rescaleHeight;  // set on the frame when not 0
    int deliveredWidth, deliveredHeight;
};

void PrintTo(const SizeRequest &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpImageSize : public testing::TestWithParam<SizeRequest>, public QwebpHarness
{
};

// The picture fills the whole image whatever its shape: no aspect ratio
// is kept, so no border appears.
TEST_P(QwebpImageSize, PictureIsStretchedToTheSizeAskedFor)
{
    const SizeRequest &c = GetParam();
    ASSERT_NE(open(threePictureAnimation()), nullptr);
    const FramePtr frame = frameAt(0);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame.get());
    if (c.rescaleWidth)
        mlt_properties_set_int(properties, "rescale_width", c.rescaleWidth);
    if (c.rescaleHeight)
        mlt_properties_set_int(properties, "rescale_height", c.rescaleHeight);

    const Delivered image = imageOf(frame.get(), mlt_image_rgba, c.width, c.height);

    ASSERT_EQ(image.error, 0);
    ASSERT_EQ(image.format, mlt_image_rgba);
    EXPECT_EQ(image.width, c.deliveredWidth);
    EXPECT_EQ(image.height, c.deliveredHeight);
    EXPECT_EQ(image.size, c.deliveredWidth * c.deliveredHeight * 4);
    int red = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            red += colourLetter(image.pixel(x, y)) == 'R';
    EXPECT_EQ(red, image.width * image.height);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, QwebpImageSize,
    testing::Values(SizeRequest{"Wide", 100, 20, 0, 0, 100, 20}, SizeRequest{"Tall", 10, 90, 0, 0, 10, 90},
                    SizeRequest{"RescaleBoth", 64, 48, 320, 240, 320, 240},
                    SizeRequest{"RescaleWidthOnly", 64, 48, 320, 0, 320, 48},
                    SizeRequest{"NonPositiveRescaleIgnored", 30, 20, -4, -1, 30, 20},
                    SizeRequest{"NoSizeGivesThePicturesOwn", 0, 0, 0, 0, 64, 48}),
    CaseName());

// Conversions that the frame's conversion function makes for the producer.
using ConvertImage = int (*)(mlt_frame, uint8_t **, mlt_image_format *, mlt_image_format);
ConvertImage frameConversion = nullptr;
int conversions = 0;

int countedConversion(mlt_frame frame, uint8_t **image, mlt_image_format *input, mlt_image_format output)
{
    if (*input != output)
        ++conversions;
    return frameConversion(frame, image, input, output);
}

// A translucent still on a producer whose frames can convert images, as
// the loader's normalisers make them.
class QwebpConversion : public testing::Test, public QwebpHarness
{
protected:
    void SetUp() override
    {
        ASSERT_NE(open(translucentStill()), nullptr);
        mlt_filter converter = mlt_factory_filter(profile, "imageconvert", nullptr);
        ASSERT_NE(converter, nullptr);
        mlt_producer_attach(producer.get(), converter);
        mlt_filter_close(converter);
        conversions = 0;
    }

    FramePtr convertingFrame()
    {
        FramePtr frame = frameAt(0);
        if (frame && frame->convert_image) {
            frameConversion = frame->convert_image;
            frame->convert_image = countedConversion;
        }
        return frame;
    }

    static std::vector<uint8_t> alphaOf(mlt_frame frame)
    {
        int size = 0;
        const uint8_t *alpha = mlt_frame_get_alpha_size(frame, &size);
        return alpha ? std::vector<uint8_t>(alpha, alpha + size) : std::vector<uint8_t>();
    }
};

// The second request at the same size is served from the cache: no
// conversion, the same bytes and the same alpha plane.
TEST_F(QwebpConversion, Yuv422IsConvertedOnceThenServedFromTheCache)
{
    const FramePtr first = convertingFrame();
    ASSERT_NE(frameConversion, nullptr);
    const Delivered converted = producerImageOf(first.get(), mlt_image_yuv422, 32, 24);
    ASSERT_EQ(converted.error, 0);
    EXPECT_EQ(converted.format, mlt_image_yuv422);
    EXPECT_EQ(conversions, 1);
    const std::vector<uint8_t> alpha = alphaOf(first.get());
    ASSERT_EQ(alpha.size(), 32u * 24u);
    EXPECT_LT(alpha.front(), alpha[31]);  // alpha rises from left to right

    const FramePtr second = convertingFrame();
    const Delivered cached = producerImageOf(second.get(), mlt_image_yuv422, 32, 24);
    ASSERT_EQ(cached.error, 0);
    EXPECT_EQ(cached.format, mlt_image_yuv422);
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(cached.bytes, converted.bytes);
    EXPECT_NE(cached.address, converted.address);
    EXPECT_EQ(alphaOf(second.get()), alpha);
}

class QwebpUnconvertedRequest : public QwebpConversion, public testing::WithParamInterface<mlt_image_format>
{
};

TEST_P(QwebpUnconvertedRequest, GetsTheRenderedImageAsItIs)
{
    const FramePtr reference = convertingFrame();
    const Delivered rgba = producerImageOf(reference.get(), mlt_image_rgba, 32, 24);
    ASSERT_EQ(rgba.format, mlt_image_rgba);

    const FramePtr frame = convertingFrame();
    const Delivered image = producerImageOf(frame.get(), GetParam(), 32, 24);

    ASSERT_EQ(image.error, 0);
    EXPECT_EQ(image.format, mlt_image_rgba);
    EXPECT_EQ(image.bytes, rgba.bytes);
    EXPECT_EQ(conversions, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, QwebpUnconvertedRequest, testing::Values(mlt_image_none, mlt_image_movit),
                         [](const testing::TestParamInfo<mlt_image_format> &info) {
                             return std::string(info.param == mlt_image_none ? "None" : "Glsl");
                         });

// An alpha plane cached for a converted image never reaches a frame with
// an image of another size.
TEST_F(QwebpConversion, AlphaPlaneBelongsToTheImageItWasCachedWith)
{
    const FramePtr converted = convertingFrame();
    ASSERT_EQ(producerImageOf(converted.get(), mlt_image_yuv422, 32, 24).error, 0);
    ASSERT_EQ(alphaOf(converted.get()).size(), 32u * 24u);

    const FramePtr rendered = convertingFrame();
    ASSERT_EQ(producerImageOf(rendered.get(), mlt_image_rgba, 16, 12).error, 0);
    const FramePtr cached = convertingFrame();
    const Delivered image = producerImageOf(cached.get(), mlt_image_rgba, 16, 12);

    ASSERT_EQ(image.error, 0);
    EXPECT_EQ(image.width * image.height, 16 * 12);
    const std::vector<uint8_t> alpha = alphaOf(cached.get());
    EXPECT_TRUE(alpha.empty() || alpha.size() == 16u * 12u) << alpha.size() << " bytes of alpha";
}

// Converting an opaque picture, MLT's imageconvert sets an "alpha" that
// points at no plane. No frame carries it on or a copy of what lies there:
// neither the frame converted nor the next one, served from the cache.
TEST(QwebpOpaqueConversion, FramesCarryNoAlphaPlane)
{
    QwebpHarness harness;
    ASSERT_NE(harness.open(opaqueStill()), nullptr);
    mlt_filter converter = mlt_factory_filter(harness.profile, "imageconvert", nullptr);
    ASSERT_NE(converter, nullptr);
    mlt_producer_attach(harness.producer.get(), converter);
    mlt_filter_close(converter);

    for (mlt_position position : {0, 1}) {
        const FramePtr frame = harness.frameAt(position);
        const Delivered image = QwebpHarness::producerImageOf(frame.get(), mlt_image_yuv422, 32, 24);
        ASSERT_EQ(image.error, 0);
        EXPECT_EQ(image.format, mlt_image_yuv422);
        EXPECT_EQ(mlt_frame_get_alpha(frame.get()), nullptr) << "position " << position;
    }
}

} // namespace
