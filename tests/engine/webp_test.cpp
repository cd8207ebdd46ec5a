#include "enginerun.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QImage>
#include <QList>
#include <gtest/gtest.h>
#include <ostream>

namespace {

const QRgb webpColour = qRgb(0x33, 0x66, 0xcc);  // of flatWebp
constexpr int colourTolerance = 3;

// Far more than a run needs, so that a run that decodes without bound fails
// instead of taking the machine's memory.
constexpr qint64 runMemoryLimit = 4LL << 30;

// A run that decodes nothing large stays far below this; one that decodes
// 16000 x 16000 pixels passes it at its first copy.
constexpr qint64 refusedRunMemoryLimit = 768LL << 20;

class WebpRun : public EngineRunTest
{
protected:
    void SetUp() override
    {
        EngineRunTest::SetUp();
        job.options.residentLimitBytes = runMemoryLimit;
    }

    // Five thumbnails over frames 0 to 40, 80 pixels apart, and the audio
    // levels, which read the producer's 15000 frames.
    EngineRunResult runWithStripAndAudio(const QString &resource)
    {
        return run({"", resource, "0", "40", "400", "1", "1"});
    }
};

// 25 megapixels: decoded again for every frame that the audio step reads,
// the run would not end within the time limit.
TEST_F(WebpRun, LargeStillWithStripAndAudioCompletes)
{
    const QString still = flatWebp(5000, 5000);
    ASSERT_FALSE(still.isEmpty());

    const EngineRunResult result = runWithStripAndAudio(still);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    // A picture has no audio: the strip is the only file.
    const QImage strip = job.onlyStrip();
    ASSERT_EQ(strip.size(), QSize(400, 45));
    for (int x = 22; x < 400; x += 80) {
        const QRgb pixel = strip.pixel(x, 22);
        EXPECT_NEAR(qRed(pixel), qRed(webpColour), colourTolerance) << "x " << x;
        EXPECT_NEAR(qGreen(pixel), qGreen(webpColour), colourTolerance) << "x " << x;
        EXPECT_NEAR(qBlue(pixel), qBlue(webpColour), colourTolerance) << "x " << x;
    }
    EXPECT_EQ(storedImages().size(), 5);
}

struct RefusedCase
{
    const char *name;
    bool inProject;  // the file is a clip of a project, or the resource itself
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class WebpRefused : public WebpRun, public testing::WithParamInterface<RefusedCase>
{
};

// 16000 x 16000 pixels in a file of about 10 kB. The producer refuses to
// decode it and shows no picture; without a producer, MLT's loader and its
// XML reader would hand the file to other readers that decode it whole, at
// gigabytes. The run stays small and completes.
TEST_P(WebpRefused, PictureTooLargeToDecodeIsNeverDecodedAndTheRunCompletes)
{
    const QString bomb = flatWebp(16000, 16000);
    ASSERT_FALSE(bomb.isEmpty());
    ProjectSpec project;
    project.clip = bomb;
    project.profileElement = profileElement(1280, 720, 25, 1);
    project.clipProperties = QStringLiteral("<property name=\"mlt_service\">qwebp</property>");
    const QString resource =
        GetParam().inProject ? writeProject(job.path(), QStringLiteral("bomb.mlt"), project) : bomb;
    job.options.residentLimitBytes = refusedRunMemoryLimit;

    const EngineRunResult result = runWithStripAndAudio(resource);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    QList<QByteArray> refusals;
    for (const QByteArray &line : result.err.split('\n'))
        if (line.startsWith("qwebp:") && line.contains(bomb.toLocal8Bit()))
            refusals << line;
    ASSERT_EQ(refusals.size(), 1) << result.err.constData();
    EXPECT_TRUE(refusals[0].contains("16000 x 16000")) << refusals[0].constData();
    EXPECT_EQ(job.onlyStrip().size(), QSize(400, 45));
}

INSTANTIATE_TEST_SUITE_P(Resources, WebpRefused,
                         testing::Values(RefusedCase{"File", false}, RefusedCase{"ClipOfAProject", true}),
                         [](const testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

} // namespace
