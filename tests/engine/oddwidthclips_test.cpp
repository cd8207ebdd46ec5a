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

// Clips of an odd width in projects. MLT converts such pictures into rows
// one chroma pair wider than its buffers; the engine has them converted
// whole, in the colours MLT gives the same clip one pixel wider, for every
// frame at the size that frame is decoded at.

QString projectOf(const QString &folder, const QString &clip, int length, const QString &clipFilters = {})
{
    ProjectSpec spec;
    spec.clip = clip;
    spec.length = length;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    spec.clipFilters = clipFilters;
    return writeProject(folder, QFileInfo(clip).completeBaseName() + ".mlt", spec);
}

QImage firstThumbnail(const FilledMemoryRun &run)
{
    const QImage strip = stripOf(run);
    return strip.isNull() ? QImage() : strip.copy(0, 0, 80, 45).convertToFormat(QImage::Format_ARGB32);
}

// Four bands across the picture: red, green, magenta and a blue.
const QColor bandColours[] = {QColor(0xff, 0x00, 0x00), QColor(0x00, 0xff, 0x00), QColor(0xbf, 0x00, 0xc0),
                              QColor(0x33, 0x66, 0xcc)};
const char *const bands = "drawbox=x=0:y=0:w=iw/4:h=ih:color=0xff0000@1:t=fill,"
                          "drawbox=x=iw/2:y=0:w=iw/4:h=ih:color=0xbf00c0@1:t=fill,"
                          "drawbox=x=3*iw/4:y=0:w=iw/4:h=ih:color=0x3366cc@1:t=fill";

struct ColourCase
{
    const char *name;
    int width;  // odd; its twin is a pixel wider
    int height;
    const char *matrix;  // as ffmpeg's scaler writes it
    const char *range;
    const char *pixelFormat;
    const char *container;
    QStringList encoding;
};

std::ostream &operator<<(std::ostream &out, const ColourCase &c) { return out << c.name; }

QString bandedClip(const ColourCase &c, int width)
{
    return makeMedia(QStringLiteral("bands-%1-%2.%3").arg(c.name).arg(width).arg(c.container),
                     QStringList{"-f", "lavfi", "-i", "color=0x00ff00:s=1280x720:r=25:d=0.2", "-vf",
                                 QStringLiteral("%1,scale=%2:%3:out_color_matrix=%4:out_range=%5,format=%6")
                                     .arg(bands)
                                     .arg(width)
                                     .arg(c.height)
                                     .arg(c.matrix, c.range, c.pixelFormat)}
                         + c.encoding);
}

using ColourParam = std::tuple<ColourCase, const char *>;

class OddWidthColours : public EngineRunTest, public testing::WithParamInterface<ColourParam>
{
protected:
    QImage thumbnailOf(const QString &clip, const char *profile)
    {
        const QString project = projectOf(job.path(), clip, 5);
        const FilledMemoryRun run = runInDataLocation({profile, project, "0", "0", "80", "1", "0"}, job.options,
                                                      job.path() + "/data-" + QFileInfo(clip).baseName());
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.err.constData();
        return firstThumbnail(run);
    }
};

TEST_P(OddWidthColours, AreTheColoursOfTheClipAPixelWider)
{
    const ColourCase &c = std::get<0>(GetParam());
    const char *profile = std::get<1>(GetParam());
    const QString odd = bandedClip(c, c.width);
    const QString even = bandedClip(c, c.width + 1);
    ASSERT_FALSE(odd.isEmpty() || even.isEmpty());
    const QImage oddThumbnail = thumbnailOf(odd, profile);
    const QImage evenThumbnail = thumbnailOf(even, profile);
    ASSERT_FALSE(oddThumbnail.isNull() || evenThumbnail.isNull());

    const int sameWithin = 6;    // of the scalers' rounding
    const int bandWithin = 16;   // of the trip through YUV
    for (int band = 0; band < 4; ++band) {
        const int x = band * 20 + 10;
        const QColor oddColour = QColor::fromRgba(oddThumbnail.pixel(x, 22));
        const QColor evenColour = QColor::fromRgba(evenThumbnail.pixel(x, 22));
        const QColor &expected = bandColours[band];
        EXPECT_NEAR(evenColour.red(), expected.red(), bandWithin) << "band " << band;
        EXPECT_NEAR(evenColour.green(), expected.green(), bandWithin) << "band " << band;
        EXPECT_NEAR(evenColour.blue(), expected.blue(), bandWithin) << "band " << band;
        EXPECT_NEAR(oddColour.red(), evenColour.red(), sameWithin) << "band " << band;
        EXPECT_NEAR(oddColour.green(), evenColour.green(), sameWithin) << "band " << band;
        EXPECT_NEAR(oddColour.blue(), evenColour.blue(), sameWithin) << "band " << band;
    }
}

