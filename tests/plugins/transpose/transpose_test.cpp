/*
 * Tests the transpose filter on its own by calling filter_transpose_init and its image step
 * directly. A SourceImage pushed onto a frame's stack with deliverSourceImage acts as the service
 * below. It records what the filter asked for and hands back fixed bytes. convertLumaToGrey, set
 * as the frame's conversion, turns yuv422 into grey rgba so each pixel can be traced.
 * TransposeFrame builds a 6 x 3 profile, an instance made with "1", a frame and a capture of the
 * filter's debug log.
 */
#include "transpose/filter_transpose.h"
#include "mltstartup.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Marks a case with no "dir" property at all, which setDir and the recording test tell apart from
// a dir of 0.
constexpr int absentDir = -1;

// What the service below the filter delivers, and what it was asked for.
struct SourceImage
{
    mlt_image_format format = mlt_image_rgba;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> alpha;  // recorded on the frame when not empty
    // A nonzero value is returned by deliverSourceImage at once, before any image is set.
    int error = 0;

    // The fields below are filled in by deliverSourceImage; the -1 and none starting values show
    // when it was never reached.
    bool called = false;
    int requestedWidth = -1;
    int requestedHeight = -1;
    mlt_image_format requestedFormat = mlt_image_none;
    int requestedWritable = -1;
    // The buffers handed to the frame, kept so tests can tell the source's own buffer from a new
    // one made by the filter.
    uint8_t *delivered = nullptr;
    uint8_t *deliveredAlpha = nullptr;
};

// Copies into MLT's pool because the frame frees what it is given with mlt_pool_release.
uint8_t *poolCopy(const std::vector<uint8_t> &bytes)
{
    auto *copy = static_cast<uint8_t *>(mlt_pool_alloc(int(bytes.size())));
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Delivers its image at its own size, whatever was asked, as producers do.
int deliverSourceImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width,
                       int *height, int writable)
{
    // getImage pushed this pointer before the function itself, so once the function has been
    // popped and called the pointer is next on the stack.
    auto *source = static_cast<SourceImage *>(mlt_frame_pop_service(frame));
    source->called = true;
    source->requestedWidth = *width;
    source->requestedHeight = *height;
    source->requestedFormat = *format;
    source->requestedWritable = writable;
    // On error the out parameters keep what the caller asked for.
    if (source->error)
        return source->error;

    source->delivered = poolCopy(source->bytes);
    // The frame owns the copy from here on, while the vector stays intact for comparisons.
    mlt_frame_set_image(frame, source->delivered, int(source->bytes.size()), mlt_pool_release);
    if (!source->alpha.empty()) {
        source->deliveredAlpha = poolCopy(source->alpha);
        mlt_frame_set_alpha(frame, source->deliveredAlpha, int(source->alpha.size()), mlt_pool_release);
    }
    *image = source->delivered;
    *format = source->format;
    *width = source->width;
    *height = source->height;
    return 0;
}

// A conversion that keeps the luma of yuv422 as grey rgba, so that pixels
// can be followed exactly. Like some of MLT's, it leaves the frame's
// "format" property to its caller.
int convertLumaToGrey(mlt_frame frame, uint8_t **image, mlt_image_format *input, mlt_image_format output)
{
    if (*input == output)
        return 0;
    // Only yuv422 to rgba is handled; any other pair fails with 1.
    if (*input != mlt_image_yuv422 || output != mlt_image_rgba)
        return 1;
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    // The size comes from the frame's properties, as the conversion is given no width or height.
    const int pixels = mlt_properties_get_int(properties, "width") * mlt_properties_get_int(properties, "height");
    auto *rgba = static_cast<uint8_t *>(mlt_pool_alloc(pixels * 4));
    for (int i = 0; i < pixels; ++i) {
        // Packed yuv422 stores Y U Y V, so pixel i's luma is byte 2 i; luma 60 becomes (60, 60,
        // 60, 255).
        std::memset(rgba + i * 4, (*image)[i * 2], 3);
        rgba[i * 4 + 3] = 255;
    }
    // Setting the new image on the frame releases the yuv buffer it held.
    mlt_frame_set_image(frame, rgba, pixels * 4, mlt_pool_release);
    *image = rgba;
    *input = mlt_image_rgba;
    return 0;
}

