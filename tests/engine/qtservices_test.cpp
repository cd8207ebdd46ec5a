#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

const QRgb stillColour = qRgb(0x33, 0x66, 0xcc);
constexpr int colourTolerance = 3;
constexpr int thumbnailWidth = 80;  // of a 1280 x 720 project
constexpr int thumbnailCount = 5;

QString stillImage()
{
    return makeMedia("still-3366cc.png", {"-f", "lavfi", "-i", "color=c=0x3366cc:size=320x240",
                                          "-frames:v", "1"});
}

// A project that shows the still through MLT's Qt image producer, as the
// editor writes it.
QString stillProject(const QString &folder)
{
    return writeProject(folder, "still.mlt",
                        {stillImage(), 50, profileElement(1280, 720, 25, 1),
                         "<property name=\"mlt_service\">qimage</property>", {}, {}});
}

// A title of the Qt module's title producer, which draws through a graphics
// scene: only its background, in the still's colour.
QString titleOfBackground(const QString &folder)
{
    const QString path = QDir(folder).filePath("background.kdenlivetitle");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("<kdenlivetitle duration=\"50\" LC_NUMERIC=\"C\" width=\"1280\" height=\"720\" out=\"49\">\n"
                   " <background color=\"51,102,204,255\"/>\n"
                   "</kdenlivetitle>\n");
    return path;
}

struct HeadlessCase
{
    const char *name;
    QString (*resource)(const QString &folder);
    std::vector<std::pair<QByteArray, QByteArray>> environment;  // beyond no display at all
};

std::ostream &operator<<(std::ostream &os, const HeadlessCase &c) { return os << c.name; }

class QtServicesWithoutDisplay : public EngineRunTest, public testing::WithParamInterface<HeadlessCase> {};

