#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>
#include <algorithm>
#include <ostream>
#include <tuple>

namespace {

// Clips under MLT's pillar_echo and box_blur filters, whose box blur reads
// memory that nothing wrote where its radius reaches half an even side of
// the picture: pillar_echo on a panorama some 12 times wider than high, or
// any blur strong enough for the picture's size. A picture of one colour
// blurs to that colour, so every thumbnail shows it and the letterbox and
// nothing else. Read past a row, the blur reads the next one, which only a
// picture of more colours shows.

const QColor pictureColour(0x33, 0x66, 0xcc);
constexpr int colourTolerance = 4;
// Fill bytes under which such pictures show what the memory held.
const QList<int> fills{17, 201};

enum class Picture { OneColour, Pattern };

struct BlurCase
{
    const char *name;
    const char *size;
    Picture picture;
    const char *filter;  // the clip's <filter> element
};

std::ostream &operator<<(std::ostream &out, const BlurCase &c) { return out << c.name; }

QString still(Picture picture, const char *size)
{
    if (picture == Picture::Pattern)
        return makeMedia(QStringLiteral("pattern-%1.png").arg(size),
                         {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1").arg(size), "-frames:v", "1"});
    return makeMedia(QStringLiteral("colour-%1.png").arg(size),
                     {"-f", "lavfi", "-i", QStringLiteral("color=c=0x3366cc:s=%1").arg(size), "-frames:v", "1"});
}

QString projectOf(const QString &folder, const QString &clip, const QString &filter)
{
    ProjectSpec spec;
    spec.clip = clip;
    spec.length = 50;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    spec.clipFilters = filter;
    return writeProject(folder, "project.mlt", spec);
}

using BlurParam = std::tuple<BlurCase, const char *>;

class BlurredClip : public EngineRunTest, public testing::WithParamInterface<BlurParam>
{
};

TEST_P(BlurredClip, ShowsWhatThePictureHolds)
{
    const BlurCase &c = std::get<0>(GetParam());
    const QString clip = still(c.picture, c.size);
    ASSERT_FALSE(clip.isEmpty());
    const QString project = projectOf(job.path(), clip, QLatin1String(c.filter));

    const QList<FilledMemoryRun> runs = runWithMemoryFilled(
        {std::get<1>(GetParam()), project, "0", "40", "400", "1", "0"}, job.options, job.path(), fills);
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    const FilledMemoryRun &run = runs.first();
    ASSERT_NO_FATAL_FAILURE(expectCompleted(run.result));
    ASSERT_FALSE(run.rows.isEmpty());
    if (c.picture != Picture::OneColour)
        return;
    for (const QByteArray &bytes : run.rows)
        ASSERT_NO_FATAL_FAILURE(
            expectOneColourAndTheLetterbox(QImage::fromData(bytes, "PNG"), pictureColour, colourTolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, BlurredClip,
    testing::Combine(
        testing::Values(
            // 4 % of the width blurs past half the height.
            BlurCase{"PillarEchoOnPanorama", "1200x80", Picture::OneColour,
                     "<filter><property name=\"mlt_service\">pillar_echo</property></filter>"},
            BlurCase{"PillarEchoOnLongPanorama", "1600x60", Picture::OneColour,
                     "<filter><property name=\"mlt_service\">pillar_echo</property></filter>"},
            // Past half the height and half the width.
            BlurCase{"StrongPillarEcho", "320x180", Picture::OneColour,
                     "<filter><property name=\"mlt_service\">pillar_echo</property>"
                     "<property name=\"rect\">10% 0% 80% 100%</property>"
                     "<property name=\"blur\">60</property></filter>"},
            BlurCase{"BoxBlurPastHalfTheHeight", "320x240", Picture::OneColour,
                     "<filter><property name=\"mlt_service\">box_blur</property>"
                     "<property name=\"hradius\">400</property><property name=\"vradius\">400</property></filter>"},
            BlurCase{"BoxBlurPastHalfTheWidth", "240x320", Picture::Pattern,
                     "<filter><property name=\"mlt_service\">box_blur</property>"
                     "<property name=\"hradius\">600</property><property name=\"vradius\">0</property></filter>"}),
        testing::Values("hdv_720_25p", "")),
    [](const testing::TestParamInfo<BlurParam> &info) {
        return std::string(std::get<0>(info.param).name) + (*std::get<1>(info.param) ? "NamedProfile" : "ProjectProfile");
    });

class PillarEchoArea : public EngineRunTest
{
};

// pillar_echo leaves a picture alone where its area of interest covers it,
// however strong its blur: the picture is as it is without the filter.
TEST_F(PillarEchoArea, CoveringThePictureLeavesItAlone)
{
    const QString pattern = makeMedia("pattern-320x180.png",
                                      {"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1"});
    ASSERT_FALSE(pattern.isEmpty());
    QList<QList<QByteArray>> thumbnails;
    for (const char *filter : {"<filter><property name=\"mlt_service\">pillar_echo</property>"
                               "<property name=\"rect\">0% 0% 100% 100%</property>"
                               "<property name=\"blur\">60</property></filter>",
                               ""}) {
        const QString folder = job.path() + (*filter ? "/filtered" : "/plain");
        QDir().mkpath(folder);
        const FilledMemoryRun run =
            runInDataLocation({"hdv_720_25p", projectOf(folder, pattern, QLatin1String(filter)), "0", "40", "400",
                               "1", "0"},
                              job.options, folder + "/data");
        ASSERT_NO_FATAL_FAILURE(expectCompleted(run.result));
        // The keys name the project; a still's thumbnails are alike.
        QList<QByteArray> images = run.rows.values();
        std::sort(images.begin(), images.end());
        thumbnails << images;
    }
    ASSERT_FALSE(thumbnails[0].isEmpty());
    EXPECT_TRUE(thumbnails[0] == thumbnails[1]);
}

} // namespace
