/*
 * Checks that the avcolor_space filter converts between packed rgb or rgba and 4:2:2 at odd widths
 * without misplacing or skipping rows. Each case builds a ramp picture in the source format and
 * wraps it in a frame that the filter has processed. It then fills released pool memory with a
 * marker and asks the frame for the target format. Every row must match the first byte for byte
 * and follow the ramp within 3 levels. For rgba sources, the alpha plane split off during
 * conversion must hold the source alpha and come back intact when rgba is asked for again.
 */
#include "mltstartup.h"

#include <cstring>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

// A frame converted by the converter that every clip of the engine is given
// (avcolor_space), between packed rgb or rgba and 4:2:2. Every row of the
// picture is the same grey ramp, brighter to the right, so that a row laid
// out or read at another length comes out shifted against the first, and a
// row left unwritten differs from it.

struct ConversionCase
{
    // Used as the test's printed and generated name.
    const char *name;
    int width;
    mlt_image_format from;
    mlt_image_format to;
};

std::ostream &operator<<(std::ostream &out, const ConversionCase &c) { return out << c.name; }

// Six rows give five rows to compare against the first.
constexpr int pictureHeight = 6;
// Alpha written into every rgba source pixel and expected back unchanged wherever rgba comes out.
constexpr uint8_t translucent = 160;

uint8_t greyOf(int x, int width)
{
    // Runs from 30 at the left to 220 at the right. For width 3: x=0 gives 30, x=1 gives
    // 30+190/2=125, x=2 gives 220. A width of 1 divides by 1 rather than 0.
    return uint8_t(30 + (190 * x) / (width > 1 ? width - 1 : 1));
}

int bytesPerPixel(mlt_image_format format)
{
    // Any format other than rgba or rgb is counted as 4:2:2, two bytes a pixel.
    return format == mlt_image_rgba ? 4 : format == mlt_image_rgb ? 3 : 2;
}

int rowBytes(mlt_image_format format, int width)
{
    // Rows carry no padding, so a 4:2:2 row of width 99 is 198 bytes.
    return width * bytesPerPixel(format);
}

// The ramp in the format, laid out as MLT lays it out: a 4:2:2 row of an
// odd width ends in the last pixel with its U.
std::vector<uint8_t> ramp(mlt_image_format format, int width)
{
    std::vector<uint8_t> picture(size_t(rowBytes(format, width)) * pictureHeight);
    for (int y = 0; y < pictureHeight; ++y) {
        uint8_t *row = picture.data() + size_t(y) * rowBytes(format, width);
        for (int x = 0; x < width; ++x) {
            const uint8_t grey = greyOf(x, width);
            uint8_t *pixel = row + x * bytesPerPixel(format);
            if (format == mlt_image_yuv422) {
                // Luma in the 16 to 235 range. Grey 220 gives 16+48180/255=16+188=204, and grey 30
                // gives 16+25=41.
                pixel[0] = uint8_t(16 + grey * 219 / 255);
                // Both the U and the V positions get 128, so each pixel has no colour and odd and
                // even columns look alike.
                pixel[1] = 128;
            } else {
                pixel[0] = pixel[1] = pixel[2] = grey;
                if (format == mlt_image_rgba)
                    pixel[3] = translucent;
            }
        }
    }
    return picture;
}

// Memory that nothing writes shows as this.
void dirtyThePool(int size)
{
    std::vector<void *> blocks;
    // Eight blocks are filled and then released back to the pool, so a later allocation of this
    // size can receive memory still holding the marker.
    for (int i = 0; i < 8; ++i) {
        void *block = mlt_pool_alloc(size);
        std::memset(block, 0xa5, size_t(size));
        blocks.push_back(block);
    }
    for (void *block : blocks)
        mlt_pool_release(block);
}

class OddWidthConversion : public testing::TestWithParam<ConversionCase>
{
protected:
    void SetUp() override
    {
        ASSERT_NE(startMlt(), nullptr);
        profile = mlt_profile_init("atsc_1080p_25");
        // The colour producer only supplies the service that test frames belong to; its own
        // picture is never asked for.
        producer = mlt_factory_producer(profile, "colour", "black");
        converter = mlt_factory_filter(profile, "avcolor_space", nullptr);
        ASSERT_NE(producer, nullptr);
        ASSERT_NE(converter, nullptr);
    }

    void TearDown() override
    {
        // Closed in the reverse order of creation.
        mlt_filter_close(converter);
        mlt_producer_close(producer);
        mlt_profile_close(profile);
    }

