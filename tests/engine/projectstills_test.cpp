#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QColor>
#include <QImage>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>

namespace {

// Stills of any size as clips of a 1280 x 720 project, alone or composited
// over a colour. MLT takes every clip of a project through 4:2:2, which its
// converter lays out unsoundly for odd widths: a logo of an odd size, or a
// portrait still letterboxed to an odd width, lost its last row to memory
// that nothing wrote. Each still is one colour, so every row of a thumbnail
// must be the same, its last row included, and show that colour.

const QColor stillColour(0x33, 0x66, 0xcc);
// A grey keeps its colour through every colour matrix.
const QColor background(Qt::white);
constexpr int translucentAlpha = 161;  // ffmpeg's @0.63
constexpr int colourTolerance = 6;     // of the trips through 4:2:2
// Fill bytes under which such pictures show what the memory held.
const QList<int> fills{17, 201};

enum class Kind { TranslucentPng, TranslucentWebp, OpaquePng, Jpeg };

// How a thumbnail shows the still: with its own alpha, laid over the colour
// beneath, or mixed with it by a dissolve.
enum class Shown { Alone, OverBackground, Dissolved };

struct StillCase
{
    const char *name;
    const char *size;
    Kind kind;
    const char *transition;  // empty: the still alone
    Shown shown;
};

std::ostream &operator<<(std::ostream &out, const StillCase &c) { return out << c.name; }

bool isTranslucent(Kind kind)
{
    return kind == Kind::TranslucentPng || kind == Kind::TranslucentWebp;
}

QString stillFile(const StillCase &c)
{
    const QString colour = QStringLiteral("color=c=0x3366cc%1:s=%2")
                               .arg(isTranslucent(c.kind) ? "@0.63" : "")
                               .arg(c.size);
    switch (c.kind) {
    case Kind::TranslucentPng:
        return makeMedia(QStringLiteral("translucent-%1.png").arg(c.size),
                         {"-f", "lavfi", "-i", colour + ",format=rgba", "-frames:v", "1"});
    case Kind::TranslucentWebp:
        return makeMedia(QStringLiteral("translucent-%1.webp").arg(c.size),
                         {"-f", "lavfi", "-i", colour + ",format=rgba", "-frames:v", "1", "-c:v", "libwebp",
                          "-lossless", "1"});
    case Kind::OpaquePng:
        return makeMedia(QStringLiteral("opaque-%1.png").arg(c.size), {"-f", "lavfi", "-i", colour, "-frames:v", "1"});
    case Kind::Jpeg:
        return makeMedia(QStringLiteral("photo-%1.jpg").arg(c.size), {"-f", "lavfi", "-i", colour, "-frames:v", "1"});
    }
    return QString();
}

// The still's colour as a thumbnail shows it; none under a dissolve.
bool shownColour(const StillCase &c, QColor *shown)
{
    const int alpha = isTranslucent(c.kind) ? translucentAlpha : 255;
    if (c.shown == Shown::Alone) {
        *shown = QColor(stillColour.red(), stillColour.green(), stillColour.blue(), alpha);
        return true;
    }
    if (c.shown == Shown::Dissolved)
        return false;
    const auto over = [alpha](int top, int bottom) { return (top * alpha + bottom * (255 - alpha) + 127) / 255; };
    *shown = QColor(over(stillColour.red(), background.red()), over(stillColour.green(), background.green()),
                    over(stillColour.blue(), background.blue()));
    return true;
}

bool rowShows(const QImage &image, int y, const QColor &colour)
{
    for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = QColor::fromRgba(image.pixel(x, y));
        if (qAbs(pixel.red() - colour.red()) <= colourTolerance
            && qAbs(pixel.green() - colour.green()) <= colourTolerance
            && qAbs(pixel.blue() - colour.blue()) <= colourTolerance
            && qAbs(pixel.alpha() - colour.alpha()) <= colourTolerance)
            return true;
    }
    return false;
}

// The still fills the thumbnail's height: every row is the middle one.
void expectEveryRowLikeTheMiddle(const QImage &thumbnail)
{
    const QImage argb = thumbnail.convertToFormat(QImage::Format_ARGB32);
    const int middle = argb.height() / 2;
    for (int y = 0; y < argb.height(); ++y)
        ASSERT_EQ(std::memcmp(argb.constScanLine(y), argb.constScanLine(middle), size_t(argb.bytesPerLine())), 0)
            << "row " << y << " differs from row " << middle;
}

