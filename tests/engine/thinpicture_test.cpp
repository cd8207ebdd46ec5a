#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QColor>
#include <QImage>
#include <QSet>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>

namespace {

// Pictures that fit a 45-pixel-high thumbnail as a line a few pixels thin.
// MLT's scalers refuse such sizes, and its letterbox then leaves the image
// unwritten; the engine must show the line whatever the memory held.

const QRgb letterbox = qRgba(0, 0, 0, 0);
const QColor pictureColour(0x33, 0x66, 0xcc);

enum class Shape { Tall, Wide, Whole };

struct ThinCase
{
    const char *name;
    const char *fileName;
    const char *size;  // of the picture
    bool still;
    const char *profile;  // empty: taken from the media
    const char *stripWidth;
    Shape shape;  // where the picture shows in each thumbnail
    const char *firstFrame = "0";
    const char *lastFrame = "40";
};

std::ostream &operator<<(std::ostream &out, const ThinCase &c) { return out << c.name; }

QString thinMedia(const ThinCase &c)
{
    const QString colour = QStringLiteral("color=c=0x3366cc:s=%1").arg(c.size);
    if (c.still)
        return makeMedia(c.fileName, {"-f", "lavfi", "-i", colour, "-frames:v", "1"});
    return makeMedia(c.fileName, {"-f", "lavfi", "-i", colour + ":r=25:d=2", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-pix_fmt", "yuv420p"});
}

bool isPictureColour(QRgb pixel)
{
    const QColor colour = QColor::fromRgba(pixel);
    const int tolerance = 6;  // of the trip through YUV
    return colour.alpha() == 255 && qAbs(colour.red() - pictureColour.red()) <= tolerance
           && qAbs(colour.green() - pictureColour.green()) <= tolerance
           && qAbs(colour.blue() - pictureColour.blue()) <= tolerance;
}

// Every pixel is the letterbox or one colour, that of the picture; the
// picture's colour is there.
void expectOnlyTheColourAndTheLetterbox(const QImage &strip)
{
    QSet<QRgb> colours;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            colours.insert(strip.pixel(x, y));
    colours.remove(letterbox);
    ASSERT_EQ(colours.size(), 1) << "colours besides the letterbox: " << colours.size();
    EXPECT_TRUE(isPictureColour(*colours.begin())) << std::hex << *colours.begin();
}

bool rowIsOneColour(const QImage &strip, int y, QRgb colour)
{
    for (int x = 0; x < strip.width(); ++x)
        if (strip.pixel(x, y) != colour)
            return false;
    return true;
}

// A tall picture is a band as high as the thumbnail: every row the same.
void expectFullHeightBand(const QImage &strip)
{
    for (int y = 1; y < strip.height(); ++y)
        ASSERT_EQ(memcmp(strip.constScanLine(0), strip.constScanLine(y), strip.bytesPerLine()), 0)
            << "row " << y;
    EXPECT_FALSE(rowIsOneColour(strip, 0, letterbox));
}

// A wide picture is a band across the whole strip, centred as the
// letterbox centres a picture, at least one row high.
void expectCentredRows(const QImage &strip)
{
    QList<int> pictureRows;
    for (int y = 0; y < strip.height(); ++y) {
        if (rowIsOneColour(strip, y, letterbox))
            continue;
        ASSERT_TRUE(rowIsOneColour(strip, y, strip.pixel(0, y))) << "row " << y;
        pictureRows << y;
    }
    ASSERT_FALSE(pictureRows.isEmpty());
    const int rows = pictureRows.size();
    EXPECT_EQ(pictureRows.last() - pictureRows.first() + 1, rows) << "rows apart";
    EXPECT_EQ(pictureRows.first(), (strip.height() - rows) / 2);
}

class ThinPicture : public EngineRunTest, public testing::WithParamInterface<ThinCase>
{
};

TEST_P(ThinPicture, ShowsTheSameLineOnEveryRun)
{
    const ThinCase &c = GetParam();
    const QString media = thinMedia(c);
    ASSERT_FALSE(media.isEmpty());

    const QList<FilledMemoryRun> runs = runWithMemoryFilled(
        {c.profile, media, c.firstFrame, c.lastFrame, c.stripWidth, "1", "0"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    QList<QImage> strips;
    QList<QMap<QString, QByteArray>> rows;
    for (const FilledMemoryRun &run : runs) {
        ASSERT_NO_FATAL_FAILURE(expectCompleted(run.result));
        EXPECT_EQ(outputAfterBanner(run.result.out), "flash\nCompleted\n");
        ASSERT_EQ(run.previewFiles.size(), 1);
        strips << QImage::fromData(run.previewFiles.first(), "PNG");
        rows << run.rows;
    }

    ASSERT_EQ(strips[0].width(), QByteArray(c.stripWidth).toInt());
    EXPECT_FALSE(rows[0].isEmpty());
    const QImage strip = strips[0].convertToFormat(QImage::Format_ARGB32);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheColourAndTheLetterbox(strip));
    switch (c.shape) {
    case Shape::Tall:
        expectFullHeightBand(strip);
        break;
    case Shape::Wide:
        expectCentredRows(strip);
        break;
    case Shape::Whole:
        EXPECT_TRUE(strip.pixel(0, 0) != letterbox && rowIsOneColour(strip, 0, strip.pixel(0, 0)));
        expectFullHeightBand(strip);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ThinPicture,
    testing::Values(
        // A credits roll and a panorama: 4 and 3 pixels of a 16:9 thumbnail.
        ThinCase{"TallStillNamedProfile", "credits.png", "1080x12000", true, "atsc_1080p_25", "400", Shape::Tall},
        ThinCase{"TallStillProfileFromMedia", "credits.png", "1080x12000", true, "", "400", Shape::Tall},
        ThinCase{"WideStillNamedProfile", "panorama.png", "16000x600", true, "atsc_1080p_25", "400", Shape::Wide},
        ThinCase{"WideStillProfileFromMedia", "panorama.png", "16000x600", true, "", "400", Shape::Wide},
        ThinCase{"TallVideoNamedProfile", "tall.mp4", "98x1004", false, "atsc_1080p_25", "400", Shape::Tall},
        ThinCase{"WideVideoNamedProfile", "wide.mp4", "2000x20", false, "atsc_1080p_25", "400", Shape::Wide},
        // The last frames of a clip are taken five at a time.
        ThinCase{"TallVideoNearItsEnd", "tall.mp4", "98x1004", false, "atsc_1080p_25", "400", Shape::Tall, "47",
                 "49"},
        // Its own profile makes the thumbnail 4 pixels wide, all picture.
        ThinCase{"TallVideoProfileFromMedia", "tall.mp4", "98x1004", false, "", "400", Shape::Whole},
        // Its own profile makes the thumbnail 4500 pixels wide.
        ThinCase{"WideVideoProfileFromMedia", "wide.mp4", "2000x20", false, "", "9000", Shape::Whole}),
    [](const testing::TestParamInfo<ThinCase> &info) { return std::string(info.param.name); });

// A thin still over another track through a transition. MLT's composite
// asks for the still at a width its rounding makes 0, and takes the whole
// letterboxed frame; the letterbox lets the lower track show, as MLT's own
// letterbox does. A WebP still's frame conversion goes through the
// engine's buffers.
struct CompositeCase
{
    const char *name;
    const char *size;
    bool webp;
    const char *transition;
};

std::ostream &operator<<(std::ostream &out, const CompositeCase &c) { return out << c.name; }

QString thinStill(const CompositeCase &c)
{
    const QString colour = QStringLiteral("color=c=0x3366cc:s=%1").arg(c.size);
    if (c.webp)
        return makeMedia(QStringLiteral("thin-%1.webp").arg(c.size),
                         {"-f", "lavfi", "-i", colour + ",format=rgba", "-frames:v", "1", "-c:v", "libwebp",
                          "-lossless", "1"});
    return makeMedia(QStringLiteral("thin-%1.png").arg(c.size), {"-f", "lavfi", "-i", colour, "-frames:v", "1"});
}

QString compositeProject(const QString &folder, const CompositeCase &c)
{
    ProjectSpec spec;
    spec.clip = thinStill(c);
    spec.length = 25;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    spec.backgroundProperties = colourClipProperties("0x00ff00ff");
    spec.transition = QLatin1String(c.transition);
    return writeProject(folder, "composite.mlt", spec);
}

using CompositeParam = std::tuple<CompositeCase, const char *>;

class ThinStillComposited : public EngineRunTest, public testing::WithParamInterface<CompositeParam>
{
};

TEST_P(ThinStillComposited, LetsTheLowerTrackShowAroundIt)
{
    const CompositeCase &c = std::get<0>(GetParam());
    ASSERT_FALSE(thinStill(c).isEmpty());
    const QString project = compositeProject(job.path(), c);
    const QList<FilledMemoryRun> runs =
        runWithMemoryFilled({std::get<1>(GetParam()), project, "0", "0", "80", "1", "0"}, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    expectCompleted(runs.first().result);
    const QImage strip = stripOf(runs.first());
    ASSERT_FALSE(strip.isNull());
    // Everything but the picture's few middle columns is the lower track.
    for (int y = 0; y < strip.height(); y += 11)
        for (int x : {0, 10, 30, 49, 70, 79}) {
            const QColor colour = QColor::fromRgba(strip.pixel(x, y));
            EXPECT_TRUE(colour.alpha() == 255 && colour.red() <= 6 && colour.green() >= 249 && colour.blue() <= 6)
                << x << "," << y << " is " << std::hex << strip.pixel(x, y);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Stills, ThinStillComposited,
    testing::Combine(testing::Values(CompositeCase{"Wide2", "2x1000", false, "composite"},
                                     CompositeCase{"Wide3", "3x1000", false, "composite"},
                                     CompositeCase{"WebpUnderQtblend", "5x5000", true, "qtblend"},
                                     CompositeCase{"WebpUnderComposite", "5x5000", true, "composite"},
                                     CompositeCase{"WebpUnderAffine", "2x1000", true, "affine"}),
                     testing::Values("", "hdv_720_25p")),
    [](const testing::TestParamInfo<CompositeParam> &info) {
        return std::string(std::get<0>(info.param).name)
               + (*std::get<1>(info.param) ? "NamedProfile" : "ProjectProfile");
    });

} // namespace
