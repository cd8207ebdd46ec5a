#include "framenumberclip.h"
#include "hangguard.h"
#include "mediafixtures.h"
#include "mltproject.h"
#include "watermark_affine_frames.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace overlaytest;

namespace {

class OverlayThreads : public OverlayFixture
{
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        openClip("color:red");
        makeClipPictureOnce(clip, frameWidth, frameHeight);
    }
};

// Every frame shows the overlay's frame of its own position, however the
// image steps of the frames interleave.
TEST_F(OverlayThreads, EachFrameShowsTheOverlayAtItsOwnPosition)
{
    constexpr int width = 192, height = 108;  // bands of 16 pixels
    profile->width = width;
    profile->height = height;
    const QString numbers = frameNumberClip(60);
    ASSERT_FALSE(numbers.isEmpty());
    mlt_producer_close(clip);
    clip = mlt_factory_producer(profile, nullptr, "color:red");
    ASSERT_NE(clip, nullptr);
    makeClipPictureOnce(clip, width, height);
    attachOverlay(QFile::encodeName(numbers).constData());

    const std::vector<Rendered> rendered = renderInParallel(clip, 48, width, height);

    for (int position = 0; position < int(rendered.size()); ++position) {
        const Rendered &frame = rendered[position];
        ASSERT_EQ(frame.error, 0);
        ASSERT_EQ(frame.format, mlt_image_rgba);
        const QImage image(frame.image, frame.width, frame.height, QImage::Format_RGBA8888);
        EXPECT_EQ(frameNumberShown(image, image.rect()), position);
    }
}

// A clip overlaid with a blue project that names itself as its overlay,
// rendered on several threads at once: the project shows once, its own
// overlay is refused, and stderr says so in one line.
TEST_F(OverlayThreads, ProjectOverlaidWithItselfNestsOnceOnEveryThread)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("itself.mlt");
    const QString overlayOfItself = QStringLiteral(
        "<filter id=\"overlay\"><property name=\"mlt_service\">watermark_affine</property>"
        "<property name=\"resource\">%1</property></filter>").arg(path.toHtmlEscaped());
    ProjectSpec spec;
    spec.clip = "blue";
    spec.clipProperties = "<property name=\"mlt_service\">color</property>";
    spec.clipFilters = overlayOfItself;
    writeProject(folder.path(), "itself.mlt", spec);
    mlt_filter filter = attachOverlay(QFile::encodeName(path).constData());
    set(filter, "affine.rect", "50% 0% 50% 100% 100%");
    set(filter, "distort", "1");

    std::vector<Rendered> rendered;
    testing::internal::CaptureStderr();
    mustFinishWithin(300, 2LL << 30, "rendering a project overlaid with itself", [&] {
        rendered = renderInParallel(clip, 48, frameWidth, frameHeight);
    });
    const std::string err = testing::internal::GetCapturedStderr();

    for (size_t i = 0; i < rendered.size(); ++i) {
        ASSERT_EQ(rendered[i].error, 0) << "frame " << i;
        EXPECT_EQ(rendered[i].at(16, 18), Colour::Red) << "frame " << i;
        EXPECT_EQ(rendered[i].at(48, 18), Colour::Blue) << "frame " << i;
    }
    const std::string line = "Overlay filter: \"" + QFile::encodeName(path).toStdString()
                             + "\" not overlaid, it leads back to a project that an enclosing overlay already opens\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find("Overlay filter:"), err.rfind("Overlay filter:")) << err;
}

// Several threads render frames through one filter while another changes
// its resource again and again: each frame shows one of the overlays, and
// overlay producers replaced under a render stay alive until it is done.
class ResourceChanges : public OverlayThreads, public testing::WithParamInterface<const char *> {};

TEST_P(ResourceChanges, DuringParallelRendersShowOneOverlayOrTheOther)
{
    const QString blue = makeMedia(QStringLiteral("blue-64x36.mp4"),
                                   {"-f", "lavfi", "-i", "color=c=blue:s=64x36:r=25", "-frames:v", "10",
                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(blue.isEmpty());
    const std::vector<QByteArray> resources = {QFile::encodeName(blue), "color:0x00ff00ff"};
    mlt_filter filter = attachOverlay(resources[0].constData());
    set(filter, "reverse", GetParam());
    set(filter, "affine.rect", "0 0 32 18 1");

    std::atomic<bool> rendering{true};
    std::atomic<int> changes{0};
    std::thread changer([&] {
        while (rendering) {
            // The filter reads its resource under its service lock.
            mlt_service_lock(MLT_FILTER_SERVICE(filter));
            set(filter, "resource", resources[(changes + 1) % resources.size()].constData());
            mlt_service_unlock(MLT_FILTER_SERVICE(filter));
            ++changes;
            std::this_thread::yield();
        }
    });
    std::vector<Rendered> rendered;
    for (int round = 0; round < 5; ++round) {
        // However the threads are scheduled, every round begins after another
        // change: the renders see the resource change again and again.
        for (const int before = changes; changes == before;)
            std::this_thread::yield();
        std::vector<Rendered> more = renderInParallel(clip, 40, frameWidth, frameHeight);
        std::move(more.begin(), more.end(), std::back_inserter(rendered));
    }
    rendering = false;
    changer.join();
    // Frames rendered in reverse mode keep overlay frames of producers
    // that the filter has long replaced; they are closed with the clip.
    mlt_producer_close(clip);
    clip = nullptr;

    // The rectangle holds the overlay, or in reverse mode the frame.
    const bool reverse = std::string(GetParam()) == "1";
    for (size_t i = 0; i < rendered.size(); ++i) {
        ASSERT_EQ(rendered[i].error, 0) << "frame " << i;
        const Colour inside = rendered[i].at(8, 4);
        const Colour outside = rendered[i].at(48, 27);
        const Colour overlay = reverse ? outside : inside;
        EXPECT_TRUE(overlay == Colour::Blue || overlay == Colour::Lime) << "frame " << i << ": " << overlay;
        EXPECT_EQ(reverse ? inside : outside, Colour::Red) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ResourceChanges, testing::Values("0", "1"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(*info.param == '1' ? "Reverse" : "Normal");
                         });

} // namespace