// Gives each pixel of a picture up to 16 wide bytes of its own: pixel (2, 1) is (18, 102, 201,
// 248).
std::vector<uint8_t> uniqueRgbaPixels(int width, int height)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes.insert(bytes.end(), {uint8_t(16 * y + x), uint8_t(100 + x), uint8_t(200 + y), uint8_t(250 - x)});
    return bytes;
}

// Luma 20, 40, ... with neutral chroma.
std::vector<uint8_t> uniqueYuv422Pixels(int width, int height)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width * height; ++i)
        bytes.insert(bytes.end(), {uint8_t(20 + 20 * i), 128});
    return bytes;
}

// Bytes 3, 10, 17 and so on, so each pixel of a small plane has its own alpha.
std::vector<uint8_t> uniquePlane(int width, int height)
{
    std::vector<uint8_t> plane;
    for (int i = 0; i < width * height; ++i)
        plane.push_back(uint8_t(3 + 7 * i));
    return plane;
}

// Where a pixel of a width x height picture lands after the turn.
std::pair<int, int> turnedPosition(int dir, int x, int y, int width, int height)
{
    if (dir == 1)
        return {height - 1 - y, x};
    return {y, width - 1 - x};
}

// The picture turned by the geometry of a quarter turn, any bytes a pixel.
std::vector<uint8_t> turned(const std::vector<uint8_t> &bytes, int bytesPerPixel, int dir, int width,
                            int height)
{
    // Turned rows are height pixels long, hence row * height below.
    std::vector<uint8_t> result(bytes.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto [column, row] = turnedPosition(dir, x, y, width, height);
            std::memcpy(&result[(row * height + column) * bytesPerPixel],
                        &bytes[(y * width + x) * bytesPerPixel], bytesPerPixel);
        }
    return result;
}

// What convertLumaToGrey makes of the same bytes, to compare turned yuv sources against.
std::vector<uint8_t> greyRgba(const std::vector<uint8_t> &yuv422)
{
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < yuv422.size(); i += 2)
        rgba.insert(rgba.end(), {yuv422[i], yuv422[i], yuv422[i], 255});
    return rgba;
}

// The log callback gets no test state, so lines collect here; SetUp clears it.
std::vector<std::string> capturedLog;

void captureLog(void *, int level, const char *format, va_list arguments)
{
    if (level != MLT_LOG_DEBUG)
        return;
    char line[1024];
    // Lines longer than 1023 characters are cut short.
    std::vsnprintf(line, sizeof line, format, arguments);
    // Only the filter's own lines are kept, so other services' debug output cannot disturb the
    // exact comparisons.
    if (std::strstr(line, "[filter transpose]"))
        capturedLog.emplace_back(line);
}