// Without a display MLT's Qt module would refuse these, and a project would
// show a flat grey in place of its still.
TEST_P(QtServicesWithoutDisplay, ShowTheirPicture)
{
    const HeadlessCase &c = GetParam();
    for (const auto &variable : c.environment)
        job.options.environment.push_back(variable);

    QImage strip;
    ASSERT_NO_FATAL_FAILURE(job.runStripJob(c.resource(job.path()), &strip));
    for (int i = 0; i < thumbnailCount; ++i) {
        const QRgb pixel = strip.pixel(i * thumbnailWidth + thumbnailWidth / 2, 22);
        EXPECT_NEAR(qRed(pixel), qRed(stillColour), colourTolerance) << "thumbnail " << i;
        EXPECT_NEAR(qGreen(pixel), qGreen(stillColour), colourTolerance) << "thumbnail " << i;
        EXPECT_NEAR(qBlue(pixel), qBlue(stillColour), colourTolerance) << "thumbnail " << i;
    }
    EXPECT_EQ(storedImages().size(), thumbnailCount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtServicesWithoutDisplay,
    testing::Values(HeadlessCase{"StillWithoutDisplay", stillProject, {}},
                    HeadlessCase{"StillWithEmptyDisplay", stillProject, {{"DISPLAY", ""}}},
                    // A platform that needs a display must not be tried.
                    HeadlessCase{"StillWithPlatformThatNeedsADisplay", stillProject,
                                 {{"QT_QPA_PLATFORM", "xcb"}}},
                    HeadlessCase{"TitleWithoutDisplay", titleOfBackground, {}}),
    [](const testing::TestParamInfo<HeadlessCase> &info) { return std::string(info.param.name); });

// MLT's typewriter filter types the white text of a title, a character
// every 25 frames. On any other clip it does not apply, and the clip shows as it
// does without it; MLT's own filter kept its lock on such a frame and the
// next one waited for ever.

const QList<int> fills{17, 201};
constexpr int typedClipLength = 125;

QString typewriterFilter()
{
    return QStringLiteral("<filter><property name=\"mlt_service\">typewriter</property></filter>");
}

QString titleXml()
{
    return QStringLiteral(
        "<kdenlivetitle duration=\"125\" LC_NUMERIC=\"C\" width=\"1280\" height=\"720\" out=\"124\">\n"
        " <item type=\"QGraphicsTextItem\" z-index=\"0\">\n"
        "  <position x=\"40\" y=\"160\"><transform>1,0,0,0,1,0,0,0,1</transform></position>\n"
        "  <content font-color=\"255,255,255,255\" font=\"DejaVu Sans\" font-pixel-size=\"320\" font-weight=\"50\""
        " alignment=\"1\" box-width=\"1200\" box-height=\"400\">HHHHH</content>\n"
        " </item>\n"
        " <background color=\"51,102,204,255\"/>\n"
        "</kdenlivetitle>\n");
}

struct TypedClip
{
    QString resource;
    QString properties;  // of the clip
};

TypedClip stillOfOddAspect(const QString &)
{
    return {makeMedia("still-3366cc-326x240.png",
                      {"-f", "lavfi", "-i", "color=c=0x3366cc:size=326x240", "-frames:v", "1"}),
            {}};
}

TypedClip colourVideo(const QString &)
{
    return {makeMedia("colour-3366cc-320x240-25fps-5s.mp4",
                      {"-f", "lavfi", "-i", "color=c=0x3366cc:size=320x240:rate=25:duration=5", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
            {}};
}

const QString titleService = QStringLiteral("<property name=\"mlt_service\">kdenlivetitle</property>");

TypedClip titleFile(const QString &folder)
{
    const QString path = QDir(folder).filePath("typed.kdenlivetitle");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(titleXml().toUtf8());
    return {path, titleService};
}

// The title written into the project, as the title producer takes it when
// it has no file.
TypedClip titleInProject(const QString &)
{
    return {QString(), titleService + QStringLiteral("<property name=\"xmldata\">%1</property>")
                                          .arg(titleXml().toHtmlEscaped())};
}

TypedClip titleWithoutItsFile(const QString &folder)
{
    return {QDir(folder).filePath("missing.kdenlivetitle"), titleService};
}

enum class Typing { Untouched, Typed };

struct TypewriterCase
{
    const char *name;
    TypedClip (*clip)(const QString &folder);
    Typing typing;
    // How near the clip comes to the still's colour, all over; -1 for a
    // clip of no colour of its own. A video's colour goes through 4:2:0.
    int colourTolerance;
};

std::ostream &operator<<(std::ostream &os, const TypewriterCase &c) { return os << c.name; }

QString typedProject(const QString &folder, const TypedClip &clip, const QString &filters)
{
    ProjectSpec spec;
    spec.clip = clip.resource;
    spec.length = typedClipLength;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    spec.clipProperties = clip.properties;
    spec.clipFilters = filters;
    return writeProject(folder, filters.isEmpty() ? "plain.mlt" : "typed.mlt", spec);
}

// Pixels of the text's colour in a thumbnail of the strip.
int textPixels(const QImage &strip, int thumbnail)
{
    int count = 0;
    for (int y = 0; y < 45; ++y)
        for (int x = thumbnail * thumbnailWidth; x < (thumbnail + 1) * thumbnailWidth; ++x)
            count += qGray(strip.pixel(x, y)) > 200 ? 1 : 0;
    return count;
}

class TypewriterFilter : public EngineRunTest, public testing::WithParamInterface<TypewriterCase> {};

TEST_P(TypewriterFilter, TypesTitlesAndLeavesOtherClips)
{
    const TypewriterCase &c = GetParam();
    const TypedClip clip = c.clip(job.path());
    ASSERT_FALSE(clip.resource.isEmpty() && clip.properties.isEmpty());
    // Thumbnails at frames 0, 20, 40, 60 and 80.
    const QStringList arguments{"", typedProject(job.path(), clip, typewriterFilter()), "0", "100", "400", "1", "0"};

    const QList<FilledMemoryRun> runs = runWithMemoryFilled(arguments, job.options, job.path(), fills);
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    ASSERT_NO_FATAL_FAILURE(expectCompleted(runs.first().result));
    const QImage strip = stripOf(runs.first()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(strip.size(), QSize(400, 45));

    if (c.typing == Typing::Typed) {
        // The title's background, and its text growing from one thumbnail
        // to the next.
        for (int i = 0; i < thumbnailCount; ++i) {
            const QRgb corner = strip.pixel(i * thumbnailWidth + 1, 43);
            EXPECT_NEAR(qRed(corner), qRed(stillColour), colourTolerance) << "thumbnail " << i;
            EXPECT_NEAR(qGreen(corner), qGreen(stillColour), colourTolerance) << "thumbnail " << i;
            EXPECT_NEAR(qBlue(corner), qBlue(stillColour), colourTolerance) << "thumbnail " << i;
        }
        for (int i = 2; i < thumbnailCount; ++i)
            EXPECT_GT(textPixels(strip, i), textPixels(strip, i - 1)) << "thumbnail " << i;
        EXPECT_GT(textPixels(strip, 1), 0);
        return;
    }

    const QString plainFolder = QDir(job.path()).filePath("plain");
    QDir().mkpath(plainFolder);
    const FilledMemoryRun plain = runInDataLocation(
        {"", typedProject(plainFolder, clip, QString()), "0", "100", "400", "1", "0"}, job.options,
        QDir(plainFolder).filePath("data"));
    ASSERT_NO_FATAL_FAILURE(expectCompleted(plain.result));
    EXPECT_TRUE(stripOf(plain).convertToFormat(QImage::Format_ARGB32) == strip);
    if (c.colourTolerance >= 0) {
        ASSERT_NO_FATAL_FAILURE(
            expectOnlyTheColourAndTheLetterbox(strip, QColor(stillColour), c.colourTolerance));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, TypewriterFilter,
    testing::Values(TypewriterCase{"Still", stillOfOddAspect, Typing::Untouched, colourTolerance},
                    TypewriterCase{"Video", colourVideo, Typing::Untouched, 6},
                    TypewriterCase{"TitleWithoutItsFile", titleWithoutItsFile, Typing::Untouched, -1},
                    TypewriterCase{"TitleFile", titleFile, Typing::Typed, -1},
                    TypewriterCase{"TitleInProject", titleInProject, Typing::Typed, -1}),
    [](const testing::TestParamInfo<TypewriterCase> &info) { return std::string(info.param.name); });

} // namespace