const QStringList lossless{"-c:v", "ffv1"};

INSTANTIATE_TEST_SUITE_P(
    Clips, OddWidthColours,
    testing::Combine(
        testing::Values(
            ColourCase{"Tagged709", 1279, 720, "bt709", "tv", "yuv420p", "mkv",
                       lossless + QStringList{"-colorspace", "bt709"}},
            // MLT takes an untagged picture of this size as BT.709.
            ColourCase{"Untagged720Lines", 1279, 720, "bt709", "tv", "yuv420p", "mkv", lossless},
            ColourCase{"Tagged601", 853, 480, "bt601", "tv", "yuv420p", "mkv",
                       lossless + QStringList{"-colorspace", "smpte170m"}},
            ColourCase{"FullRangeJpeg", 853, 480, "bt601", "pc", "yuvj422p", "avi", {"-c:v", "mjpeg", "-q:v", "2"}},
            ColourCase{"TenBit", 1279, 720, "bt709", "tv", "yuv420p10le", "mkv",
                       lossless + QStringList{"-colorspace", "bt709"}}),
        testing::Values("", "hdv_720_25p")),
    [](const testing::TestParamInfo<ColourParam> &info) {
        return std::string(std::get<0>(info.param).name) + (*std::get<1>(info.param) ? "NamedProfile" : "ProjectProfile");
    });

