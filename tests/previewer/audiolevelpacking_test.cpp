/*
 * Checks how audio levels become an image. AudioLevelList collects two values per frame,
 * audioLevelValue scales a level into byte range, and packAudioLevels puts four values into each
 * ARGB32 pixel of a two-row image, filling each column top then bottom. Levels are built from
 * chosen bytes, so each expected pixel names the frame and channel its bytes came from. Further
 * cases pin down the width for a value count and an optional stop callback asked before each
 * pixel.
 */
#include "audiolevelpacking.h"

#include <QImage>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

struct Levels
{
    double channel0;
    double channel1;
};

using Frame = std::optional<Levels>;  // nullopt: a frame without audio

// Levels that pack as the given bytes.
Levels packingAs(int byte0, int byte1)
{
    // audioLevelValue multiplies by 0.9 and by 256, so byte * step scales back to byte.
    const double step = 1.0 / 0.9 / 256.0;
    return {byte0 * step, byte1 * step};
}

// Frame f packs as 10 + 20f on channel 0 and 20 + 20f on channel 1, so each
// byte of the image tells which frame and channel it came from.
Frame numbered(int frame)
{
    return packingAs(10 + 20 * frame, 20 + 20 * frame);
}

// Matches numbered: channel 1 of a frame sits 10 above channel 0, e.g. frame 2 gives 50 and 60.
int byteOf(int frame, int channel)
{
    return 10 + 20 * frame + 10 * channel;
}

std::vector<Frame> numberedFrames(int count)
{
    std::vector<Frame> frames;
    for (int frame = 0; frame < count; ++frame)
        frames.push_back(numbered(frame));
    return frames;
}

AudioLevelList listOf(const std::vector<Frame> &frames)
{
    AudioLevelList list;
    for (const Frame &frame : frames) {
        // A frame without audio has its own call; the cases below show it repeats the last value
        // twice, or adds nothing before the first value.
        if (frame)
            list.addFrame(frame->channel0, frame->channel1);
        else
            list.addFrameWithoutAudio();
    }
    return list;
}

struct PackingCase
{
    const char *name;
    std::vector<Frame> frames;
    QSize size;
    std::vector<QRgb> pixels;  // in packing order: (0,0), (0,1), (1,0), ...
};

std::ostream &operator<<(std::ostream &out, const PackingCase &c) { return out << c.name; }

class AudioLevelPacking : public testing::TestWithParam<PackingCase> {};

TEST_P(AudioLevelPacking, PacksFourValuesToAPixel)
{
    const PackingCase &c = GetParam();
    const QImage image = packAudioLevels(listOf(c.frames).values());
    if (c.size.isEmpty()) {
        EXPECT_TRUE(image.isNull());
        return;
    }
    ASSERT_EQ(image.size(), c.size);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    // p / 2 is the column and p % 2 the row, so consecutive pixels run down a column of two before
    // moving right.
    for (int p = 0; p < int(c.pixels.size()); ++p)
        EXPECT_EQ(image.pixel(p / 2, p % 2), c.pixels[p]) << "pixel " << p;
}

const Frame noAudio = std::nullopt;

