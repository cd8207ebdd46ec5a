#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mediafixtures.h"
#include "mltproject.h"
#include "webpbytes.h"

#include <QFile>
#include <QImage>
#include <QList>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>

namespace {

const QRgb webpColour = qRgb(0x33, 0x66, 0xcc);  // of flatWebp
constexpr int colourTolerance = 3;

// A run that decodes nothing large stays far below this; one that decodes
// a refused file passes it at its first copy.
constexpr qint64 runMemoryLimit = 768LL << 20;

class WebpBoundsRun : public EngineRunTest
{
protected:
    // Five thumbnails over frames 0 to 40, 80 pixels apart, and the audio
    // levels, which read the producer's 15000 frames.
    EngineRunResult runWithStripAndAudio(const QString &resource)
    {
        return run({"", resource, "0", "40", "400", "1", "1"});
    }

    void expectStripOfColour(QRgb colour)
    {
        const QImage strip = job.onlyStrip();
        ASSERT_EQ(strip.size(), QSize(400, 45));
        for (int x = 22; x < 400; x += 80) {
            const QRgb pixel = strip.pixel(x, 22);
            EXPECT_NEAR(qRed(pixel), qRed(colour), colourTolerance) << "x " << x;
            EXPECT_NEAR(qGreen(pixel), qGreen(colour), colourTolerance) << "x " << x;
            EXPECT_NEAR(qBlue(pixel), qBlue(colour), colourTolerance) << "x " << x;
        }
    }
};

// A project of the clips in a row, each its own producer of the file, as
// the editor writes a file placed several times.
QString projectOfClips(const QString &folder, const QString &file, int clips)
{
    QString producers, entries;
    for (int i = 0; i < clips; ++i) {
        producers += QStringLiteral("  <producer id=\"clip%1\" in=\"0\" out=\"24\">\n"
                                    "    <property name=\"resource\">%2</property>\n"
                                    "    <property name=\"mlt_service\">qwebp</property>\n"
                                    "  </producer>\n")
                         .arg(i)
                         .arg(file.toHtmlEscaped());
        entries += QStringLiteral("    <entry producer=\"clip%1\" in=\"0\" out=\"24\"/>\n").arg(i);
    }
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n"
                                       "  %1\n%2"
                                       "  <playlist id=\"playlist0\">\n%3  </playlist>\n"
                                       "  <tractor id=\"tractor0\" in=\"0\" out=\"%4\">\n"
                                       "    <track producer=\"playlist0\"/>\n"
                                       "  </tractor>\n"
                                       "</mlt>\n")
                            .arg(profileElement(1280, 720, 25, 1), producers, entries)
                            .arg(25 * clips - 1);
    const QString path = folder + QStringLiteral("/clips-%1.mlt").arg(clips);
    QFile project(path);
    if (!project.open(QIODevice::WriteOnly) || project.write(xml.toUtf8()) != xml.toUtf8().size())
        return QString();
    return path;
}

struct UnusableFile
{
    const char *name;
    QString (*file)();
    const char *line;  // how the service's line ends
};

void PrintTo(const UnusableFile &c, std::ostream *os)
{
    *os << c.name;
}

QString truncatedAnimation()
{
    return writeFixture("truncated-animation.webp", fileBytes(flatWebp(64, 48, 3)).left(40));
}

QString canvasDisagreeingWithItsBitstream()
{
    return writeFixture("canvas-disagrees.webp",
                        webpContainer(canvasChunk(100, 100, false) + chunkOf(fileBytes(flatWebp(64, 48)), "VP8L")));
}

class WebpUnusable : public WebpBoundsRun, public testing::WithParamInterface<std::tuple<UnusableFile, bool>>
{
};