// One frame on its way through an active instance to a fake source, with
// the process step done and the image step ready to be called.
class TransposeFrame : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(startMlt(), nullptr);
        profile = mlt_profile_init(nullptr);
        // The profile's 6 x 3 differs from the 4 x 2 source, so a source request of 6 x 3 can only
        // come from the profile.
        profile->width = 6;
        profile->height = 3;
        // The argument "1" makes this an active instance, the one that turns pixels.
        filter = filter_transpose_init(profile, mlt_service_filter_type, "transpose", const_cast<char *>("1"));
        ASSERT_NE(filter, nullptr);
        mlt_properties_set_data(MLT_FILTER_PROPERTIES(filter), "_profile", profile, 0, nullptr, nullptr);
        frame = mlt_frame_init(nullptr);
        capturedLog.clear();
        // The filter's line is written at debug level; TearDown restores warning level and removes
        // the callback so later tests are not captured.
        mlt_log_set_level(MLT_LOG_DEBUG);
        mlt_log_set_callback(captureLog);
    }

    void TearDown() override
    {
        mlt_log_set_callback(nullptr);
        mlt_log_set_level(MLT_LOG_WARNING);
        mlt_frame_close(frame);
        mlt_filter_close(filter);
        mlt_profile_close(profile);
    }

    void setDir(int dir)
    {
        // An absent dir leaves the property unset instead of writing -1.
        if (dir != absentDir)
            mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "dir", dir);
    }

    // Runs the filter's process step over the source, then its image step.
    int getImage(mlt_image_format requestedFormat, int requestedWidth, int requestedHeight, int writable = 0)
    {
        // The source sits below the filter: its data first, then the function that will pop it.
        mlt_frame_push_service(frame, &source);
        mlt_frame_push_get_image(frame, deliverSourceImage);
        mlt_filter_process(filter, frame);
        // Every case expects the process step to have pushed transpose_get_image, including those
        // that end up passing the picture through.
        mlt_get_image imageStep = mlt_frame_pop_get_image(frame);
        EXPECT_EQ(imageStep, transpose_get_image);
        // The outputs land in the fixture's fields for the test to read.
        format = requestedFormat;
        width = requestedWidth;
        height = requestedHeight;
        return imageStep(frame, &image, &format, &width, &height, writable);
    }

    std::vector<uint8_t> delivered(int bytesPerPixel) const
    {
        // Reads as many bytes as the output size and the given bytes per pixel make.
        return std::vector<uint8_t>(image, image + width * height * bytesPerPixel);
    }

    uint8_t *frameImage() const
    {
        // The buffer the frame itself holds, to check that the turned picture is owned by the
        // frame.
        return static_cast<uint8_t *>(mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "image", nullptr));
    }

    mlt_profile profile = nullptr;
    mlt_filter filter = nullptr;
    mlt_frame frame = nullptr;
    SourceImage source;
    uint8_t *image = nullptr;
    mlt_image_format format = mlt_image_none;
    int width = 0;
    int height = 0;
};

struct RotationCase
{
    const char *name;
    int dir;
    mlt_image_format sourceFormat;
    bool withConversion;
    int requestWidth;
    int requestHeight;
    int expectedRequestWidth;   // what the source below is asked for
    int expectedRequestHeight;
    // Whether a 2 x 4 rgba picture is expected instead of the source as delivered.
    bool turns;
};

void PrintTo(const RotationCase &c, std::ostream *os)
{
    *os << c.name;
}

class Rotation : public TransposeFrame, public testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, DeliversTheTurnedPictureOrTheSourceAsItWas)
{
    const RotationCase &c = GetParam();
    source.format = c.sourceFormat;
    source.width = 4;
    source.height = 2;
    const bool yuv = c.sourceFormat == mlt_image_yuv422;
    source.bytes = yuv ? uniqueYuv422Pixels(4, 2) : uniqueRgbaPixels(4, 2);
    if (c.withConversion)
        frame->convert_image = convertLumaToGrey;
    setDir(c.dir);

    // Writable 1 is passed so the test can check it reaches the source unchanged.
    ASSERT_EQ(getImage(c.sourceFormat, c.requestWidth, c.requestHeight, 1), 0);

    ASSERT_TRUE(source.called);
    EXPECT_EQ(source.requestedWidth, c.expectedRequestWidth);
    EXPECT_EQ(source.requestedHeight, c.expectedRequestHeight);
    // The source is asked for the caller's format even when the result will be rgba; conversion
    // comes after delivery.
    EXPECT_EQ(source.requestedFormat, c.sourceFormat);
    EXPECT_EQ(source.requestedWritable, 1);