using StillParam = std::tuple<StillCase, const char *>;

class ProjectStill : public EngineRunTest, public testing::WithParamInterface<StillParam>
{
};

TEST_P(ProjectStill, ShowsEveryRowOfThePicture)
{
    const StillCase &c = std::get<0>(GetParam());
    const char *profileArgument = std::get<1>(GetParam());
    const QString still = stillFile(c);
    ASSERT_FALSE(still.isEmpty());
    ProjectSpec spec;
    spec.clip = still;
    spec.length = 50;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    if (*c.transition) {
        spec.backgroundProperties = colourClipProperties("white");
        spec.transition = QLatin1String(c.transition);
    }
    const QString project = writeProject(job.path(), "project.mlt", spec);

    const QList<FilledMemoryRun> runs =
        runWithMemoryFilled({profileArgument, project, "0", "40", "400", "1", "0"}, job.options, job.path(), fills);
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    const FilledMemoryRun &run = runs.first();
    ASSERT_NO_FATAL_FAILURE(expectCompleted(run.result));
    ASSERT_FALSE(stripOf(run).isNull());
    ASSERT_NO_FATAL_FAILURE(expectEveryRowLikeTheMiddle(stripOf(run)));

    QColor shown;
    const bool knownColour = shownColour(c, &shown);
    ASSERT_FALSE(run.rows.isEmpty());
    for (const QByteArray &bytes : run.rows) {
        const QImage thumbnail = QImage::fromData(bytes, "PNG");
        ASSERT_EQ(thumbnail.height(), 45);
        ASSERT_NO_FATAL_FAILURE(expectEveryRowLikeTheMiddle(thumbnail));
        if (knownColour) {
            EXPECT_TRUE(rowShows(thumbnail, thumbnail.height() - 1, shown)) << "no " << std::hex << shown.rgba();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stills, ProjectStill,
    testing::Combine(
        testing::Values(
            // Logos as the only clip, letterboxed at their own odd width.
            StillCase{"SquareLogoPng", "99x99", Kind::TranslucentPng, "", Shown::Alone},
            StillCase{"SquareLogoWebp", "99x99", Kind::TranslucentWebp, "", Shown::Alone},
            StillCase{"OddLogoPng", "321x241", Kind::TranslucentPng, "", Shown::Alone},
            StillCase{"OddLogoWebp", "323x240", Kind::TranslucentWebp, "", Shown::Alone},
            StillCase{"PortraitLogoWebp", "359x640", Kind::TranslucentWebp, "", Shown::Alone},
            StillCase{"EvenLogoPng", "326x240", Kind::TranslucentPng, "", Shown::Alone},
            // Portrait stills letterboxed to an odd width by the transition.
            StillCase{"PhonePhotoUnderQtblend", "540x960", Kind::Jpeg, "qtblend", Shown::OverBackground},
            StillCase{"PortraitPngUnderQtblend", "360x640", Kind::TranslucentPng, "qtblend", Shown::OverBackground},
            StillCase{"PortraitWebpUnderQtblend", "360x640", Kind::TranslucentWebp, "qtblend", Shown::OverBackground},
            StillCase{"PhonePhotoUnderAffine", "540x960", Kind::Jpeg, "affine", Shown::OverBackground},
            StillCase{"PortraitPngUnderAffine", "360x640", Kind::TranslucentPng, "affine", Shown::OverBackground},
            StillCase{"OneByThreePngUnderAffine", "200x600", Kind::TranslucentPng, "affine", Shown::OverBackground},
            StillCase{"ThreeByFourPhotoUnderComposite", "540x720", Kind::Jpeg, "composite", Shown::OverBackground},
            StillCase{"ThreeByFourWebpUnderComposite", "540x720", Kind::TranslucentWebp, "composite",
                      Shown::OverBackground},
            StillCase{"OddOpaquePngUnderLuma", "321x241", Kind::OpaquePng, "luma", Shown::Dissolved},
            // An audio transition: the still shows as the top track does.
            StillCase{"OddLogoPngUnderMix", "321x241", Kind::TranslucentPng, "mix", Shown::Alone}),
        testing::Values("hdv_720_25p", "")),
    [](const testing::TestParamInfo<StillParam> &info) {
        return std::string(std::get<0>(info.param).name) + (*std::get<1>(info.param) ? "NamedProfile" : "ProjectProfile");
    });

} // namespace