// Files that the WebP service refuses for a size they state, wherever they
// state it, or cannot decode: each shows no picture, with one line on
// standard error, and never reaches a reader that would decode it whole
// instead (ffmpeg's WebP decoder, say, which trusts the bitstream over the
// canvas). The run stays small and completes.
TEST_P(WebpUnusable, ShowsNoPictureSaysSoOnceAndTheRunCompletes)
{
    const UnusableFile &c = std::get<0>(GetParam());
    const QString file = c.file();
    ASSERT_FALSE(file.isEmpty());
    ProjectSpec project;
    project.clip = file;
    project.profileElement = profileElement(1280, 720, 25, 1);
    project.clipProperties = QStringLiteral("<property name=\"mlt_service\">qwebp</property>");
    const bool inProject = std::get<1>(GetParam());
    const QString resource = inProject ? writeProject(job.path(), QStringLiteral("unusable.mlt"), project) : file;
    job.options.residentLimitBytes = runMemoryLimit;

    const EngineRunResult result = runWithStripAndAudio(resource);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    const QList<QByteArray> lines = linesAbout(result, "qwebp: ", file);
    ASSERT_EQ(lines.size(), 1) << result.err.constData();
    EXPECT_TRUE(lines[0].endsWith(c.line)) << lines[0].constData();
    EXPECT_EQ(job.onlyStrip().size(), QSize(400, 45));
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpUnusable,
    testing::Combine(
        testing::Values(
            UnusableFile{"BitstreamLargerThanItsCanvas", [] { return stillAroundALargerBitstream(16000); },
                         "its pictures of 16000 x 16000 pixels would take more than 256 MB once decoded"},
            UnusableFile{"CanvasLargerThanItsFrame", [] { return animationOnALargeCanvas(23170); },
                         "its pictures of 23170 x 23170 pixels would take more than 256 MB once decoded"},
            UnusableFile{"BitstreamLargerThanItsFrame", [] { return animationFrameAroundALargerBitstream(16000); },
                         "its pictures of 16000 x 16000 pixels would take more than 256 MB once decoded"},
            UnusableFile{"Truncated", truncatedAnimation, "it is damaged or incomplete"},
            UnusableFile{"CanvasDisagreesWithItsBitstream", canvasDisagreeingWithItsBitstream,
                         "it is damaged or incomplete"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<UnusableFile, bool>> &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "AsAClip" : "AsTheResource");
    });

// The audio step takes a frame for every one of its 15000 positions and no
// image: an animation's pictures are decoded only for the thumbnails.
// Decoded for every frame, 2.25 megapixels each, the run would not end
// within the time limit.
TEST_F(WebpBoundsRun, LargeAnimationWithStripAndAudioCompletes)
{
    const QString animation = flatWebp(1500, 1500, 2);
    ASSERT_FALSE(animation.isEmpty());
    job.options.residentLimitBytes = runMemoryLimit;

    const EngineRunResult result = runWithStripAndAudio(animation);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    EXPECT_TRUE(linesAbout(result, "qwebp: ", animation).isEmpty()) << result.err.constData();
    // A picture has no audio: the strip is the only file.
    EXPECT_EQ(previewFiles().size(), 1);
    EXPECT_EQ(storedImages().size(), 5);
    EXPECT_EQ(job.onlyStrip().size(), QSize(400, 45));
}

// 4096 x 4096 pixels take 64 MB decoded. Placed on four clips, the file is
// opened by a dozen producers (four clips in each of the projects of the
// engine, of the thumbnails and of the audio levels), which share one
// decoded picture; a dozen copies would pass the limit.
TEST_F(WebpBoundsRun, StillOnFourClipsOfAProjectIsDecodedOnce)
{
    const QString still = flatWebp(4096, 4096);
    ASSERT_FALSE(still.isEmpty());
    const QString project = projectOfClips(job.path(), still, 4);
    ASSERT_FALSE(project.isEmpty());
    job.options.residentLimitBytes = runMemoryLimit;

    const EngineRunResult result = runWithStripAndAudio(project);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    EXPECT_TRUE(linesAbout(result, "qwebp: ", still).isEmpty()) << result.err.constData();
    expectStripOfColour(webpColour);
}

} // namespace
