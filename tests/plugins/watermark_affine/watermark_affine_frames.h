#pragma once

#include "mltstartup.h"

#include <atomic>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

// Shared by the overlay filter's in-process tests: a small profile, clips
// opened through MLT's loader as a project opens them, and frames rendered
// through the filter and read back by colour.
namespace overlaytest {

enum class Colour { Red, Lime, Blue, White, Black, Other };

inline std::ostream &operator<<(std::ostream &os, Colour colour)
{
    const char *names[] = {"red", "lime", "blue", "white", "black", "other"};
    return os << names[int(colour)];
}

inline Colour colourOf(const uint8_t *rgba)
{
    const int r = rgba[0], g = rgba[1], b = rgba[2];
    if (rgba[3] < 200)
        return Colour::Other;
    const auto high = [](int v) { return v > 180; };
    const auto low = [](int v) { return v < 80; };
    if (high(r) && high(g) && high(b))
        return Colour::White;
    if (low(r) && low(g) && low(b))
        return Colour::Black;
    if (high(r) && low(g) && low(b))
        return Colour::Red;
    if (high(g) && low(r) && low(b))
        return Colour::Lime;
    if (high(b) && low(r) && low(g))
        return Colour::Blue;
    return Colour::Other;
}

using FramePointer = std::unique_ptr<mlt_frame_s, decltype(&mlt_frame_close)>;

// One frame and the image that its image step delivered.
struct Rendered
{
    FramePointer frame{nullptr, mlt_frame_close};
    uint8_t *image = nullptr;
    mlt_image_format format = mlt_image_none;
    int width = 0;
    int height = 0;
    int error = -1;

    Colour at(int x, int y) const
    {
        if (!image || format != mlt_image_rgba || x < 0 || y < 0 || x >= width || y >= height)
            return Colour::Other;
        return colourOf(image + (y * width + x) * 4);
    }
};

// Takes the clip's frame at the position; its image is not asked for yet.
inline FramePointer frameAt(mlt_producer clip, int position)
{
    mlt_producer_seek(clip, position);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(clip), &frame, 0);
    return FramePointer(frame, mlt_frame_close);
}

// Runs the image step on top of the frame's stack (the filter's, when it
// was the last to process the frame) and asks it for yuv422, as the
// engine's consumers ask; the filter answers in rgba. MLT's own
// mlt_frame_get_image would convert the answer back to the request.
inline Rendered renderFrame(FramePointer frame, int width, int height)
{
    Rendered rendered;
    rendered.frame = std::move(frame);
    rendered.format = mlt_image_yuv422;
    rendered.width = width;
    rendered.height = height;
    if (!rendered.frame)
        return rendered;
    mlt_get_image imageStep = mlt_frame_pop_get_image(rendered.frame.get());
    if (imageStep)
        rendered.error = imageStep(rendered.frame.get(), &rendered.image, &rendered.format, &rendered.width,
                                   &rendered.height, 0);
    return rendered;
}

// MLT's colour producer makes its picture on the first image step without
// a lock: frames of one clip rendered at once on several threads may copy
// it half made. The clip makes it here once, on this thread, at the size
// and format that the overlay filter asks of it, before any filter is
// attached.
inline void makeClipPictureOnce(mlt_producer clip, int width, int height)
{
    FramePointer frame = frameAt(clip, 0);
    ASSERT_TRUE(frame);
    uint8_t *image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    ASSERT_EQ(mlt_frame_get_image(frame.get(), &image, &format, &width, &height, 0), 0);
}

// Takes the frames one after the other, as a consumer does, then runs
// their image steps on several threads at once, each frame on one thread.
inline std::vector<Rendered> renderInParallel(mlt_producer clip, int frameCount, int width, int height)
{
    constexpr int renderThreads = 8;
    std::vector<FramePointer> frames;
    for (int position = 0; position < frameCount; ++position)
        frames.push_back(frameAt(clip, position));

    std::vector<Rendered> rendered(frames.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < renderThreads; ++t)
        threads.emplace_back([&] {
            for (size_t i = next++; i < frames.size(); i = next++)
                rendered[i] = renderFrame(std::move(frames[i]), width, height);
        });
    for (std::thread &thread : threads)
        thread.join();
    return rendered;
}

class OverlayFixture : public testing::Test
{
protected:
    static constexpr int frameWidth = 64;
    static constexpr int frameHeight = 36;

    void SetUp() override
    {
        ASSERT_NE(startMlt(), nullptr);
        profile = mlt_profile_init(nullptr);
        profile->width = frameWidth;
        profile->height = frameHeight;
        profile->sample_aspect_num = profile->sample_aspect_den = 1;
        profile->display_aspect_num = 16;
        profile->display_aspect_den = 9;
        profile->frame_rate_num = 25;
        profile->frame_rate_den = 1;
        profile->progressive = 1;
    }

    void TearDown() override
    {
        if (clip)
            mlt_producer_close(clip);
        if (profile)
            mlt_profile_close(profile);
    }

    // The filter as MLT makes it for a project, attached to a clip; the clip
    // holds the filter's only reference.
    mlt_filter attachOverlay(const char *resource, mlt_producer to = nullptr)
    {
        mlt_filter filter = mlt_factory_filter(profile, "watermark_affine", resource);
        EXPECT_NE(filter, nullptr);
        if (filter) {
            mlt_producer_attach(to ? to : clip, filter);
            mlt_filter_close(filter);
        }
        return filter;
    }

    void openClip(const char *resource)
    {
        clip = mlt_factory_producer(profile, nullptr, resource);
        ASSERT_NE(clip, nullptr) << resource;
    }

    Rendered render(int position) { return renderFrame(frameAt(clip, position), frameWidth, frameHeight); }

    mlt_profile profile = nullptr;
    mlt_producer clip = nullptr;
};

inline void set(mlt_filter filter, const char *name, const char *value)
{
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), name, value);
}

} // namespace overlaytest
