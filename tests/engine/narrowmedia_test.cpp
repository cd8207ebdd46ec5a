#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>

namespace {

// Videos one or two pixels wide or high. MLT's avformat producer converts
// pictures of odd widths into a layout one chroma pair wider than its
// buffer and leaves one pixel wide 4:2:0 pictures unconverted, and a
// project's clips letterbox such pictures thinner than MLT's scalers take:
// the heap was corrupted, or the thumbnails held whatever the memory held.

constexpr int colourTolerance = 12;  // of the trips through YUV and the scalers

struct Shape
{
    const char *name;
    int width;
    int height;
};

enum class Opening { ProfileFromMedia, NamedProfile, ProjectClip, UnvalidatedProjectClip };

std::ostream &operator<<(std::ostream &out, const Shape &s) { return out << s.name; }

QString videoOf(const char *format, const Shape &shape)
{
    const QString size = QStringLiteral("%1x%2").arg(shape.width).arg(shape.height);
    return makeMedia(QStringLiteral("narrow-%1-%2.nut").arg(format, size),
                     {"-f", "lavfi", "-i", "color=c=0x3366cc:s=64x64:r=25:d=2", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=2", "-vf",
                      QStringLiteral("scale=%1:%2,format=%3").arg(shape.width).arg(shape.height).arg(format),
                      "-c:v", "rawvideo", "-c:a", "pcm_s16le", "-shortest"});
}

// The colour that FFmpeg decodes the video's first pixel to.
QColor decodedColour(const QString &video)
{
    const QString first = makeMedia(QFileInfo(video).completeBaseName() + "-first.png",
                                    {"-i", video, "-frames:v", "1", "-vf", "format=rgba"});
    const QImage picture(first);
    return picture.isNull() ? QColor() : QColor::fromRgba(picture.pixel(0, 0));
}

// Such media state a sample aspect that keeps their display shape, and a
// project's clip of it is letterboxed at its own size before it is scaled:
// the picture may show only blended with the letterbox.
bool showsSomething(const QImage &thumbnail)
{
    for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x)
            if (qAlpha(thumbnail.pixel(x, y)) != 0)
                return true;
    return false;
}

using NarrowParam = std::tuple<const char *, Shape, Opening>;

class NarrowVideo : public EngineRunTest, public testing::WithParamInterface<NarrowParam>
{
protected:
    QString resourceFor(const QString &video, Opening opening)
    {
        if (opening == Opening::ProfileFromMedia || opening == Opening::NamedProfile)
            return video;
        ProjectSpec spec;
        spec.clip = video;
        spec.length = 50;
        spec.profileElement = profileElement(1280, 720, 25, 1);
        if (opening == Opening::UnvalidatedProjectClip)
            spec.clipProperties = "<property name=\"mlt_service\">avformat-novalidate</property>";
        return writeProject(job.path(), "project.mlt", spec);
    }
};

TEST_P(NarrowVideo, NeverCrashesNorShowsUnwrittenMemory)
{
    const char *format = std::get<0>(GetParam());
    const Shape &shape = std::get<1>(GetParam());
    const Opening opening = std::get<2>(GetParam());
    const QString video = videoOf(format, shape);
    ASSERT_FALSE(video.isEmpty());
    const QColor colour = decodedColour(video);
    ASSERT_TRUE(colour.isValid());

    const char *profile = opening == Opening::ProfileFromMedia ? "" : "atsc_1080p_25";
    const QList<FilledMemoryRun> runs = runWithMemoryFilled(
        {profile, resourceFor(video, opening), "0", "40", "200", "1", "1"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));

    const FilledMemoryRun &run = runs.first();
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err.constData();
    EXPECT_EQ(outputAfterBanner(run.result.out), "flash\nCompleted\n");
    bool colourShown = false;
    for (const QByteArray &bytes : run.rows) {
        const QImage thumbnail = QImage::fromData(bytes, "PNG");
        if (thumbnail.height() != 45)
            continue;  // the audio levels
        ASSERT_NO_FATAL_FAILURE(expectOnlyTheColourAndTheLetterbox(thumbnail, colour, colourTolerance));
        colourShown = colourShown || showsSomething(thumbnail);
    }
    // Taken from the media, the profile of such a picture leaves a
    // thumbnail no wider than a pixel, or too wide for the strip.
    if (opening != Opening::ProfileFromMedia) {
        EXPECT_TRUE(colourShown);
    }
}

const Shape oneWide{"OneWide", 1, 100};
const Shape twoWide{"TwoWide", 2, 90};
const Shape oneHigh{"OneHigh", 100, 1};
const Shape twoHigh{"TwoHigh", 90, 2};

std::string nameOf(const testing::TestParamInfo<NarrowParam> &info)
{
    static const char *const openings[] = {"ProfileFromMedia", "NamedProfile", "ProjectClip",
                                           "UnvalidatedProjectClip"};
    return std::string(std::get<0>(info.param)) + std::get<1>(info.param).name
           + openings[int(std::get<2>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Shapes, NarrowVideo,
                         testing::Combine(testing::Values("yuv444p", "rgb24", "yuv422p", "yuv420p", "gray"),
                                          testing::Values(oneWide, twoWide, oneHigh, twoHigh),
                                          testing::Values(Opening::ProfileFromMedia, Opening::NamedProfile,
                                                          Opening::ProjectClip)),
                         nameOf);

// A clip that a project names for the unvalidated service states its
// picture only once a frame is asked for.
INSTANTIATE_TEST_SUITE_P(Unvalidated, NarrowVideo,
                         testing::Combine(testing::Values("yuv444p", "yuv420p"), testing::Values(oneWide),
                                          testing::Values(Opening::UnvalidatedProjectClip)),
                         nameOf);

// Odd widths of a few pixels are written past their buffer too.
const Shape fiveWide{"FiveWide", 5, 45};
INSTANTIATE_TEST_SUITE_P(OddWidths, NarrowVideo,
                         testing::Combine(testing::Values("yuv444p", "yuv420p"), testing::Values(fiveWide),
                                          testing::Values(Opening::ProfileFromMedia, Opening::ProjectClip)),
                         nameOf);

} // namespace
