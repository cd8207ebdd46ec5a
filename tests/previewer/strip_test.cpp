/*
 * Tests the strip maker. Each case opens a clip of numbered frames through ThumbnailPipeline and
 * runs makeStrip over a frame range while capturing standard output. It then reads back the PNG
 * saved under the strip key in the cache's preview folder and checks which frame number each
 * thumbnail position shows. Before each test, SetUp empties standard input and marks the player as
 * not yet made, so playerWasMade can later tell whether the strip needed it. makeStripOver fills
 * the fixture's job, and stripPath builds its key from that same job, so stripPath is only
 * meaningful after makeStripOver.
 */
#include "cache/cachekeys.h"
#include "framenumberclip.h"
#include "pngbytes.h"
#include "strip.h"
#include "thumbnail_pipeline.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

// Enough frames that every range used below, up to frame 1200, lies inside the clip.
constexpr int clipFrames = 1210;
// The thumbnail width the pipeline must report; the expected placements step across the strip by
// this many pixels.
constexpr int thumbWidth = 80;

QString clip()
{
    // Static, so the clip is made once per test program and shared by every test; an empty path
    // means it could not be made, which each test asserts against.
    static const QString path = frameNumberClip(clipFrames);
    return path;
}

// No keys: standard input at its end from the start.
void noConsoleInput()
{
    // After dup2, standard input holds its own descriptor for /dev/null, so the one opened here
    // can be closed.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(null);
}

struct Placement
{
    int x;
    int frame;
};

struct StripCase
{
    const char *name;
    int stripWidth;
    qint64 first;
    qint64 last;
    std::vector<Placement> thumbnails;  // left edge and the frame shown there
    // How many rows the thumbnail table holds after the run.
    int rowsStored;
    // Whether a strip file exists at the strip key's path after the run.
    bool saved;
};

// Lets gtest print a case by its name in failure messages.
std::ostream &operator<<(std::ostream &os, const StripCase &c) { return os << c.name; }

class StripTest : public testing::Test
{
protected:
    void SetUp() override
    {
        noConsoleInput();
        markPlayerNotYetMade();
    }

    void openResource(const QString &resource)
    {
        pipeline = std::make_unique<ThumbnailPipeline>(resource);
        ASSERT_TRUE(pipeline->databaseOpen);
    }

    StripOutcome makeStripOver(int stripWidth, qint64 first, qint64 last)
    {
        job.stripWidth = stripWidth;
        job.firstFrame = first;
        job.lastFrame = last;
        job.makeStrip = true;
        const ThumbnailSource source{pipeline->thumbnailProfile, pipeline->width,
                                     pipeline->serviceName, *pipeline->producer};
        // Captures around makeStrip alone, so output holds exactly what it printed; the tests
        // expect just "flash\n".
        testing::internal::CaptureStdout();
        const StripOutcome outcome = makeStrip(job, source, pipeline->cacheFolder);
        output = testing::internal::GetCapturedStdout();
        return outcome;
    }

    QString stripPath() const
    {
        const QString key = stripKey(*pipeline->producer, int(job.firstFrame), int(job.lastFrame));
        return QDir(pipeline->cacheFolder).filePath("preview/" + key + ".png");
    }

    JobArguments job;
    std::unique_ptr<ThumbnailPipeline> pipeline;
    std::string output;
};

class StripLayout : public StripTest, public testing::WithParamInterface<StripCase> {};

TEST_P(StripLayout, PlacesThumbnailsOfTheRangeSideBySide)
{
    const StripCase &c = GetParam();
    ASSERT_FALSE(clip().isEmpty());
    openResource(clip());
    ASSERT_EQ(pipeline->width, thumbWidth);

    EXPECT_EQ(makeStripOver(c.stripWidth, c.first, c.last), StripOutcome::Finished);

    EXPECT_EQ(output, "flash\n");
    EXPECT_EQ(pipeline->storedKeys().size(), c.rowsStored);
    const QImage strip(stripPath());
    // A null image means no file at the strip path; only the "noWidth" case expects that.
    ASSERT_EQ(!strip.isNull(), c.saved);
    if (!c.saved)
        return;
    EXPECT_EQ(strip.size(), QSize(c.stripWidth, 45));
    for (const Placement &p : c.thumbnails)
        EXPECT_EQ(frameNumberShown(strip, QRect(p.x, 0, thumbWidth, 45)), p.frame) << "at x = " << p.x;
    // With no placement expected, as for the 50-pixel strip that cannot hold one 80-pixel
    // thumbnail, every pixel along row 20 must be fully transparent.
    if (c.thumbnails.empty()) {
        for (int x = 0; x < strip.width(); ++x)
            ASSERT_EQ(qAlpha(strip.pixel(x, 20)), 0) << "at x = " << x;
    }
}