// A column holds 8 values. Three frames give 6 values and one column, so the last two slots repeat
// frame 2 channel 1; ten frames give 20 values but two columns, dropping frames 8 and 9. Levels
// 0.5 and 1.0 scale to 115.2 and 230.4 and pack as 115 and 230, while 1.04 gives 239.616 and packs
// as 240, so packing rounds, and a scaled 256 packs as 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioLevelPacking,
    testing::Values(
        PackingCase{"ThreeFramesRepeatTheLastValue", numberedFrames(3), {1, 2},
                    {qRgba(byteOf(0, 0), byteOf(0, 1), byteOf(1, 0), byteOf(1, 1)),
                     qRgba(byteOf(2, 0), byteOf(2, 1), byteOf(2, 1), byteOf(2, 1))}},
        PackingCase{"TenFramesLeaveOutFramesEightAndNine", numberedFrames(10), {2, 2},
                    {qRgba(byteOf(0, 0), byteOf(0, 1), byteOf(1, 0), byteOf(1, 1)),
                     qRgba(byteOf(2, 0), byteOf(2, 1), byteOf(3, 0), byteOf(3, 1)),
                     qRgba(byteOf(4, 0), byteOf(4, 1), byteOf(5, 0), byteOf(5, 1)),
                     qRgba(byteOf(6, 0), byteOf(6, 1), byteOf(7, 0), byteOf(7, 1))}},
        PackingCase{"HalfAndFullLevelsGive115And230",
                    {Levels{0.5, 1.0}, Levels{1.0, 0.5}, Levels{0.0, 0.5}}, {1, 2},
                    {qRgba(115, 230, 230, 115), qRgba(0, 115, 115, 115)}},
        // A full-scale square wave reads about 1.14: capped at 256, it stays
        // at the top of the byte instead of wrapping to 0.
        PackingCase{"LevelsPastTheCapGive255", {Levels{1.2, 1.0 / 0.9}, Levels{1.04, 2.0},
                    Levels{0.0, 0.0}}, {1, 2},
                    {qRgba(255, 255, 240, 255), qRgba(0, 0, 0, 0)}},
        PackingCase{"AFrameWithoutAudioRepeatsTheLastValue",
                    {numbered(0), noAudio, numbered(1)}, {1, 2},
                    {qRgba(byteOf(0, 0), byteOf(0, 1), byteOf(0, 1), byteOf(0, 1)),
                     qRgba(byteOf(1, 0), byteOf(1, 1), byteOf(1, 1), byteOf(1, 1))}},
        PackingCase{"FramesWithoutAudioAtTheStartAddNothing",
                    {noAudio, noAudio, numbered(0), numbered(1), numbered(2)}, {1, 2},
                    {qRgba(byteOf(0, 0), byteOf(0, 1), byteOf(1, 0), byteOf(1, 1)),
                     qRgba(byteOf(2, 0), byteOf(2, 1), byteOf(2, 1), byteOf(2, 1))}},
        PackingCase{"TwoFramesGiveNoImage", numberedFrames(2), {}, {}},
        PackingCase{"NoAudioAtAllGivesNoImage", {noAudio, noAudio, noAudio, noAudio}, {}, {}}),
    [](const testing::TestParamInfo<PackingCase> &info) { return std::string(info.param.name); });

struct WidthCase
{
    int valueCount;
    int width;
};

std::ostream &operator<<(std::ostream &out, const WidthCase &c)
{
    return out << c.valueCount << " values";
}

class AudioLevelsImageWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(AudioLevelsImageWidth, FollowsTheCountOfValues)
{
    EXPECT_EQ(audioLevelsImageWidth(GetParam().valueCount), GetParam().width)
        << GetParam().valueCount << " values";
}

// Width is (count + 3) / 8 in integer arithmetic: a trailing partial column is kept only when it
// would hold more than 4 of its 8 values, so 12 values give 1 column, 13 give 2 and 100 give 12.
INSTANTIATE_TEST_SUITE_P(Counts, AudioLevelsImageWidth,
                         testing::Values(WidthCase{0, 0}, WidthCase{4, 0}, WidthCase{5, 1},
                                         WidthCase{6, 1}, WidthCase{12, 1}, WidthCase{13, 2},
                                         WidthCase{20, 2}, WidthCase{100, 12},
                                         WidthCase{101, 13}),
                         [](const testing::TestParamInfo<WidthCase> &info) {
                             return std::to_string(info.param.valueCount) + "Values";
                         });

TEST(AudioLevelValue, ScalesByNineTenthsAndCapsAtOne)
{
    // 0.5 * 0.9 * 256 = 115.2; 2.0 would give 460.8 but is capped at 256, which a level of 1/0.9
    // already reaches.
    EXPECT_DOUBLE_EQ(audioLevelValue(0.5), 115.2);
    EXPECT_DOUBLE_EQ(audioLevelValue(1.0), 230.4);
    EXPECT_DOUBLE_EQ(audioLevelValue(2.0), 256.0);
}

TEST(AudioLevelPackingStop, LeavesTheRemainingPixelsZero)
{
    // Eight frames give 16 values and a 2x2 image; the callback returns true on its fourth call,
    // so three pixels are packed.
    int asked = 0;
    const QImage image = packAudioLevels(listOf(numberedFrames(8)).values(),
                                         [&] { return ++asked > 3; });
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(asked, 4);  // asked before each pixel until the stop
    EXPECT_EQ(image.pixel(0, 0), qRgba(byteOf(0, 0), byteOf(0, 1), byteOf(1, 0), byteOf(1, 1)));
    EXPECT_EQ(image.pixel(0, 1), qRgba(byteOf(2, 0), byteOf(2, 1), byteOf(3, 0), byteOf(3, 1)));
    EXPECT_EQ(image.pixel(1, 0), qRgba(byteOf(4, 0), byteOf(4, 1), byteOf(5, 0), byteOf(5, 1)));
    EXPECT_EQ(image.pixel(1, 1), 0u);
}

} // namespace
