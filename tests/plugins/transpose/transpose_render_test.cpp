/*
 * Makes a 320 x 180 clip with a different colour in each quarter, writes a 50-frame project that
 * turns it with a transpose filter of each case's dir, and runs the engine's strip job on it. The
 * five 80 x 45 thumbnails are read at fixed points. Each quarter's colour shows where the turn
 * moved it. Points near the left and right edges tell a turned picture, standing narrow in the
 * middle, from one that fills the thumbnail.
 */
#include "enginejobfolder.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QImage>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

enum class Colour { Red, Lime, Blue, White, Other };

std::ostream &operator<<(std::ostream &os, Colour colour)
{
    // Indexed by the enum's value, so the order must follow the enum's.
    const char *names[] = {"red", "lime", "blue", "white", "other"};
    return os << names[int(colour)];
}

Colour colourOf(QRgb pixel)
{
    // Pixels that are not mostly opaque count as none of the four colours.
    if (qAlpha(pixel) < 200)
        return Colour::Other;
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    // Wide bands absorb the shifts of lossy yuv420 encoding, so a decoded (10, 240, 5) still
    // counts as lime; the bands never overlap.
    if (r > 180 && g > 180 && b > 180)
        return Colour::White;
    if (r > 180 && g < 80 && b < 80)
        return Colour::Red;
    if (g > 180 && r < 80 && b < 80)
        return Colour::Lime;
    if (b > 180 && r < 80 && g < 80)
        return Colour::Blue;
    return Colour::Other;
}

// A clip whose quarters differ: red top-left, lime top-right, blue
// bottom-left, white bottom-right.
QString quartersClip()
{
    // Two seconds at 25 frames a second give the 50 frames the project plays; an empty path means
    // the clip could not be made, which writeTurnedProject passes on.
    return makeMedia(QStringLiteral("quarters-320x180.mp4"),
                     {"-f", "lavfi", "-i",
                      "color=c=red:s=320x180:r=25:d=2,"
                      "drawbox=x=160:y=0:w=160:h=90:color=lime:t=fill,"
                      "drawbox=x=0:y=90:w=160:h=90:color=blue:t=fill,"
                      "drawbox=x=160:y=90:w=160:h=90:color=white:t=fill",
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

QString transposeFilter(int dir)
{
    return QStringLiteral("<filter id=\"rotation\">"
                          "<property name=\"mlt_service\">transpose</property>"
                          "<property name=\"dir\">%1</property>"
                          "</filter>")
        .arg(dir);
}

struct TurnCase
{
    const char *name;
    int dir;
    Colour topLeft, topRight, bottomLeft, bottomRight;
    bool upright;  // the turned picture stands in the middle, nothing beside it
};

void PrintTo(const TurnCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProjectRotation : public testing::TestWithParam<TurnCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(job.isValid()); }

    QString writeTurnedProject(int dir)
    {
        ProjectSpec spec;
        spec.clip = quartersClip();
        spec.length = 50;
        spec.profileElement = profileElement(320, 180, 25, 1);
        spec.clipFilters = transposeFilter(dir);
        return spec.clip.isEmpty() ? QString() : writeProject(job.path(), "turned.mlt", spec);
    }

    EngineJobFolder job;
};

// The project's filter records the turn; the loader's active instance turns
// the picture, so the engine's thumbnails show the clip turned.
TEST_P(ProjectRotation, StripShowsTheClipTurned)
{
    const TurnCase &c = GetParam();
    const QString project = writeTurnedProject(c.dir);
    ASSERT_FALSE(project.isEmpty());

    QImage strip;
    // runStripJob asserts on its own, and ASSERT_NO_FATAL_FAILURE stops the test when one of those
    // fails.
    ASSERT_NO_FATAL_FAILURE(job.runStripJob(project, &strip));

    // Five thumbnails of 80 x 45. The quarters are sampled around the middle
    // of each, where an upright picture (about 25 pixels wide) lies too.
    for (int left = 0; left < 400; left += 80) {
        const auto colourAt = [&](int x, int y) { return colourOf(strip.pixel(left + x, y)); };
        EXPECT_EQ(colourAt(34, 11), c.topLeft) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(46, 11), c.topRight) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(34, 33), c.bottomLeft) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(46, 33), c.bottomRight) << "thumbnail at " << left;
        // Without a turn the clip fills the thumbnail, so the edge points see its red and lime
        // quarters.
        EXPECT_EQ(colourAt(4, 11), c.upright ? Colour::Other : Colour::Red) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(75, 11), c.upright ? Colour::Other : Colour::Lime) << "thumbnail at " << left;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, ProjectRotation,
    testing::Values(TurnCase{"Clockwise", 1, Colour::Blue, Colour::Red, Colour::White, Colour::Lime, true},
                    TurnCase{"CounterClockwise", 2, Colour::Lime, Colour::White, Colour::Red, Colour::Blue, true},
                    TurnCase{"NoTurn", 0, Colour::Red, Colour::Lime, Colour::Blue, Colour::White, false}),
    [](const testing::TestParamInfo<TurnCase> &info) { return std::string(info.param.name); });

} // namespace