    if (c.turns) {
        EXPECT_EQ(format, mlt_image_rgba);
        EXPECT_EQ(width, 2);
        EXPECT_EQ(height, 4);
        // A yuv source is expected in the grey form convertLumaToGrey gives it.
        const std::vector<uint8_t> rgba = yuv ? greyRgba(source.bytes) : source.bytes;
        EXPECT_EQ(delivered(4), turned(rgba, 4, c.dir, 4, 2));
        // A new buffer that the frame owns, whatever the writable flag said.
        // (A converted source is freed before the turn, and the pool may
        // hand out its address again.)
        if (!yuv) {
            EXPECT_NE(image, source.delivered);
        }
        EXPECT_EQ(image, frameImage());
        const char *formatName = yuv ? "yuv422" : "rgba";
        // One debug line names the format the source delivered and the sizes before and after,
        // such as "yuv422 4x2 -> 2x4" even though the picture was turned as rgba.
        EXPECT_EQ(capturedLog, std::vector<std::string>{std::string("[filter transpose] ") + formatName
                                                        + " 4x2 -> 2x4\n"});
    } else {
        // Passing through hands back the source's own buffer, format and size.
        EXPECT_EQ(image, source.delivered);
        EXPECT_EQ(format, c.sourceFormat);
        EXPECT_EQ(width, 4);
        EXPECT_EQ(height, 2);
        EXPECT_EQ(delivered(yuv ? 2 : 4), source.bytes);
    }
    // Only dirs 1 and 2 may log; the others must stay silent.
    if (c.dir != 1 && c.dir != 2) {
        EXPECT_TRUE(capturedLog.empty());
    }
}

// A zero on either side of the request makes the source be asked for the whole 6 x 3 profile size,
// while a nonzero request such as 8 x 4 is passed down as it is, not swapped for the turn. Without
// a conversion set on the frame, a yuv422 source comes back unturned.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rotation,
    testing::Values(RotationCase{"RgbaClockwise", 1, mlt_image_rgba, true, 4, 2, 4, 2, true},
                    RotationCase{"RgbaCounterClockwise", 2, mlt_image_rgba, true, 4, 2, 4, 2, true},
                    RotationCase{"DirZeroPasses", 0, mlt_image_rgba, true, 4, 2, 4, 2, false},
                    RotationCase{"DirThreePasses", 3, mlt_image_rgba, true, 4, 2, 4, 2, false},
                    RotationCase{"AbsentDirPasses", absentDir, mlt_image_rgba, true, 4, 2, 4, 2, false},
                    RotationCase{"PassingKeepsOtherFormats", 0, mlt_image_yuv422, true, 4, 2, 4, 2, false},
                    RotationCase{"Yuv422IsConvertedThenTurned", 1, mlt_image_yuv422, true, 4, 2, 4, 2, true},
                    RotationCase{"Yuv422CounterClockwise", 2, mlt_image_yuv422, true, 4, 2, 4, 2, true},
                    RotationCase{"Yuv422WithoutConversionIsNotTurned", 1, mlt_image_yuv422, false, 4, 2, 4, 2,
                                 false},
                    RotationCase{"ZeroRequestAsksForTheProfileSize", 1, mlt_image_rgba, true, 0, 0, 6, 3, true},
                    RotationCase{"OneZeroSideAsksForTheProfileSize", 2, mlt_image_rgba, true, 0, 2, 6, 3, true},
                    RotationCase{"TheRequestIsNotSwapped", 1, mlt_image_rgba, true, 8, 4, 8, 4, true}),
    [](const testing::TestParamInfo<RotationCase> &info) { return std::string(info.param.name); });