// Twelve whole thumbnails at x = 0, 80, …, 880 showing frames 0, 100, …, 1100: 1200 frames over 12
// thumbnails step by 100.
std::vector<Placement> twelveHundredsAcross()
{
    std::vector<Placement> placements;
    for (int i = 0; i < 12; ++i)
        placements.push_back({i * thumbWidth, i * 100});
    return placements;
}

// The copy at the right edge covers the right part of the last whole
// thumbnail, which then shows no whole frame number.
std::vector<Placement> withRightEdge(std::vector<Placement> placements, int x, int frame)
{
    // Replaces the placement of the twelfth thumbnail: for a 1000-pixel strip, frame 1100 is
    // checked at x = 920, the last 80 pixels.
    placements.back() = {x, frame};
    return placements;
}

// "backwards" spreads 500 down to 100 over five thumbnails, so each steps by -80 frames: 500, 420,
// 340, 260, 180. "single" checks frame 0 at x = 0 and at x = 20, the last 80 pixels of a 100-pixel
// strip.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripLayout,
    testing::Values(
        StripCase{"twelveAcross", 1000, 0, 1200, withRightEdge(twelveHundredsAcross(), 920, 1100), 12, true},
        StripCase{"exactMultiple", 960, 0, 1200, twelveHundredsAcross(), 12, true},
        StripCase{"single", 100, 0, 1200, {{0, 0}, {20, 0}}, 1, true},
        StripCase{"sameFirstAndLast", 400, 300, 300,
                  {{0, 300}, {80, 300}, {160, 300}, {240, 300}, {320, 300}}, 1, true},
        StripCase{"backwards", 400, 500, 100,
                  {{0, 500}, {80, 420}, {160, 340}, {240, 260}, {320, 180}}, 5, true},
        StripCase{"narrowerThanAThumbnail", 50, 0, 1200, {}, 0, true},
        StripCase{"noWidth", 0, 0, 1200, {}, 0, false}));

// A distinct colour for each index from 0 to 11: i = 0 gives (0, 250, 128) and i = 11 gives (220,
// 30, 128), all channels within 0..255.
QColor markerColour(int i)
{
    return QColor(20 * i, 250 - 20 * i, 128);
}

TEST_F(StripTest, TakesEveryStoredThumbnailWithoutMakingThePlayer)
{
    ASSERT_FALSE(clip().isEmpty());
    openResource(clip());
    for (int i = 0; i < 12; ++i) {
        QImage marker(thumbWidth, 45, QImage::Format_ARGB32);
        marker.fill(markerColour(i));
        // Stores a plain marker under the key of each frame the strip needs, so the strip can be
        // built from the database alone, and the test then checks that no player was made.
        pipeline->storeBytes(thumbnailKey(*pipeline->producer, i * 100), pngBytes(marker),
                             QStringLiteral("2001-01-01 00:00:00"));
    }

    EXPECT_EQ(makeStripOver(1000, 0, 1200), StripOutcome::Finished);

    EXPECT_FALSE(playerWasMade());
    const QImage strip(stripPath());
    ASSERT_EQ(strip.size(), QSize(1000, 45));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(strip.pixelColor(i * thumbWidth + 40, 20), markerColour(i)) << "thumbnail " << i;
    // x = 990 lies in the last 80 pixels (920 to 1000), which show thumbnail 11.
    EXPECT_EQ(strip.pixelColor(990, 20), markerColour(11));
    EXPECT_EQ(output, "flash\n");
}

TEST_F(StripTest, ResourceThatDidNotOpenGivesATransparentStrip)
{
    // No file exists at this path, so the producer is invalid; a strip of full size is still
    // written, no rows are stored and the strip is transparent.
    openResource(QDir::temp().filePath("no such clip.mp4"));
    ASSERT_FALSE(pipeline->producer->is_valid());

    EXPECT_EQ(makeStripOver(1000, 0, 1200), StripOutcome::Finished);

    EXPECT_EQ(output, "flash\n");
    EXPECT_FALSE(playerWasMade());
    EXPECT_TRUE(pipeline->storedKeys().isEmpty());
    const QImage strip(stripPath());
    ASSERT_EQ(strip.size(), QSize(1000, 45));
    EXPECT_EQ(qAlpha(strip.pixel(500, 20)), 0);
}

} // namespace
