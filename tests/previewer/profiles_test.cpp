/*
 * Tests the sizing helpers and setProfile, which fills the global project profile from a name, a
 * profile file or the automatic default. roundUp and thumbnailWidthFor are pure functions checked
 * against tables of sizes, while the ProfileChoice cases start MLT once per suite and then read
 * projectProfile after each call. setUpThumbnailProfile then derives a 45-row profile from the
 * project.
 */
#include "engineglobals.h"
#include "mltstartup.h"
#include "profiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(RoundUp, MakesSizesEvenWithStepTwo)
{
    // Sizes no picture has stay as stated, for the check that refuses them.
    const struct { int value, rounded; } cases[] = {
        {0, 0}, {1, 2}, {2, 2}, {853, 854}, {480, 480}, {-3, -3}, {-1280, -1280}, {2147483647, 2147483646}};
    for (const auto &c : cases)
        EXPECT_EQ(roundUp(c.value, 2), c.rounded) << c.value;
}

TEST(ThumbnailWidth, IsTakenInSinglePrecision)
{
    // Frames that are wide, tall or 4K all come out at 45 rows: 1080x1920 gives 25. A zero
    // dimension gives 0, and 10x1080 gives 0 because it is under one column.
    const struct { int width, height, thumbnail; } cases[] = {
        {1920, 1080, 80}, {1280, 720, 80}, {720, 576, 56}, {1080, 1920, 25},
        {4096, 2160, 85}, {1024, 768, 59}, {854, 480, 80}, {1281, 721, 79},
        // No size can be had from these frames.
        {1920, 0, 0}, {0, 0, 0}, {10, 1080, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(thumbnailWidthFor(c.width, c.height), c.thumbnail) << c.width << "x" << c.height;
}

class ProfileChoice : public testing::Test
{
protected:
    static void SetUpTestSuite() { startMlt(); }

    // Writes an MLT key=value profile at 29.97 fps with a 16:9 display aspect and colorspace 601,
    // and returns its path for use as a profile name.
    QString writeProfileFile(int width, int height)
    {
        const QString path = folder.filePath("odd_profile");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("description=odd\nframe_rate_num=30000\nframe_rate_den=1001\n"
                                  "width=%1\nheight=%2\nprogressive=1\nsample_aspect_num=1\n"
                                  "sample_aspect_den=1\ndisplay_aspect_num=16\ndisplay_aspect_den=9\n"
                                  "colorspace=601\n")
                       .arg(width)
                       .arg(height)
                       .toUtf8());
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(ProfileChoice, NamedProfileIsCopiedAndExplicit)
{
    setProfile("atsc_720p_60");
    EXPECT_TRUE(projectProfile.is_explicit());
    EXPECT_EQ(projectProfile.width(), 1280);
    EXPECT_EQ(projectProfile.height(), 720);
    EXPECT_EQ(projectProfile.frame_rate_num(), 60);
    EXPECT_EQ(projectProfile.colorspace(), 709);
}

TEST_F(ProfileChoice, OddSizesAreMadeEvenButTheAspectIsKept)
{
    // 853x481 is rounded up to 854x482 while the file's 16:9 display aspect and 30000/1001 rate
    // pass through unchanged.
    setProfile(writeProfileFile(853, 481));
    EXPECT_TRUE(projectProfile.is_explicit());
    EXPECT_EQ(projectProfile.width(), 854);
    EXPECT_EQ(projectProfile.height(), 482);
    EXPECT_EQ(projectProfile.display_aspect_num(), 16);
    EXPECT_EQ(projectProfile.display_aspect_den(), 9);
    EXPECT_EQ(projectProfile.frame_rate_num(), 30000);
    EXPECT_EQ(projectProfile.frame_rate_den(), 1001);
}

TEST_F(ProfileChoice, UnknownNameGivesTheFallbackProfileExplicit)
{
    // An unknown name falls back to the 720x576 profile and still counts as explicit.
    setProfile("no_such_profile");
    EXPECT_TRUE(projectProfile.is_explicit());
    EXPECT_EQ(projectProfile.width(), 720);
    EXPECT_EQ(projectProfile.height(), 576);
}

TEST_F(ProfileChoice, EmptyNameStartsFromTheAutomaticDefault)
{
    // An empty name discards the earlier named choice and resets to the automatic default.
    setProfile("atsc_720p_60");
    setProfile("");
    EXPECT_FALSE(projectProfile.is_explicit());
    EXPECT_EQ(projectProfile.width(), 1920);
    EXPECT_EQ(projectProfile.height(), 1080);
    EXPECT_EQ(projectProfile.frame_rate_num(), 25);
}

TEST_F(ProfileChoice, ThumbnailProfileIs45HighAtTheProjectRate)
{
    setProfile(writeProfileFile(1024, 768));
    Mlt::Profile thumbnailProfile(thumbnailBaseProfileName);
    // For a 1024x768 project the width comes out at 59, not 60, and it is written into the profile
    // as well as returned.
    EXPECT_EQ(setUpThumbnailProfile(thumbnailProfile), 59);
    EXPECT_EQ(thumbnailProfile.width(), 59);
    EXPECT_EQ(thumbnailProfile.height(), 45);
    EXPECT_EQ(thumbnailProfile.frame_rate_num(), 30000);
    EXPECT_EQ(thumbnailProfile.frame_rate_den(), 1001);
    EXPECT_EQ(thumbnailProfile.display_aspect_num(), 16);
    EXPECT_EQ(thumbnailProfile.display_aspect_den(), 9);
    // Kept from the base profile.
    EXPECT_EQ(thumbnailProfile.colorspace(), 709);
    EXPECT_FALSE(thumbnailProfile.is_explicit());
}

} // namespace