TEST_F(TransposeFrame, TopLeftPixelLandsTopRightClockwiseAndBottomLeftCounterClockwise)
{
    // Each turn gets a fresh frame and source, as getImage consumes the frame's stack and the
    // source's records.
    for (const auto &[dir, column, row] : {std::tuple{1, 1, 0}, std::tuple{2, 0, 3}}) {
        mlt_frame_close(frame);
        frame = mlt_frame_init(nullptr);
        source = SourceImage{};
        source.width = 4;
        source.height = 2;
        source.bytes = std::vector<uint8_t>(4 * 2 * 4, 0);
        // Only the top-left pixel's four bytes are 255; everything else is 0.
        std::memset(source.bytes.data(), 255, 4);  // the top-left pixel
        setDir(dir);

        ASSERT_EQ(getImage(mlt_image_rgba, 4, 2), 0);
        ASSERT_EQ(width, 2);
        // In the 2-wide output, (1, 0) for dir 1 starts at byte 4 and (0, 3) for dir 2 at byte 24.
        const uint8_t *pixel = image + (row * width + column) * 4;
        EXPECT_EQ(pixel[0], 255) << "dir " << dir;
        // Exactly four bytes of 255 show the pixel was moved, not copied to more than one place.
        EXPECT_EQ(std::count(image, image + 2 * 4 * 4, 255), 4) << "dir " << dir;
    }
}

// A separate alpha plane, left on the frame by a conversion that keeps it
// apart from the rgba image.
struct AlphaCase
{
    const char *name;
    int dir;
    int alphaBytes;  // recorded with the frame's alpha
    bool turns;
};

void PrintTo(const AlphaCase &c, std::ostream *os)
{
    *os << c.name;
}

class AlphaPlane : public TransposeFrame, public testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaPlane, IsTurnedWithTheImageWhenItCoversIt)
{
    const AlphaCase &c = GetParam();
    source.format = mlt_image_yuv422;
    source.width = 4;
    source.height = 2;
    source.bytes = uniqueYuv422Pixels(4, 2);
    source.alpha = uniquePlane(4, 2);
    // Cutting the plane to fewer bytes than the 8 pixels makes it not cover the image.
    source.alpha.resize(c.alphaBytes);
    frame->convert_image = convertLumaToGrey;
    setDir(c.dir);

    ASSERT_EQ(getImage(mlt_image_yuv422, 4, 2), 0);
    ASSERT_EQ(width, 2);
    ASSERT_EQ(height, 4);

    int alphaSize = 0;
    auto *alpha = static_cast<uint8_t *>(mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "alpha", &alphaSize));
    ASSERT_NE(alpha, nullptr);
    if (c.turns) {
        // A turned plane is a new 8-byte buffer; clockwise, byte 0 (value 3) moves to index 1.
        EXPECT_NE(alpha, source.deliveredAlpha);
        ASSERT_EQ(alphaSize, 8);
        EXPECT_EQ(std::vector<uint8_t>(alpha, alpha + 8), turned(source.alpha, 1, c.dir, 4, 2));
    } else {
        // A plane smaller than the image stays as delivered, with the same buffer and size.
        EXPECT_EQ(alpha, source.deliveredAlpha);
        EXPECT_EQ(alphaSize, c.alphaBytes);
        EXPECT_EQ(std::vector<uint8_t>(alpha, alpha + alphaSize), source.alpha);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AlphaPlane,
                         testing::Values(AlphaCase{"Clockwise", 1, 8, true},
                                         AlphaCase{"CounterClockwise", 2, 8, true},
                                         AlphaCase{"SmallerThanTheImageStays", 1, 7, false}),
                         [](const testing::TestParamInfo<AlphaCase> &info) { return std::string(info.param.name); });

// MLT's own conversion moves the alpha plane into the rgba image; the turned
// image carries it in its fourth byte.
TEST_F(TransposeFrame, AlphaMovedIntoRgbaByMltConversionTurnsWithTheImage)
{
    // Processing MLT's avcolor_space filter on the frame installs its conversion there, as the
    // next assertion checks.
    mlt_filter converter = mlt_factory_filter(profile, "avcolor_space", nullptr);
    ASSERT_NE(converter, nullptr);
    mlt_filter_process(converter, frame);
    ASSERT_NE(frame->convert_image, nullptr);
    source.format = mlt_image_yuv422;
    source.width = 4;
    source.height = 2;
    source.bytes = uniqueYuv422Pixels(4, 2);
    source.alpha = uniquePlane(4, 2);
    setDir(1);

    ASSERT_EQ(getImage(mlt_image_yuv422, 4, 2), 0);
    ASSERT_EQ(format, mlt_image_rgba);
    ASSERT_EQ(width, 2);
    ASSERT_EQ(height, 4);
    std::vector<uint8_t> alphaBytes;
    // The fourth byte of each turned rgba pixel holds the alpha.
    for (int i = 0; i < 8; ++i)
        alphaBytes.push_back(image[i * 4 + 3]);
    EXPECT_EQ(alphaBytes, turned(source.alpha, 1, 1, 4, 2));
    mlt_filter_close(converter);
}