    // A frame that holds the picture, with the converter's conversion.
    mlt_frame frameOf(const std::vector<uint8_t> &picture, mlt_image_format format, int width)
    {
        mlt_frame frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
        // The copy lives in pool memory because the frame is handed mlt_pool_release to free it.
        auto *image = static_cast<uint8_t *>(mlt_pool_alloc(int(picture.size())));
        std::memcpy(image, picture.data(), picture.size());
        mlt_frame_set_image(frame, image, int(picture.size()), mlt_pool_release);
        mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
        // These properties tell mlt_frame_get_image what the attached buffer holds.
        mlt_properties_set_int(properties, "format", format);
        mlt_properties_set_int(properties, "width", width);
        mlt_properties_set_int(properties, "height", pictureHeight);
        mlt_properties_set_int(properties, "progressive", 1);
        // The test dirties the pool only after this and before asking for the image, expecting the
        // conversion to run inside that later request.
        mlt_filter_process(converter, frame);
        return frame;
    }

    mlt_profile profile = nullptr;
    mlt_producer producer = nullptr;
    mlt_filter converter = nullptr;
};

void expectEveryRowLikeTheFirst(const uint8_t *image, int bytes)
{
    // A row written at the wrong length or left unwritten differs from row 0 here.
    for (int y = 1; y < pictureHeight; ++y)
        EXPECT_EQ(std::memcmp(image, image + size_t(y) * bytes, size_t(bytes)), 0) << "row " << y;
}

void expectTheRamp(const uint8_t *row, mlt_image_format format, int width, uint8_t alpha = 255)
{
    for (int x = 0; x < width; ++x) {
        const uint8_t *pixel = row + x * bytesPerPixel(format);
        if (format == mlt_image_yuv422) {
            // Same luma formula as ramp, with 3 levels allowed for rounding.
            EXPECT_NEAR(pixel[0], 16 + greyOf(x, width) * 219 / 255, 3) << "column " << x;
            EXPECT_NEAR(pixel[1], 128, 3) << "column " << x;
            continue;
        }
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], greyOf(x, width), 3) << "column " << x;
        if (format == mlt_image_rgba) {
            EXPECT_EQ(pixel[3], alpha) << "column " << x;
        }
    }
}

TEST_P(OddWidthConversion, WritesEveryRowInMltsLayout)
{
    const ConversionCase &c = GetParam();
    mlt_frame frame = frameOf(ramp(c.from, c.width), c.from, c.width);
    // Sized for one column more than asked, so the dirtied blocks are at least as large as the
    // converted image.
    dirtyThePool(mlt_image_format_size(c.to, c.width + 1, pictureHeight, nullptr));

    uint8_t *image = nullptr;
    mlt_image_format format = c.to;
    int width = 0;
    int height = 0;
    ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &width, &height, 0), 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(format, c.to);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, pictureHeight);
    expectEveryRowLikeTheFirst(image, rowBytes(c.to, c.width));
    // The alpha argument matters only when the target is rgba.
    expectTheRamp(image, c.to, c.width, c.from == mlt_image_rgba ? translucent : 255);

    // The alpha plane taken from rgba is the picture's, and goes back
    // into rgba with it.
    if (c.from == mlt_image_rgba) {
        int alphaSize = 0;
        const uint8_t *alpha = mlt_frame_get_alpha_size(frame, &alphaSize);
        ASSERT_NE(alpha, nullptr);
        // One alpha byte per pixel; width 99 gives 594 bytes.
        EXPECT_EQ(alphaSize, c.width * pictureHeight);
        for (int i = 0; i < c.width * pictureHeight; ++i)
            ASSERT_EQ(alpha[i], translucent) << "alpha " << i;

        // Asks the same frame, now holding 4:2:2, for rgba again, so the stored alpha plane must
        // be merged back.
        format = mlt_image_rgba;
        ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &width, &height, 0), 0);
        ASSERT_EQ(format, mlt_image_rgba);
        expectEveryRowLikeTheFirst(image, rowBytes(mlt_image_rgba, c.width));
        expectTheRamp(image, mlt_image_rgba, c.width, translucent);
    }
    mlt_frame_close(frame);
}

// Widths 99, 21 and 3 are odd, and width 100 is the even case that must keep passing.
INSTANTIATE_TEST_SUITE_P(
    Widths, OddWidthConversion,
    testing::Values(ConversionCase{"RgbaToYuv422", 99, mlt_image_rgba, mlt_image_yuv422},
                    ConversionCase{"RgbToYuv422", 21, mlt_image_rgb, mlt_image_yuv422},
                    ConversionCase{"Yuv422ToRgba", 99, mlt_image_yuv422, mlt_image_rgba},
                    ConversionCase{"Yuv422ToRgb", 21, mlt_image_yuv422, mlt_image_rgb},
                    ConversionCase{"NarrowRgbaToYuv422", 3, mlt_image_rgba, mlt_image_yuv422},
                    ConversionCase{"NarrowYuv422ToRgba", 3, mlt_image_yuv422, mlt_image_rgba},
                    ConversionCase{"EvenWidthLeftToMlt", 100, mlt_image_rgba, mlt_image_yuv422}),
    [](const testing::TestParamInfo<ConversionCase> &info) { return std::string(info.param.name); });

} // namespace
