#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>

namespace {

// Projects whose profile or clip states sizes and aspects that no picture
// has. MLT paints such projects with a letterbox of a negative size or
// scalers that fail and leave their images unwritten; the engine either
// reads the value as something sound or fails the run, and never shows
// what the memory held.

const QColor pictureColour(0x33, 0x66, 0xcc);
constexpr int colourTolerance = 4;  // of Qt's smooth scaling

struct ProjectCase
{
    const char *name;
    const char *profile;         // attributes of the project's <profile>
    const char *clipProperty;    // a <property> of the clip, or empty
    int status;
    const char *line;            // what the engine says on stderr, or empty
};

std::ostream &operator<<(std::ostream &out, const ProjectCase &c) { return out << c.name; }

const char *const squareProfile = "width=\"1280\" height=\"720\" progressive=\"1\" display_aspect_num=\"16\" "
                                  "display_aspect_den=\"9\" frame_rate_num=\"25\" frame_rate_den=\"1\" "
                                  "sample_aspect_num=\"1\" sample_aspect_den=\"1\" colorspace=\"709\"";

QString profileWith(const char *attributes)
{
    // No description: a profile taken from the media is then not made
    // explicit by the project and is taken from the media after it.
    return QStringLiteral("<profile %1/>").arg(QLatin1String(attributes));
}

struct Picture
{
    const char *name;
    const char *size;
};

const Picture thinPicture{"Thin", "2x30000"};       // one pixel wide in a thumbnail
const Picture ordinaryPicture{"Ordinary", "320x240"};

QString pictureFile(const Picture &picture)
{
    return makeMedia(QStringLiteral("colour-%1.png").arg(picture.size),
                     {"-f", "lavfi", "-i", QStringLiteral("color=c=0x3366cc:s=%1").arg(picture.size), "-frames:v",
                      "1"});
}

using ProjectParam = std::tuple<ProjectCase, Picture, const char *>;

class ImpossibleProject : public EngineRunTest, public testing::WithParamInterface<ProjectParam>
{
};

TEST_P(ImpossibleProject, NeverCrashesNorShowsUnwrittenMemory)
{
    const ProjectCase &c = std::get<0>(GetParam());
    const Picture &picture = std::get<1>(GetParam());
    const char *profileArgument = std::get<2>(GetParam());
    const QString clip = pictureFile(picture);
    ASSERT_FALSE(clip.isEmpty());
    ProjectSpec spec;
    spec.clip = clip;
    spec.length = 50;
    spec.profileElement = profileWith(c.profile);
    spec.clipProperties = QLatin1String(c.clipProperty);
    const QString project = writeProject(job.path(), "project.mlt", spec);

    const QList<FilledMemoryRun> runs =
        runWithMemoryFilled({profileArgument, project, "0", "40", "400", "1", "1"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));

    const FilledMemoryRun &run = runs.first();
    EXPECT_EQ(run.result.exitStatus, c.status) << run.result.err.constData();
    if (*c.line) {
        EXPECT_EQ(run.result.err.count(c.line), 1) << run.result.err.constData();
    }
    if (c.status != 0) {
        EXPECT_TRUE(run.previewFiles.isEmpty());
        EXPECT_TRUE(run.rows.isEmpty());
        return;
    }
    EXPECT_EQ(outputAfterBanner(run.result.out), "flash\nCompleted\n");
    ASSERT_FALSE(run.previewFiles.isEmpty());
    // Each thumbnail on its own: the strip paints its last one again over
    // the others, where blended edges would add up.
    int thumbnails = 0;
    for (const QByteArray &bytes : run.rows) {
        const QImage image = QImage::fromData(bytes, "PNG");
        if (image.height() != 45)
            continue;  // the audio levels
        ++thumbnails;
        ASSERT_NO_FATAL_FAILURE(expectOnlyTheColourAndTheLetterbox(image, pictureColour, colourTolerance));
        EXPECT_TRUE(showsTheColour(image, pictureColour, colourTolerance));
    }
    EXPECT_GT(thumbnails, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ImpossibleProject,
    testing::Combine(
        testing::Values(
            ProjectCase{"NegativeSampleAspect", "width=\"1280\" height=\"720\" sample_aspect_num=\"-1\" "
                                                "sample_aspect_den=\"1\" frame_rate_num=\"25\" frame_rate_den=\"1\"",
                        "", 0, "states a sample aspect of -1:1; its pixels are taken as square"},
            ProjectCase{"SampleAspectOverZero", "width=\"1280\" height=\"720\" sample_aspect_num=\"1\" "
                                                "sample_aspect_den=\"0\" frame_rate_num=\"25\" frame_rate_den=\"1\"",
                        "", 0, "states a sample aspect of 1:0; its pixels are taken as square"},
            ProjectCase{"ZeroSampleAspect", "width=\"1280\" height=\"720\" sample_aspect_num=\"0\" "
                                            "sample_aspect_den=\"5\" frame_rate_num=\"25\" frame_rate_den=\"1\"",
                        "", 0, "states a sample aspect of 0:5; its pixels are taken as square"},
            ProjectCase{"ExtremeSampleAspect", "width=\"1280\" height=\"720\" sample_aspect_num=\"1000000\" "
                                               "sample_aspect_den=\"1\" frame_rate_num=\"25\" frame_rate_den=\"1\"",
                        "", 0, ""},
            ProjectCase{"NegativeWidth", "width=\"-1280\" height=\"720\" sample_aspect_num=\"1\" "
                                         "sample_aspect_den=\"1\" frame_rate_num=\"25\" frame_rate_den=\"1\"",
                        "", 255, "states a frame size of -1280 x 720, which no picture has"},
            ProjectCase{"NegativeHeight", "width=\"1280\" height=\"-720\" sample_aspect_num=\"1\" "
                                          "sample_aspect_den=\"1\" frame_rate_num=\"25\" frame_rate_den=\"1\"",
                        "", 255, "states a frame size of 1280 x -720, which no picture has"},
            ProjectCase{"TinyForcedAspect", squareProfile,
                        "<property name=\"force_aspect_ratio\">1e-9</property>", 0, ""},
            ProjectCase{"HugeForcedAspect", squareProfile, "<property name=\"force_aspect_ratio\">1e9</property>",
                        0, ""},
            ProjectCase{"InfiniteForcedAspect", squareProfile,
                        "<property name=\"force_aspect_ratio\">inf</property>", 0, ""},
            // Any aspect but square once turned a thin picture into unwritten memory.
            ProjectCase{"WideForcedAspect", squareProfile, "<property name=\"force_aspect_ratio\">2</property>", 0,
                        ""}),
        testing::Values(thinPicture, ordinaryPicture), testing::Values("", "atsc_1080p_25")),
    [](const testing::TestParamInfo<ProjectParam> &info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name
               + (*std::get<2>(info.param) ? "NamedProfile" : "ProfileFromMedia");
    });

// A profile argument may name a profile file, whose sizes the engine makes
// even before it checks them: a size of 0 or less is reported as stated.
class ImpossibleProfileFile : public EngineRunTest
{
};

TEST_F(ImpossibleProfileFile, FailsTheRunAndReportsTheSizeAsStated)
{
    const struct { const char *width, *height, *line; } cases[] = {
        {"-1280", "720", "states a frame size of -1280 x 720, which no picture has"},
        {"1280", "-719", "states a frame size of 1280 x -719, which no picture has"}};
    const QString clip = pictureFile(ordinaryPicture);
    ASSERT_FALSE(clip.isEmpty());
    for (const auto &c : cases) {
        const QString profile = job.path() + "/profile";
        QFile file(profile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("description=stated\nframe_rate_num=25\nframe_rate_den=1\nwidth=%1\n"
                                  "height=%2\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                                  "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n")
                       .arg(c.width, c.height)
                       .toUtf8());
        file.close();
        const EngineRunResult result = run({profile, clip, "0", "10", "80", "1", "1"});
        EXPECT_EQ(result.exitStatus, 255) << c.width << "x" << c.height;
        EXPECT_EQ(result.err.count(c.line), 1) << result.err.constData();
        EXPECT_TRUE(previewFiles().isEmpty());
    }
}

} // namespace