// The recording instance: what it writes on a frame that arrives with a
// media size of 1920 x 1080.
struct RecordingCase
{
    const char *name;
    int dir;
    int mediaWidth;
    int mediaHeight;
};

void PrintTo(const RecordingCase &c, std::ostream *os)
{
    *os << c.name;
}

class Recording : public testing::TestWithParam<RecordingCase>
{
protected:
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

TEST_P(Recording, WritesTheDirectionAndSwapsTheMediaSizeForAQuarterTurn)
{
    const RecordingCase &c = GetParam();
    // Made with no argument, the instance is not active and only records.
    mlt_filter filter = filter_transpose_init(nullptr, mlt_service_filter_type, "transpose", nullptr);
    ASSERT_NE(filter, nullptr);
    if (c.dir != absentDir)
        mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "dir", c.dir);
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "meta.media.width", 1920);
    mlt_properties_set_int(properties, "meta.media.height", 1080);
    // Depth of the image stack before processing, to show afterwards that no image step was
    // pushed.
    const int stackDepth = mlt_deque_count(MLT_FRAME_IMAGE_STACK(frame));

    EXPECT_EQ(mlt_filter_process(filter, frame), frame);

    // An absent dir is written to the frame as 0.
    EXPECT_EQ(mlt_properties_get_int(properties, "dir"), c.dir == absentDir ? 0 : c.dir);
    // The original size is recorded whatever the dir; only dirs 1 and 2 swap the media width and
    // height.
    EXPECT_EQ(mlt_properties_get_int(properties, "transpose.original_width"), 1920);
    EXPECT_EQ(mlt_properties_get_int(properties, "transpose.original_height"), 1080);
    EXPECT_EQ(mlt_properties_get_int(properties, "meta.media.width"), c.mediaWidth);
    EXPECT_EQ(mlt_properties_get_int(properties, "meta.media.height"), c.mediaHeight);
    EXPECT_EQ(mlt_deque_count(MLT_FRAME_IMAGE_STACK(frame)), stackDepth);  // pixels stay untouched
    mlt_frame_close(frame);
    mlt_filter_close(filter);
}

INSTANTIATE_TEST_SUITE_P(Cases, Recording,
                         testing::Values(RecordingCase{"Clockwise", 1, 1080, 1920},
                                         RecordingCase{"CounterClockwise", 2, 1080, 1920},
                                         RecordingCase{"Zero", 0, 1920, 1080},
                                         RecordingCase{"Three", 3, 1920, 1080},
                                         RecordingCase{"Absent", absentDir, 1920, 1080}),
                         [](const testing::TestParamInfo<RecordingCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(TransposeConstruction, ArgumentDecidesTheActiveInstance)
{
    ASSERT_NE(startMlt(), nullptr);
    // "active" takes the number read from the argument: none and "yes" give 0, and "3x" gives 3
    // from its leading digit.
    const std::pair<const char *, int> cases[] = {{nullptr, 0}, {"1", 1}, {"2", 2}, {"0", 0}, {"yes", 0}, {"3x", 3}};
    for (const auto &[argument, active] : cases) {
        mlt_filter filter =
            filter_transpose_init(nullptr, mlt_service_filter_type, "transpose", const_cast<char *>(argument));
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "active"), active)
            << (argument ? argument : "no argument");
        mlt_filter_close(filter);
    }
}

} // namespace