// A stream that changes its width midway, as a concatenated recording
// does: the size of a picture is known only once it is decoded.
QString streamOf(int width)
{
    return makeMedia(QStringLiteral("stream-%1x120.h264").arg(width),
                     {"-f", "lavfi", "-i",
                      QStringLiteral("testsrc2=s=320x240:r=25:d=2,scale=%1:120,setsar=1").arg(width),
                      "-pix_fmt", "yuv444p", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-f", "h264"});
}

QString widthChangingClip(int laterWidth)
{
    const QString joined =
        joinedMedia(QStringLiteral("joined-854-then-%1.h264").arg(laterWidth), {streamOf(854), streamOf(laterWidth)});
    if (joined.isEmpty())
        return {};
    return makeMedia(QStringLiteral("width-854-then-%1.mkv").arg(laterWidth),
                     {"-i", joined, "-c", "copy", "-bsf:v", "setts=pts=N:dts=N:time_base=1/25"});
}

class WidthChange : public EngineRunTest, public testing::WithParamInterface<int>
{
};

TEST_P(WidthChange, GivesTheSameThumbnailsOnEveryRun)
{
    const QString clip = widthChangingClip(GetParam());
    ASSERT_FALSE(clip.isEmpty());
    const QString project = projectOf(job.path(), clip, 100);
    const QList<FilledMemoryRun> runs =
        runWithMemoryFilled({"", project, "0", "99", "800", "1", "0"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    for (const FilledMemoryRun &run : runs) {
        expectCompleted(run.result);
        EXPECT_EQ(run.previewFiles.size(), 1);
        EXPECT_FALSE(run.rows.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(LaterWidths, WidthChange, testing::Values(1, 7, 17),
                         [](const testing::TestParamInfo<int> &info) {
                             return "To" + std::to_string(info.param);
                         });

// Raw H.264 streams whose picture size changes midway, as some cameras
// and capture tools write them or a concatenation of recordings makes
// them. MLT decodes none of their frames after the first and hands back
// the last picture decoded with the stream's new size, so that its
// scalers and the engine's guards would read the buffer past its end;
// each such frame shows MLT's stand-in, the first its own picture.
struct RawStreamCase
{
    const char *name;
    const char *pixelFormat;
    QStringList sizes;
};

std::ostream &operator<<(std::ostream &out, const RawStreamCase &c) { return out << c.name; }

QString rawStreamOf(const RawStreamCase &c)
{
    return sizeChangingRawStream(c.name, c.pixelFormat, c.sizes);
}

using RawStreamParam = std::tuple<RawStreamCase, bool, const char *>;  // the stream, as a project clip, profile

class RawStreamSizeChange : public EngineRunTest, public testing::WithParamInterface<RawStreamParam>
{
};

TEST_P(RawStreamSizeChange, ShowsEachFramesPictureOrMltsStandIn)
{
    const QString stream = rawStreamOf(std::get<0>(GetParam()));
    ASSERT_FALSE(stream.isEmpty());
    const QString resource = std::get<1>(GetParam()) ? projectOf(job.path(), stream, 40) : stream;
    const QList<FilledMemoryRun> runs = runWithMemoryFilled({std::get<2>(GetParam()), resource, "0", "39", "600", "1", "0"},
                                                            job.options, job.path(), {17, 201});
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    const FilledMemoryRun &run = runs.first();
    expectCompleted(run.result);
    EXPECT_EQ(stripOf(run).width(), 600);
    EXPECT_FALSE(run.rows.isEmpty());
    EXPECT_EQ(linesAbout(run.result, "tavero-preview: ", stream).size(), 1) << run.result.err.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RawStreamSizeChange,
    testing::Combine(testing::Values(RawStreamCase{"OddSizes", "yuv444p", {"854:480", "17:120", "1:120", "1921:1080"}},
                                     RawStreamCase{"EvenSizes", "yuv420p",
                                                   {"854:480", "640:360", "320:240", "1920:1080"}}),
                     testing::Bool(), testing::Values("", "hdv_720_25p")),
    [](const testing::TestParamInfo<RawStreamParam> &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AsProjectClip" : "Alone")
               + (*std::get<2>(info.param) ? "NamedProfile" : "ProfileFromMedia");
    });

// Clips a few pixels wide under the filters a project may hold: each
// filter takes the picture in 4:2:2 and hands it on to MLT's conversions.
using FilteredParam = std::tuple<int, const char *>;

class NarrowFilteredClip : public EngineRunTest, public testing::WithParamInterface<FilteredParam>
{
};

TEST_P(NarrowFilteredClip, GivesTheSameThumbnailsOnEveryRun)
{
    const int width = std::get<0>(GetParam());
    const QString clip =
        makeMedia(QStringLiteral("pattern-%1x64.nut").arg(width),
                  {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=1", "-vf",
                   QStringLiteral("scale=%1:64,format=yuv420p").arg(width), "-c:v", "rawvideo"});
    ASSERT_FALSE(clip.isEmpty());
    const QString filter = QStringLiteral("<filter><property name=\"mlt_service\">%1</property></filter>")
                               .arg(QLatin1String(std::get<1>(GetParam())));
    const QString project = projectOf(job.path(), clip, 25, filter);
    const QList<FilledMemoryRun> runs =
        runWithMemoryFilled({"", project, "0", "24", "160", "1", "0"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    expectCompleted(runs.first().result);
}

INSTANTIATE_TEST_SUITE_P(Filters, NarrowFilteredClip,
                         testing::Combine(testing::Values(1, 3, 7),
                                          testing::Values("brightness", "mirror", "charcoal", "rescale")),
                         [](const testing::TestParamInfo<FilteredParam> &info) {
                             return std::string(std::get<1>(info.param)) + std::to_string(std::get<0>(info.param))
                                    + "Wide";
                         });

// A project whose own profile makes its thumbnails an odd width (853 x 480
// gives 79 pixels): a transition there works in 4:2:2 of that width.
class OddThumbnailWidth : public EngineRunTest, public testing::WithParamInterface<const char *>
{
};

TEST_P(OddThumbnailWidth, GivesTheSameThumbnailsOnEveryRun)
{
    const QString clip = makeMedia("pattern-640x480.mkv", {"-f", "lavfi", "-i", "testsrc2=s=640x480:r=25:d=2",
                                                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                                            "ultrafast"});
    ASSERT_FALSE(clip.isEmpty());
    ProjectSpec spec;
    spec.clip = clip;
    spec.length = 50;
    spec.profileElement = profileElement(853, 480, 25, 1);
    spec.backgroundProperties = colourClipProperties("0x00ff00ff");
    spec.transition = QLatin1String(GetParam());
    const QString project = writeProject(job.path(), "odd-thumbnails.mlt", spec);
    const QList<FilledMemoryRun> runs =
        runWithMemoryFilled({"", project, "0", "49", "395", "1", "0"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    expectCompleted(runs.first().result);
    const QImage strip = stripOf(runs.first());
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.width(), 395);
}

INSTANTIATE_TEST_SUITE_P(Transitions, OddThumbnailWidth, testing::Values("composite", "luma", "qtblend"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace

