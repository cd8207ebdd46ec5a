#include "mltstartup.h"
#include "guards/pictureconversion.h"

#include <cstring>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>
#include <vector>

namespace {

// The conversions the engine makes in MLT's place, beside MLT's own: the
// rgba to YUV the engine writes for the frames it makes, and the frame
// conversion of avcolor_space at widths MLT's converters do not take.

// A frame of a producer in a profile of the colour space, with the frame
// conversion of avcolor_space, as the engine's thumbnail producer has it.
class ConvertingFrame
{
public:
    ConvertingFrame(int colorspace, const char *colorRange)
    {
        profile_ = mlt_profile_init("atsc_720p_25");
        profile_->colorspace = colorspace;
        producer_ = mlt_factory_producer(profile_, "colour", "black");
        filter_ = mlt_factory_filter(profile_, "avcolor_space", nullptr);
        if (producer_ && filter_)
            mlt_producer_attach(producer_, filter_);
        if (producer_)
            mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer_), &frame_, 0);
        if (frame_ && *colorRange)
            mlt_properties_set(MLT_FRAME_PROPERTIES(frame_), "consumer.color_range", colorRange);
    }
    ~ConvertingFrame()
    {
        if (frame_)
            mlt_frame_close(frame_);
        if (filter_)
            mlt_filter_close(filter_);
        if (producer_)
            mlt_producer_close(producer_);
        mlt_profile_close(profile_);
    }
    ConvertingFrame(const ConvertingFrame &) = delete;
    ConvertingFrame &operator=(const ConvertingFrame &) = delete;

    mlt_frame frame() const { return frame_; }

    // The picture converted by the frame's conversion, at its own size;
    // empty when the conversion fails.
    std::vector<uint8_t> converted(const std::vector<uint8_t> &picture, mlt_image_format from,
                                   mlt_image_format to, int width, int height)
    {
        if (!frame_ || !frame_->convert_image)
            return {};
        const int size = mlt_image_format_size(from, width, height, nullptr);
        auto *data = static_cast<uint8_t *>(mlt_pool_alloc(size));
        std::memcpy(data, picture.data(), size_t(size));
        mlt_frame_set_image(frame_, data, size, mlt_pool_release);
        // Each picture alone: no alpha plane of one before it.
        mlt_frame_set_alpha(frame_, nullptr, 0, nullptr);
        mlt_properties properties = MLT_FRAME_PROPERTIES(frame_);
        mlt_properties_set_int(properties, "width", width);
        mlt_properties_set_int(properties, "height", height);
        mlt_properties_set_int(properties, "format", from);
        uint8_t *image = data;
        mlt_image_format format = from;
        if (frame_->convert_image(frame_, &image, &format, to) != 0 || format != to || !image)
            return {};
        int madeSize = 0;
        mlt_properties_get_data(properties, "image", &madeSize);
        const int expected = mlt_image_format_size(to, width, height, nullptr);
        if (madeSize < expected)
            return {};
        return std::vector<uint8_t>(image, image + expected);
    }

private:
    mlt_profile profile_ = nullptr;
    mlt_producer producer_ = nullptr;
    mlt_filter filter_ = nullptr;
    mlt_frame frame_ = nullptr;
};

// Columns of four colours, then the same again: every conversion has
// chroma to pair up.
std::vector<uint8_t> rgbaColumns(int width, int height)
{
    const uint8_t colours[4][4] = {{0xff, 0, 0, 0xff}, {0, 0xff, 0, 0xff}, {0xbf, 0, 0xc0, 0xff}, {0x33, 0x66, 0xcc, 0xff}};
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&rgba[(size_t(y) * width + x) * 4], colours[(x / 2) % 4], 4);
    return rgba;
}

struct TargetCase
{
    const char *name;
    int colorspace;
    const char *colorRange;
};

std::ostream &operator<<(std::ostream &out, const TargetCase &c) { return out << c.name; }

