/*
 * Tests the watermark_affine overlay filter in process, mostly on a red 64 x 36 colour clip.
 * Parameterised cases check where the overlay lands for its affine settings, how keyframes counted
 * from the end follow the out point, and that the frame's own image comes back in rgba when no
 * overlay can be had. Other tests cover looping, producer properties, changed or late resources,
 * and reverse mode's interpolation and overlay frames. Media come from makeMedia with lavfi
 * sources, and each frame is rendered through renderFrame and read back by colour at probe points.
 */
#include "watermark_affine/filter_watermark_affine.h"
#include "mediafixtures.h"
#include "watermark_affine_frames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace overlaytest;

namespace {

// MLT takes resources as char strings, so the path is encoded the way the filesystem expects.
QByteArray localPath(const QString &path)
{
    return QFile::encodeName(path);
}

// A still picture of one colour.
QString picture(const QString &colour, int width, int height)
{
    // The file name carries both colour and size, so each colour and size pair gets its own file.
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    return makeMedia(QStringLiteral("%1-%2.png").arg(colour, size),
                     {"-f", "lavfi", "-i", QStringLiteral("color=c=%1:s=%2").arg(colour, size), "-frames:v", "1"});
}

// Four frames: two blue, then two lime.
QString blueThenLimeClip()
{
    // drawbox fills the whole frame lime from frame index 2 on, and -g 1 makes every frame a
    // keyframe, so any position can be decoded without an earlier frame.
    return makeMedia(QStringLiteral("blue-then-lime-4.mp4"),
                     {"-f", "lavfi", "-i",
                      "color=c=blue:s=64x36:r=25,drawbox=x=0:y=0:w=64:h=36:color=lime:t=fill:enable='gte(n,2)'",
                      "-frames:v", "4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "1", "-pix_fmt",
                      "yuv420p"});
}

// A pixel position and the colour expected there.
struct Probe
{
    int x, y;
    Colour colour;
};

// The context string prefixes each failure message, so probes checked more than once can be told
// apart.
void expectColours(const Rendered &rendered, const std::vector<Probe> &probes, const std::string &context = {})
{
    for (const Probe &probe : probes)
        EXPECT_EQ(rendered.at(probe.x, probe.y), probe.colour) << context << " at " << probe.x << "," << probe.y;
}

std::string withPosition(int position)
{
    return "position " + std::to_string(position);
}

// A red clip, 64 x 36, that the overlay filter is attached to.
class Overlay : public OverlayFixture
{
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        openClip("color:red");
    }
};

using Settings = std::vector<std::pair<const char *, const char *>>;

// Settings are applied in order, so a later entry for the same name overrides an earlier one.
void apply(mlt_filter filter, const Settings &settings)
{
    for (const auto &[name, value] : settings)
        set(filter, name, value);
}

// Overlays given through "affine." and the filter's own properties, as a
// project gives them.
struct PlacementCase
{
    const char *name;
    const char *resource;  // empty: a blue 64 x 36 picture; "small": a blue 32 x 18 picture
    Settings settings;
    std::vector<Probe> probes;
    int width = 64;  // the size delivered
    int height = 36;
};

void PrintTo(const PlacementCase &c, std::ostream *os)
{
    *os << c.name;
}

// Any other non-empty string is passed to MLT as it stands, for example a colour producer such as
// color:blue.
QString placementResource(const char *resource)
{
    if (std::strcmp(resource, "small") == 0)
        return picture("blue", 32, 18);
    return *resource ? QString(resource) : picture("blue", 64, 36);
}

class Placement : public Overlay, public testing::WithParamInterface<PlacementCase> {};

// Besides the probes, every case requires success, rgba output and the case's delivered size.
TEST_P(Placement, OverlayLandsWhereItsSettingsPutIt)
{
    const PlacementCase &c = GetParam();
    const QString resource = placementResource(c.resource);
    ASSERT_FALSE(resource.isEmpty());
    // The clip holds the filter's only reference, so the pointer stays valid until the clip is
    // closed in TearDown.
    mlt_filter filter = attachOverlay(localPath(resource).constData());
    ASSERT_NE(filter, nullptr);
    apply(filter, c.settings);

    const Rendered rendered = render(0);

    ASSERT_EQ(rendered.error, 0);
    EXPECT_EQ(rendered.format, mlt_image_rgba);
    EXPECT_EQ(rendered.width, c.width);
    EXPECT_EQ(rendered.height, c.height);
    expectColours(rendered, c.probes);
}

