/*
 * Checks the integer readers and the job-argument parser. readInt64 and readInt32 skip leading
 * blanks, take one sign, read base-10 digits up to the first other character and clamp overflow to
 * their type's limits. parseJobArguments fills a JobArguments from fixed argv positions using that
 * same lenient reading.
 */
#include "arguments.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

struct IntegerCase
{
    const char *text;
    qint64 asInt64;
    int asInt32;
};

class IntegerReading : public testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerReading, ReadsLikeTheCLibraryAndSaturates)
{
    const IntegerCase &c = GetParam();
    EXPECT_EQ(readInt64(c.text), c.asInt64) << c.text;
    EXPECT_EQ(readInt32(c.text), c.asInt32) << c.text;
}

constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
constexpr int int32Max = std::numeric_limits<int>::max();
constexpr int int32Min = std::numeric_limits<int>::min();

// The 32-bit reading clamps on its own: 2147483648 fits a qint64 but becomes int32Max, and
// 4294967296 (two to the 32nd) gives int32Max, not the 0 a wrapped conversion would give. Text
// without leading digits, such as "yes", "--3", "" or "0x10" past its 0, reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntegerReading,
    testing::Values(IntegerCase{"42", 42, 42}, IntegerCase{"  \t-17", -17, -17},
                    IntegerCase{"+8", 8, 8}, IntegerCase{"12abc", 12, 12},
                    IntegerCase{"yes", 0, 0}, IntegerCase{"", 0, 0}, IntegerCase{"--3", 0, 0},
                    IntegerCase{"0x10", 0, 0}, IntegerCase{"2147483648", 2147483648LL, int32Max},
                    IntegerCase{"-2147483649", -2147483649LL, int32Min},
                    IntegerCase{"99999999999999999999999", int64Max, int32Max},
                    IntegerCase{"-99999999999999999999999", int64Min, int32Min},
                    IntegerCase{"4294967296", 4294967296LL, int32Max}));

// argv[1] to argv[7] are profile, resource, first frame, last frame, strip width and the two
// switches. "12abc" shows the frame fields use the lenient reader, "-1" counts as on, and nothing
// past the seventh is read.
TEST(JobArgumentParsing, TakesTheSevenPositionsInOrder)
{
    const char *argv[] = {"engine", "atsc_1080p_25", "/media/clip.mp4", "12abc", "1200",
                          "1000", "2", "-1", "ignored", nullptr};
    const JobArguments job = parseJobArguments(argv);
    EXPECT_EQ(job.profileName, "atsc_1080p_25");
    EXPECT_EQ(job.resource, "/media/clip.mp4");
    EXPECT_EQ(job.firstFrame, 12);
    EXPECT_EQ(job.lastFrame, 1200);
    EXPECT_EQ(job.stripWidth, 1000);
    EXPECT_TRUE(job.makeStrip);
    EXPECT_TRUE(job.makeAudioLevels);
}

TEST(JobArgumentParsing, SwitchesAreTrueOnlyWhenNotZero)
{
    // " 0x1" reads as 0 because reading stops at the x.
    for (const char *text : {"", "abc", "0", "-0", " 0x1"}) {
        const char *argv[] = {"engine", "", "r", "0", "0", "0", text, text, nullptr};
        const JobArguments job = parseJobArguments(argv);
        EXPECT_FALSE(job.makeStrip) << text;
        EXPECT_FALSE(job.makeAudioLevels) << text;
    }
    // A value beyond 32 bits is still a number other than 0.
    const char *argv[] = {"engine", "", "r", "0", "0", "0", "4294967296", "1", nullptr};
    EXPECT_TRUE(parseJobArguments(argv).makeStrip);
}

} // namespace
