#include "enginerun.h"
#include "mediafixtures.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

const QRgb webpColour = qRgb(0x33, 0x66, 0xcc);  // of flatWebp
constexpr int colourTolerance = 3;

// Far more than a run needs, so that a run that decodes without bound fails
// instead of taking the machine's memory.
constexpr qint64 runMemoryLimit = 4LL << 30;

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

// The engine's WebP producer refuses the file before decoding it, and the
// run goes on as MLT's loader then decides.
TEST_F(WebpRun, PictureTooLargeToDecodeIsRefusedAndTheRunCompletes)
{
    const QString bomb = flatWebp(8192, 8193);
    ASSERT_FALSE(bomb.isEmpty());

    const EngineRunResult result = runWithStripAndAudio(bomb);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    bool refused = false;
    for (const QByteArray &line : result.err.split('\n'))
        refused = refused || (line.startsWith("qwebp:") && line.contains(bomb.toLocal8Bit())
                              && line.contains("8192 x 8193"));
    EXPECT_TRUE(refused) << result.err.constData();
}

} // namespace