// Traces: 50% of 64 is 32 and 50% of 36 is 18, so InPercent covers x 32..63 and y 0..17, leaving
// (60,22) red. In KeepsItsShape the 64 x 36 picture fits the strip's height of 9 and comes out
// about 16 wide, blue at (32,4) but not at either end; Distort stretches it across all 64.
// ReverseDeliversTheOverlaySize shrinks the red frame into 16 x 9 at the top-left of a 32 x 18
// output.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(
        PlacementCase{"ColourProducerTopLeft", "color:blue", {{"affine.rect", "0 0 32 18 1"}},
                      {{4, 4, Colour::Blue}, {28, 14, Colour::Blue}, {36, 4, Colour::Red}, {4, 22, Colour::Red},
                       {60, 32, Colour::Red}}},
        PlacementCase{"PictureBottomRight", "", {{"affine.rect", "32 18 32 18 1"}},
                      {{4, 4, Colour::Red}, {36, 22, Colour::Blue}, {60, 32, Colour::Blue}, {28, 32, Colour::Red}}},
        PlacementCase{"InPercent", "color:blue", {{"affine.rect", "50% 0% 50% 50% 100%"}},
                      {{4, 4, Colour::Red}, {40, 4, Colour::Blue}, {60, 14, Colour::Blue}, {60, 22, Colour::Red}}},
        PlacementCase{"WholeFrameWithoutRectangle", "color:blue", {},
                      {{1, 1, Colour::Blue}, {32, 18, Colour::Blue}, {62, 34, Colour::Blue}}},
        // A wide strip: the 16:9 picture keeps its shape unless distorted.
        PlacementCase{"KeepsItsShape", "", {{"affine.rect", "0 0 64 9 1"}},
                      {{2, 4, Colour::Red}, {32, 4, Colour::Blue}, {60, 4, Colour::Red}, {32, 20, Colour::Red}}},
        PlacementCase{"Distort", "", {{"affine.rect", "0 0 64 9 1"}, {"distort", "1"}},
                      {{2, 4, Colour::Blue}, {32, 4, Colour::Blue}, {56, 4, Colour::Blue}, {32, 20, Colour::Red}}},
        PlacementCase{"ReverseLaysTheFrameOverTheOverlay", "color:blue",
                      {{"affine.rect", "0 0 32 18 1"}, {"reverse", "1"}},
                      {{4, 4, Colour::Red}, {28, 14, Colour::Red}, {36, 4, Colour::Blue}, {60, 32, Colour::Blue}}},
        // Made without the loader's scaling, the overlay comes at its own
        // size, and reverse mode delivers that size.
        PlacementCase{"ReverseDeliversTheOverlaySize",
                      "small",
                      {{"factory", "avformat"}, {"affine.rect", "0 0 50% 50% 1"}, {"reverse", "1"}},
                      {{2, 2, Colour::Red}, {14, 7, Colour::Red}, {20, 2, Colour::Blue}, {4, 14, Colour::Blue}},
                      32,
                      18}),
    [](const testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

// The overlay has four frames, so clip position n shows overlay frame n mod 4: position 4 is blue
// again, like position 0, and position 8 is blue.
TEST_F(Overlay, ShorterOverlayLoops)
{
    const QString overlay = blueThenLimeClip();
    ASSERT_FALSE(overlay.isEmpty());
    attachOverlay(localPath(overlay).constData());

    const Colour expected[] = {Colour::Blue, Colour::Blue, Colour::Lime, Colour::Lime,
                               Colour::Blue, Colour::Blue, Colour::Lime, Colour::Lime, Colour::Blue};
    for (int position = 0; position < int(std::size(expected)); ++position)
        EXPECT_EQ(render(position).at(32, 18), expected[position]) << withPosition(position);
}

TEST_F(Overlay, ProducerPropertiesReachTheOverlayProducer)
{
    const QString overlay = blueThenLimeClip();
    ASSERT_FALSE(overlay.isEmpty());
    mlt_filter filter = attachOverlay(localPath(overlay).constData());
    set(filter, "producer.in", "2");  // the overlay then starts with its lime frames

    // With in at 2 the overlay runs only over its two lime frames, so it stays lime even where it
    // loops.
    for (int position : {0, 1, 2, 3})
        EXPECT_EQ(render(position).at(32, 18), Colour::Lime) << withPosition(position);

    set(filter, "producer.in", "0");
    // Back at in 0, position 4 wraps to the overlay's first frame, which is blue; the property
    // change reaches the overlay producer without reattaching the filter.
    EXPECT_EQ(render(4).at(32, 18), Colour::Blue);
}

// The overlay moves from the top-left to the bottom-right over the
// transition's length; keyframes counted from the end follow its out point.
struct OutPointCase
{
    const char *name;
    const char *affineOut;  // null: not set
    std::vector<Probe> probes;  // at the clip's last frame, 9
};

void PrintTo(const OutPointCase &c, std::ostream *os)
{
    *os << c.name;
}

class TransitionOutPoint : public Overlay, public testing::WithParamInterface<OutPointCase> {};

TEST_P(TransitionOutPoint, PlacesKeyframesCountedFromTheEnd)
{
    const OutPointCase &c = GetParam();
    // Out point 9 gives the clip 10 frames, so keyframe -1 falls on frame 9, the one rendered, and
    // the rectangle sits at 48 18, covering (56,27).
    mlt_producer_set_in_and_out(clip, 0, 9);
    mlt_filter filter = attachOverlay("color:blue");
    set(filter, "affine.rect", "0=0 0 16 18 1;-1=48 18 16 18 1");
    // With affine.out at 18 the transition runs over frames 0..18, and frame 9 lies halfway
    // between the keyframes, at 24 9 16 18, covering (32,18) but not (56,27).
    if (c.affineOut)
        set(filter, "affine.out", c.affineOut);

    expectColours(render(9), c.probes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransitionOutPoint,
    testing::Values(OutPointCase{"FollowsTheClipsOutPoint", nullptr,
                                 {{56, 27, Colour::Blue}, {32, 18, Colour::Red}, {4, 4, Colour::Red}}},
                    // Half way along a transition of 19 frames.
                    OutPointCase{"KeepsTheProjectsOwn", "18",
                                 {{32, 18, Colour::Blue}, {56, 27, Colour::Red}, {4, 4, Colour::Red}}}),
    [](const testing::TestParamInfo<OutPointCase> &info) { return std::string(info.param.name); });

// 0x00ff00ff is full-alpha lime for the colour producer; no other call is needed between the
// change and the next render.
TEST_F(Overlay, ChangedResourceShowsFromTheNextFrameOn)
{
    mlt_filter filter = attachOverlay("color:blue");
    EXPECT_EQ(render(0).at(32, 18), Colour::Blue);

    set(filter, "resource", "color:0x00ff00ff");

    for (int position : {1, 2})
        EXPECT_EQ(render(position).at(32, 18), Colour::Lime) << withPosition(position);
}

// The path is inside a fresh folder and does not exist yet, so the first render shows the red
// frame unchanged.
TEST_F(Overlay, ResourceThatCannotBeOpenedYetIsTriedAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString later = folder.filePath("later.mp4");
    attachOverlay(localPath(later).constData());
    EXPECT_EQ(render(0).at(32, 18), Colour::Red);

    ASSERT_TRUE(QFile::copy(blueThenLimeClip(), later));

    // Position 1 is the clip's second frame, which is blue, so this also shows the overlay opens
    // in step with the clip's position.
    EXPECT_EQ(render(1).at(32, 18), Colour::Blue);
}

// Without an overlay the frame's own image comes back, in rgba.
struct PassThroughCase
{
    const char *name;
    const char *resource;  // null: none
    Settings settings;
};

void PrintTo(const PassThroughCase &c, std::ostream *os)
{
    *os << c.name;
}

// Derives from OverlayFixture rather than Overlay because each case opens a test pattern clip
// instead of the red colour clip.
class PassThrough : public OverlayFixture, public testing::WithParamInterface<PassThroughCase> {};

// The clip's image at the position, rendered without the filter.
std::vector<uint8_t> ownImage(mlt_profile profile, const QString &resource, int position)
{
    // A separate producer renders the same file without any filter, giving the bytes to compare
    // against; it returns an empty vector when the file or its image fails, which the size
    // assertion then catches.
    mlt_producer producer = mlt_factory_producer(profile, nullptr, localPath(resource).constData());
    if (!producer)
        return {};
    FramePointer frame = frameAt(producer, position);
    uint8_t *image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int width = 64, height = 36;
    std::vector<uint8_t> bytes;
    // The bytes are copied out before the producer closes, since the buffer belongs to the frame.
    if (frame && mlt_frame_get_image(frame.get(), &image, &format, &width, &height, 0) == 0 && image)
        bytes.assign(image, image + width * height * 4);
    mlt_producer_close(producer);
    return bytes;
}

TEST_P(PassThrough, FrameComesBackUnchangedInRgba)
{
    const PassThroughCase &c = GetParam();
    // A pattern rather than one colour makes the byte comparison catch any shift, scaling or
    // colour change.
    const QString pattern = testPatternClip(64, 36, 25, 1);
    ASSERT_FALSE(pattern.isEmpty());
    openClip(localPath(pattern).constData());
    mlt_filter filter = attachOverlay(c.resource);
    apply(filter, c.settings);

    // Checking position 7 as well as 0 shows the pass-through holds past the first frame.
    for (int position : {0, 7}) {
        const std::vector<uint8_t> expected = ownImage(profile, pattern, position);
        ASSERT_EQ(expected.size(), size_t(64 * 36 * 4));
        const Rendered rendered = render(position);
        ASSERT_EQ(rendered.error, 0);
        EXPECT_EQ(rendered.format, mlt_image_rgba);
        ASSERT_EQ(rendered.width, 64);
        ASSERT_EQ(rendered.height, 36);
        EXPECT_EQ(std::vector<uint8_t>(rendered.image, rendered.image + expected.size()), expected)
            << withPosition(position);
    }
}

// Covers four ways to have no usable overlay: no resource, a path that cannot be opened, a factory
// that makes nothing, and reverse mode with no resource.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassThrough,
    testing::Values(PassThroughCase{"NoResource", nullptr, {}},
                    PassThroughCase{"ResourceThatCannotBeOpened", "/nonexistent/overlay.png", {}},
                    PassThroughCase{"FactoryThatMakesNothing", "color:blue", {{"factory", "no_such_producer"}}},
                    PassThroughCase{"NoResourceInReverse", nullptr, {{"reverse", "1"}}}),
    [](const testing::TestParamInfo<PassThroughCase> &info) { return std::string(info.param.name); });

// Any non-zero return reports the image step as failed.
int failToDeliver(mlt_frame, uint8_t **, mlt_image_format *, int *, int *, int)
{
    return 7;
}

// A frame whose image cannot be had. MLT answers the failure with a test
// image of its own and reports success; the filter then does nothing more.
FramePointer frameWithoutImage()
{
    // The frame has no producer behind it; its only image step is the failing one.
    FramePointer frame(mlt_frame_init(nullptr), mlt_frame_close);
    mlt_frame_push_get_image(frame.get(), failToDeliver);
    return frame;
}

TEST_F(OverlayFixture, FailedImageOfTheFrameComesBackUnchanged)
{
    std::vector<uint8_t> expected;
    {
        // This frame exists only to capture MLT's fallback image; each filter run below gets a
        // fresh frame.
        FramePointer frame = frameWithoutImage();
        uint8_t *image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        int width = 64, height = 36;
        ASSERT_EQ(mlt_frame_get_image(frame.get(), &image, &format, &width, &height, 0), 0);
        ASSERT_EQ(format, mlt_image_rgba);
        expected.assign(image, image + width * height * 4);
    }

    for (const char *reverse : {"0", "1"}) {
        mlt_filter filter = mlt_factory_filter(profile, "watermark_affine", "color:blue");
        ASSERT_NE(filter, nullptr);
        set(filter, "reverse", reverse);
        FramePointer frame = frameWithoutImage();
        // The filter processes the frame directly, without a clip, so renderFrame pops whatever
        // the filter left on top of failToDeliver.
        mlt_filter_process(filter, frame.get());

        const Rendered rendered = renderFrame(std::move(frame), 64, 36);

        EXPECT_EQ(rendered.error, 0) << "reverse " << reverse;
        ASSERT_EQ(rendered.width * rendered.height * 4, int(expected.size())) << "reverse " << reverse;
        EXPECT_EQ(std::vector<uint8_t>(rendered.image, rendered.image + expected.size()), expected)
            << "reverse " << reverse;
        // No _b_frame means the filter attached no overlay frame after the failure.
        EXPECT_EQ(mlt_properties_get_data(MLT_FRAME_PROPERTIES(rendered.frame.get()), "_b_frame", nullptr), nullptr);
        mlt_filter_close(filter);
    }
}

// In reverse mode both frames go to the transition with the frame's
// interpolation, or bilinear where the frame has none.
struct InterpolationCase
{
    const char *name;
    const char *frames;  // null: not set
    const char *expected;
};

void PrintTo(const InterpolationCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReverseInterpolation : public Overlay, public testing::WithParamInterface<InterpolationCase> {};

TEST_P(ReverseInterpolation, IsTheFramesOrBilinear)
{
    const InterpolationCase &c = GetParam();
    mlt_filter filter = attachOverlay("color:blue");
    set(filter, "reverse", "1");
    FramePointer frame = frameAt(clip, 0);
    // The filter has to read the frame's value during the image step and hand it on to the overlay
    // frame stored as _b_frame.
    mlt_properties_set(MLT_FRAME_PROPERTIES(frame.get()), "rescale.interp", c.frames);

    const Rendered rendered = renderFrame(std::move(frame), frameWidth, frameHeight);

    ASSERT_EQ(rendered.error, 0);
    auto overlayFrame = static_cast<mlt_frame>(
        mlt_properties_get_data(MLT_FRAME_PROPERTIES(rendered.frame.get()), "_b_frame", nullptr));
    ASSERT_NE(overlayFrame, nullptr);
    EXPECT_STREQ(mlt_properties_get(MLT_FRAME_PROPERTIES(overlayFrame), "rescale.interp"), c.expected);
}

// Both an absent value and none give bilinear; only a real method such as nearest passes through.
INSTANTIATE_TEST_SUITE_P(Cases, ReverseInterpolation,
                         testing::Values(InterpolationCase{"Absent", nullptr, "bilinear"},
                                         InterpolationCase{"None", "none", "bilinear"},
                                         InterpolationCase{"Nearest", "nearest", "nearest"}),
                         [](const testing::TestParamInfo<InterpolationCase> &info) {
                             return std::string(info.param.name);
                         });

// Each reverse overlay hands the frame the image of its own overlay frame;
// the frame keeps those frames, and with them its image, for as long as it
// lives.
TEST_F(Overlay, TwoReverseOverlaysKeepTheirFramesWithTheFrame)
{
    mlt_filter lower = attachOverlay("color:0x00ff00ff");
    // Lower is attached first and upper second, both in reverse mode, so upper lays the result of
    // lower into its own rectangle.
    apply(lower, {{"reverse", "1"}, {"affine.rect", "0 0 32 18 1"}});
    mlt_filter upper = attachOverlay("color:blue");
    apply(upper, {{"reverse", "1"}, {"affine.rect", "32 18 32 18 1"}});

    const Rendered rendered = render(0);
    ASSERT_EQ(rendered.error, 0);

    mlt_properties properties = MLT_FRAME_PROPERTIES(rendered.frame.get());
    // The two overlay frames are kept under distinct names, and no third name is used.
    EXPECT_NE(mlt_properties_get_data(properties, "_b_frame", nullptr), nullptr);
    EXPECT_NE(mlt_properties_get_data(properties, "_b_frame0", nullptr), nullptr);
    EXPECT_EQ(mlt_properties_get_data(properties, "_b_frame1", nullptr), nullptr);
    // The frame's image property is the very buffer delivered, so the buffer lives as long as the
    // frame.
    EXPECT_EQ(mlt_properties_get_data(properties, "image", nullptr), rendered.image);
    // The lower result, shrunk into the bottom-right quarter of the blue
    // overlay: its red top-left, then lime.
    const std::vector<Probe> probes = {
        {4, 4, Colour::Blue}, {60, 4, Colour::Blue}, {4, 32, Colour::Blue}, {38, 20, Colour::Red},
        {60, 32, Colour::Lime}, {38, 32, Colour::Lime}};
    // (38,20) lies within x 32..47 and y 18..26, where the lower result's red quarter lands at
    // half size.
    expectColours(rendered, probes, "rendered");

    // Closing the clip closes the filters with their transitions and
    // overlay producers; the frame still shows its image.
    mlt_producer_close(clip);
    // Cleared so that TearDown does not close the clip a second time.
    clip = nullptr;
    // These probes read rendered.image after the clip is gone, which works only because the frame
    // still holds the image.
    expectColours(rendered, probes, "after the clip closed");
}

} // namespace