class RgbaToYuv : public testing::TestWithParam<TargetCase>
{
protected:
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

TEST_P(RgbaToYuv, WritesWhatMltsOwnConversionWrites)
{
    const TargetCase &c = GetParam();
    ConvertingFrame frame(c.colorspace, c.colorRange);
    ASSERT_NE(frame.frame(), nullptr);
    const int width = 64, height = 4;
    const std::vector<uint8_t> rgba = rgbaColumns(width, height);

    const std::vector<uint8_t> mlts = frame.converted(rgba, mlt_image_rgba, mlt_image_yuv422, width, height);
    ASSERT_FALSE(mlts.empty());
    const YuvTarget target = yuvTargetOf(frame.frame());
    int size = 0;
    uint8_t *engines = poolImageFromRgba(rgba.data(), width * 4, width, height, mlt_image_yuv422, target, &size);
    ASSERT_NE(engines, nullptr);
    ASSERT_EQ(size_t(size), mlts.size());
    EXPECT_EQ(std::memcmp(engines, mlts.data(), mlts.size()), 0);
    mlt_pool_release(engines);
    EXPECT_EQ(target.colorspace, c.colorspace);
}

INSTANTIATE_TEST_SUITE_P(Targets, RgbaToYuv,
                         testing::Values(TargetCase{"Bt601", 601, ""}, TargetCase{"Bt709", 709, ""},
                                         TargetCase{"Smpte240m", 240, ""}, TargetCase{"Bt709FullRange", 709, "jpeg"},
                                         TargetCase{"Bt601FullRange", 601, "pc"},
                                         // MLT tells BT.2020 from nothing: its coefficients are BT.601's.
                                         TargetCase{"Bt2020", 2020, ""}),
                         [](const testing::TestParamInfo<TargetCase> &info) { return std::string(info.param.name); });

// A conversion at an unsound width gives the columns the same conversion
// gives the picture at a sound width, in MLT's layout at the picture's own
// size.
struct ConversionCase
{
    const char *name;
    mlt_image_format from;
    mlt_image_format to;
};

std::ostream &operator<<(std::ostream &out, const ConversionCase &c) { return out << c.name; }

using WidthParam = std::tuple<ConversionCase, int>;

class UnsoundWidthConversion : public testing::TestWithParam<WidthParam>
{
protected:
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

// The picture in the format at the width, made by MLT's conversion at a
// sound width and cut to MLT's layout.
std::vector<uint8_t> pictureIn(ConvertingFrame &frame, mlt_image_format format, int width, int height)
{
    const int wide = 64;
    const std::vector<uint8_t> rgba = rgbaColumns(wide, height);
    const std::vector<uint8_t> made =
        format == mlt_image_rgba ? rgba : frame.converted(rgba, mlt_image_rgba, format, wide, height);
    if (made.empty())
        return {};
    std::vector<uint8_t> cut(size_t(mlt_image_format_size(format, width, height, nullptr)));
    const int bytesPerPixel = format == mlt_image_rgba ? 4 : 2;
    for (int y = 0; y < height; ++y)
        std::memcpy(&cut[size_t(y) * width * bytesPerPixel], &made[size_t(y) * wide * bytesPerPixel],
                    size_t(width) * bytesPerPixel);
    return cut;
}

TEST_P(UnsoundWidthConversion, GivesTheColumnsOfASoundWidth)
{
    const ConversionCase &c = std::get<0>(GetParam());
    const int width = std::get<1>(GetParam());
    const int height = 6;
    ConvertingFrame frame(709, "");
    ASSERT_NE(frame.frame(), nullptr);
    const std::vector<uint8_t> picture = pictureIn(frame, c.from, width, height);
    const std::vector<uint8_t> wide = pictureIn(frame, c.from, 64, height);
    ASSERT_FALSE(picture.empty() || wide.empty());

    const std::vector<uint8_t> converted = frame.converted(picture, c.from, c.to, width, height);
    const std::vector<uint8_t> reference = frame.converted(wide, c.from, c.to, 64, height);
    ASSERT_FALSE(converted.empty() || reference.empty());
    const int bytesPerPixel = c.to == mlt_image_rgba ? 4 : 2;
    // The last pixel of an odd 4:2:2 row has no V of its own: that column
    // may differ in its chroma where its pair's neighbour differs.
    const int compared = c.to == mlt_image_yuv422 || c.from == mlt_image_yuv422 ? width - width % 2 : width;
    for (int y = 0; y < height; ++y)
        EXPECT_EQ(std::memcmp(&converted[size_t(y) * width * bytesPerPixel],
                              &reference[size_t(y) * 64 * bytesPerPixel], size_t(compared) * bytesPerPixel),
                  0)
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, UnsoundWidthConversion,
    testing::Combine(testing::Values(ConversionCase{"Yuv422ToRgba", mlt_image_yuv422, mlt_image_rgba},
                                     ConversionCase{"RgbaToYuv422", mlt_image_rgba, mlt_image_yuv422}),
                     testing::Values(1, 2, 3, 7, 14, 17, 33)),
    [](const testing::TestParamInfo<WidthParam> &info) {
        return std::string(std::get<0>(info.param).name) + std::to_string(std::get<1>(info.param)) + "Wide";
    });

// The scaler of MLT's swscale filter at widths it takes unsoundly: rows
// of one colour each stay rows of their colour, whatever the widths.
std::vector<uint8_t> rgbaRows(int width, int height)
{
    const uint8_t colours[3][4] = {{0xff, 0, 0, 0xff}, {0, 0xff, 0, 0xff}, {0x33, 0x66, 0xcc, 0xff}};
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::memcpy(&rgba[(size_t(y) * width + x) * 4], colours[y % 3], 4);
    return rgba;
}

using ScalingParam = std::tuple<int, int>;

class UnsoundWidthScaling : public testing::TestWithParam<ScalingParam>
{
protected:
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

TEST_P(UnsoundWidthScaling, KeepsEveryRowWhole)
{
    const int from = std::get<0>(GetParam());
    const int to = std::get<1>(GetParam());
    const int height = 6;
    ConvertingFrame frame(709, "");
    ASSERT_NE(frame.frame(), nullptr);
    mlt_profile profile = mlt_profile_init("atsc_720p_25");
    mlt_filter swscale = mlt_factory_filter(profile, "swscale", nullptr);
    ASSERT_NE(swscale, nullptr);
    using Scaler = int (*)(mlt_frame, uint8_t **, mlt_image_format *, int, int, int, int);
    const auto scale = reinterpret_cast<Scaler>(mlt_properties_get_data(MLT_FILTER_PROPERTIES(swscale), "method", nullptr));
    ASSERT_NE(scale, nullptr);

    // The rows in 4:2:2 as MLT's own conversion makes them, at the width.
    const std::vector<uint8_t> yuv = frame.converted(rgbaRows(from, height), mlt_image_rgba, mlt_image_yuv422, from, height);
    ASSERT_FALSE(yuv.empty());
    auto *image = static_cast<uint8_t *>(mlt_pool_alloc(int(yuv.size())));
    std::memcpy(image, yuv.data(), yuv.size());
    mlt_frame_set_image(frame.frame(), image, int(yuv.size()), mlt_pool_release);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame.frame());
    mlt_properties_set_int(properties, "width", from);
    mlt_properties_set_int(properties, "height", height);
    // As the rescale filter names its interpolation to the scaler.
    mlt_properties_set(properties, "rescale.interp", "bilinear");
    mlt_properties_set(properties, "consumer.rescale", "bilinear");
    mlt_image_format format = mlt_image_yuv422;
    ASSERT_EQ(scale(frame.frame(), &image, &format, from, height, to, height), 0);
    ASSERT_EQ(format, mlt_image_yuv422);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = image + size_t(y) * to * 2;
        const uint8_t *first = yuv.data() + size_t(y) * from * 2;
        for (int x = 0; x < to; ++x) {
            EXPECT_NEAR(row[x * 2], first[0], 2) << "row " << y << " column " << x;
            EXPECT_NEAR(row[x * 2 + 1], first[x % 2 == 0 ? 1 : 3], 2) << "row " << y << " column " << x;
        }
    }
    mlt_filter_close(swscale);
    mlt_profile_close(profile);
}

INSTANTIATE_TEST_SUITE_P(Widths, UnsoundWidthScaling,
                         testing::Values(ScalingParam{64, 32}, ScalingParam{33, 64}, ScalingParam{64, 33}, ScalingParam{1279, 640},
                                         ScalingParam{7, 40}, ScalingParam{40, 7}, ScalingParam{2, 3}),
                         [](const testing::TestParamInfo<ScalingParam> &info) {
                             return "From" + std::to_string(std::get<0>(info.param)) + "To"
                                    + std::to_string(std::get<1>(info.param));
                         });

} // namespace

