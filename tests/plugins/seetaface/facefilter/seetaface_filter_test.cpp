/*
 * Drives the seetaface filter through MLT frames whose image comes from deliverSourceImage, and
 * checks it against the FaceDetector that records into FakeFaceKit. Each test resets that
 * process-wide kit, sets filter properties with apply, and calls render. render pushes a
 * SourceImage and its get_image callback beneath the filter, so the filter's image request reaches
 * the SourceImage. The kit's call log and recorded images show what was built and searched. Output
 * pixels are compared with blur_rect or overlay_logo applied directly to the source pixels, which
 * serve as the reference.
 */
#include "seetaface/facepainting.h"
#include "fakefacedetector.h"
#include "seetaface/filter_seetaface.h"

#include <QImage>
#include <QRect>
#include <QTemporaryDir>
#include <cstring>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What the service below the filter delivers, and what it was asked for.
struct SourceImage
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // When nonzero, deliverSourceImage returns this code and delivers no image.
    int error = 0;

    // Filled in by deliverSourceImage from the request it received; -1 and mlt_image_none mark a
    // request never made.
    bool called = false;
    mlt_image_format requestedFormat = mlt_image_none;
    int requestedWidth = -1;
    int requestedHeight = -1;
    int requestedWritable = -1;
};

// A pattern that changes in both directions and in every channel.
std::vector<uint8_t> patternImage(int width, int height)
{
    // Three bytes a pixel, rows packed with no padding, as deliverSourceImage hands it out; values
    // differ by position so a shifted or wrongly cropped copy shows up.
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = rgb.data() + (size_t(y) * width + x) * 3;
            p[0] = uint8_t((x * 37 + y * 11) % 256);
            p[1] = uint8_t((x * 5 + y * 53) % 256);
            p[2] = uint8_t((x * y * 7 + 90) % 256);
        }
    return rgb;
}

int deliverSourceImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                       int writable)
{
    // Takes the SourceImage that render pushed just before this callback.
    auto *source = static_cast<SourceImage *>(mlt_frame_pop_service(frame));
    source->called = true;
    source->requestedFormat = *format;
    source->requestedWidth = *width;
    source->requestedHeight = *height;
    source->requestedWritable = writable;
    if (source->error)
        return source->error;

    // The frame owns the pool copy and frees it with mlt_pool_release, so the filter's changes
    // never reach source->rgb, which stays available for comparison. The reported size and format
    // are the source's own, whatever was asked, which is why a 320 x 240 request yields 64 x 48.
    auto *copy = static_cast<uint8_t *>(mlt_pool_alloc(int(source->rgb.size())));
    std::memcpy(copy, source->rgb.data(), source->rgb.size());
    mlt_frame_set_image(frame, copy, int(source->rgb.size()), mlt_pool_release);
    *image = copy;
    *format = mlt_image_rgb;
    *width = source->width;
    *height = source->height;
    return 0;
}

struct Settings
{
    int x = 0, y = 0, width = 0, height = 0, canvasWidth = 0, canvasHeight = 0;
    int type = 0;
    const char *logo = nullptr;
};

struct Rendered
{
    int error = -1;
    mlt_image_format format = mlt_image_none;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

class FaceFilter : public testing::Test
{
protected:
    void SetUp() override
    {
        // mlt_pool_alloc in deliverSourceImage needs the pool set up; the static makes
        // mlt_pool_init run once per process.
        static const bool poolReady = (mlt_pool_init(), true);
        (void)poolReady;
        // Clears calls, faces, images and failBuild left by the previous test.
        fakeFaceKit() = FakeFaceKit();
        filter = filter_seetaface_init(nullptr, mlt_service_filter_type, "seetaface", nullptr);
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override { mlt_filter_close(filter); }

    void apply(const Settings &s)
    {
        mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
        // Every integer is set, zeros included, so a default Settings sets every region and canvas
        // property to 0.
        const std::pair<const char *, int> integers[] = {
            {"x", s.x}, {"y", s.y}, {"width", s.width}, {"height", s.height},
            {"canvaswidth", s.canvasWidth}, {"canvasheight", s.canvasHeight}, {"type", s.type}};
        for (const auto &[name, value] : integers)
            mlt_properties_set_int(properties, name, value);
        if (s.logo)
            mlt_properties_set(properties, "logo", s.logo);
    }

    Rendered render(SourceImage &source, int askedWidth, int askedHeight, bool filtered = true)
    {
        mlt_frame frame = mlt_frame_init(nullptr);
        // The SourceImage goes on the service stack before its callback, and the filter is
        // processed afterwards, so its image step is on top and runs first, then asks
        // deliverSourceImage for the source.
        mlt_frame_push_service(frame, &source);
        mlt_frame_push_get_image(frame, deliverSourceImage);
        if (filtered)
            mlt_filter_process(filter, frame);

        Rendered out;
        uint8_t *image = nullptr;
        out.format = mlt_image_rgb;
        out.width = askedWidth;
        out.height = askedHeight;
        out.error = mlt_frame_get_image(frame, &image, &out.format, &out.width, &out.height, 0);
        // Copied before mlt_frame_close drops the frame's image; 3 bytes a pixel relies on the rgb
        // format being kept.
        if (image && out.error == 0)
            out.rgb.assign(image, image + size_t(out.width) * out.height * 3);
        mlt_frame_close(frame);
        return out;
    }

    Rendered render(SourceImage &source) { return render(source, source.width, source.height); }

    static SourceImage patternSource(int width, int height)
    {
        SourceImage source;
        source.width = width;
        source.height = height;
        source.rgb = patternImage(width, height);
        return source;
    }

    mlt_filter filter = nullptr;
};

// One frame's calls in order: build with the model path, set property 0 to 80, detect on a
// 3-channel image of the frame size (e.g. "detect 960x540x3"), then destroy.
std::vector<std::string> kitCallsFor(int width, int height)
{
    return {"build ./opts/fd_2_00.dat", "set 0 80",
            "detect " + std::to_string(width) + "x" + std::to_string(height) + "x3", "destroy"};
}

TEST_F(FaceFilter, BuildsSetsDetectsAndDestroysOnEveryFrame)
{
    SourceImage source = patternSource(960, 540);

    // Two frames must give two full sequences, so no detector is kept from one frame to the next.
    render(source);
    render(source);

    const std::vector<std::string> perFrame = kitCallsFor(960, 540);
    std::vector<std::string> expected = perFrame;
    expected.insert(expected.end(), perFrame.begin(), perFrame.end());
    EXPECT_EQ(fakeFaceKit().calls, expected);
}

TEST_F(FaceFilter, AsksForAWritableRgbImageOfTheRequestedSize)
{
    SourceImage source = patternSource(64, 48);

    // The filter must forward the asked 320 x 240 and ask for a writable rgb image, while out
    // shows the 64 x 48 that was delivered.
    const Rendered out = render(source, 320, 240);

    EXPECT_TRUE(source.called);
    EXPECT_EQ(source.requestedFormat, mlt_image_rgb);
    EXPECT_EQ(source.requestedWidth, 320);
    EXPECT_EQ(source.requestedHeight, 240);
    EXPECT_EQ(source.requestedWritable, 1);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.format, mlt_image_rgb);
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 48);
}

// MLT answers a failed image request with an image of its own, marked as a
// test image, and no error: the filter leaves that image alone and builds no
// detector, as it would on the error itself.
TEST_F(FaceFilter, FailedImageRequestBuildsNoDetector)
{
    // Faces are offered so that any detection would change the image; an empty call log shows no
    // detector was even built.
    fakeFaceKit().faces = {FaceBox{10, 10, 20, 20, 1.f}};
    SourceImage source = patternSource(64, 48);
    source.error = 7;

    const Rendered out = render(source);
    // The same failing source without the filter gives the baseline MLT result to match.
    const Rendered unfiltered = render(source, 64, 48, false);

    EXPECT_TRUE(source.called);
    EXPECT_TRUE(fakeFaceKit().calls.empty()) << testing::PrintToString(fakeFaceKit().calls);
    EXPECT_EQ(out.error, unfiltered.error);
    EXPECT_TRUE(out.rgb == unfiltered.rgb);
}

TEST_F(FaceFilter, UnreadableModelLeavesFramesUnchangedAndSaysSoOnce)
{
    fakeFaceKit().failBuild = true;
    fakeFaceKit().faces = {FaceBox{10, 10, 20, 20, 1.f}};
    SourceImage source = patternSource(64, 48);

    // Two frames share one captured stderr, so the single newline checks that the model error is
    // reported once, not once per frame.
    testing::internal::CaptureStderr();
    const Rendered first = render(source);
    const Rendered second = render(source);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.rgb, source.rgb);
    EXPECT_EQ(second.rgb, source.rgb);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("face model"), std::string::npos) << err;
}

// Where the filter searches and where it then blurs, for a frame and a
// region on a canvas.
struct RegionCase
{
    const char *name;
    QSize frame;
    Settings settings;
    std::vector<FaceBox> faces;  // as the detector finds them in what it is given
    QRect searched;              // in frame pixels; empty when nothing is searched
    std::vector<QRect> blurred;  // in frame pixels, in order
};

// Lets gtest show a case by its name instead of dumping its bytes.
void PrintTo(const RegionCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaceFilterRegions : public FaceFilter, public testing::WithParamInterface<RegionCase>
{
};

// Takes the rows from top to bottom of area, each area.width() pixels, packed as the detector
// receives them; QRect's bottom is inclusive, hence the <=.
std::vector<uint8_t> copyOf(const std::vector<uint8_t> &rgb, int frameWidth, const QRect &area)
{
    std::vector<uint8_t> pixels;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto row = rgb.begin() + (size_t(y) * frameWidth + area.left()) * 3;
        pixels.insert(pixels.end(), row, row + area.width() * 3);
    }
    return pixels;
}

std::vector<uint8_t> blurredCopy(std::vector<uint8_t> rgb, const QSize &frame, const std::vector<QRect> &faces)
{
    // Converts each QRect to blur_rect's margins, where right margin = frame width - right - 1.
    // For example, QRect(8, 14, 20, 12) on 960 x 540 gives left 8, right margin 932, top 14,
    // bottom margin 514.
    for (const QRect &face : faces)
        blur_rect(rgb.data(), frame.width(), frame.height(), face.left(), frame.width() - face.right() - 1,
                  face.top(), frame.height() - face.bottom() - 1);
    return rgb;
}

TEST_P(FaceFilterRegions, SearchesTheRegionAndTreatsFacesInFramePixels)
{
    const RegionCase &c = GetParam();
    apply(c.settings);
    fakeFaceKit().faces = c.faces;
    SourceImage source = patternSource(c.frame.width(), c.frame.height());

    const Rendered out = render(source);

    ASSERT_EQ(out.error, 0);
    const auto &images = fakeFaceKit().images;
    // An empty searched rect means the detector must never be called, so no image is recorded.
    if (c.searched.isEmpty()) {
        EXPECT_TRUE(images.empty());
    } else {
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(QSize(images[0].width, images[0].height), c.searched.size());
        EXPECT_EQ(images[0].channels, 3);
        EXPECT_TRUE(images[0].pixels == copyOf(source.rgb, c.frame.width(), c.searched));
    }
    EXPECT_TRUE(out.rgb == blurredCopy(source.rgb, c.frame, c.blurred));
    // Output must differ from the source exactly when some face is blurred, so a blur that left
    // the pattern unchanged could not pass as a match.
    EXPECT_EQ(out.rgb != source.rgb, !c.blurred.empty());
}

// Given in the coordinates of the searched image; the cases expect it moved by the searched rect's
// origin.
const FaceBox faceAt3x4{3, 4, 20, 12, 1.f};

// On 960 x 540 against a 1920 x 1080 canvas every region value halves, so (10, 20, 200, 100)
// becomes (5, 10, 100, 50) and the face at (3, 4) lands at (8, 14). ReachingOutLeftAndAbove cuts
// (-20, -10, 100, 100) to (0, 0, 80, 90), and the face stays at (3, 4), offset from the cut
// origin. ScaledToNothing halves a width of 1 to below a pixel, so nothing is searched. A region
// width or height of 0 searches the whole frame, while a negative width searches nothing.
INSTANTIATE_TEST_SUITE_P(
    Regions, FaceFilterRegions,
    testing::Values(
        RegionCase{"ScaledFromTheCanvas", {960, 540}, {10, 20, 200, 100, 1920, 1080},
                   {faceAt3x4}, QRect(5, 10, 100, 50), {QRect(8, 14, 20, 12)}},
        RegionCase{"CanvasOfTheFrameSize", {640, 360}, {100, 50, 200, 150, 640, 360},
                   {faceAt3x4}, QRect(100, 50, 200, 150), {QRect(103, 54, 20, 12)}},
        RegionCase{"FrameOf300RowsSearchedWhole", {480, 300}, {100, 50, 200, 150, 480, 300},
                   {faceAt3x4}, QRect(0, 0, 480, 300), {QRect(3, 4, 20, 12)}},
        RegionCase{"ThumbnailSearchedWhole", {80, 45}, {10, 5, 20, 20, 80, 45},
                   {FaceBox{50, 30, 30, 15, 1.f}}, QRect(0, 0, 80, 45), {QRect(50, 30, 30, 15)}},
        RegionCase{"NoRegionWidth", {640, 360}, {100, 50, 0, 150, 640, 360},
                   {faceAt3x4}, QRect(0, 0, 640, 360), {QRect(3, 4, 20, 12)}},
        RegionCase{"NoRegionHeight", {640, 360}, {100, 50, 200, 0, 640, 360},
                   {faceAt3x4}, QRect(0, 0, 640, 360), {QRect(3, 4, 20, 12)}},
        RegionCase{"NoFaces", {640, 360}, {100, 50, 200, 150, 640, 360},
                   {}, QRect(100, 50, 200, 150), {}},
        RegionCase{"ScaledToNothing", {960, 540}, {10, 20, 1, 100, 1920, 1080},
                   {faceAt3x4}, QRect(), {}},
        RegionCase{"NegativeSize", {640, 360}, {100, 50, -200, 150, 640, 360},
                   {faceAt3x4}, QRect(), {}},
        // Left open by the filter's contract: a region reaching out of the
        // frame is cut to it, one wholly outside and one on a canvas without
        // size search nothing.
        RegionCase{"ReachingOutRightAndBelow", {640, 360}, {600, 300, 100, 100, 640, 360},
                   {FaceBox{5, 5, 20, 20, 1.f}}, QRect(600, 300, 40, 60), {QRect(605, 305, 20, 20)}},
        RegionCase{"ReachingOutLeftAndAbove", {640, 360}, {-20, -10, 100, 100, 640, 360},
                   {faceAt3x4}, QRect(0, 0, 80, 90), {QRect(3, 4, 20, 12)}},
        RegionCase{"WhollyOutside", {640, 360}, {700, 10, 100, 100, 640, 360}, {faceAt3x4}, QRect(), {}},
        RegionCase{"CanvasWithoutWidth", {640, 360}, {10, 10, 100, 100, 0, 360}, {faceAt3x4}, QRect(), {}},
        RegionCase{"CanvasWithoutHeight", {640, 360}, {10, 10, 100, 100, 640, 0}, {faceAt3x4}, QRect(), {}}),
    [](const testing::TestParamInfo<RegionCase> &info) { return std::string(info.param.name); });

// Overlapping faces are each blurred once, in the detector's order.
TEST_F(FaceFilter, TreatsFacesInTheDetectorsOrder)
{
    const QSize size(320, 240);
    fakeFaceKit().faces = {FaceBox{40, 30, 60, 50, 1.f}, FaceBox{70, 50, 60, 50, 1.f}};
    SourceImage source = patternSource(size.width(), size.height());

    const Rendered out = render(source);

    const QRect first(40, 30, 60, 50), second(70, 50, 60, 50);
    const std::vector<uint8_t> inOrder = blurredCopy(source.rgb, size, {first, second});
    const std::vector<uint8_t> reversed = blurredCopy(source.rgb, size, {second, first});
    // The two overlapping faces must give different results in the two orders, otherwise the next
    // check could not tell the order apart.
    ASSERT_TRUE(inOrder != reversed);
    EXPECT_TRUE(out.rgb == inOrder);
}

// Any type but 0 paints the logo; without a logo it paints nothing.
struct TypeCase
{
    const char *name;
    int type;
    bool withLogo;
    bool painted;
};

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaceFilterTypes : public FaceFilter, public testing::WithParamInterface<TypeCase>
{
};

TEST_P(FaceFilterTypes, PaintTheLogoOverEachFace)
{
    const TypeCase &c = GetParam();
    // The logo is a 30 x 30 green PNG in a folder removed when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage logo(30, 30, QImage::Format_RGB32);
    logo.fill(Qt::green);
    const QByteArray logoPath = folder.filePath("logo.png").toUtf8();
    ASSERT_TRUE(logo.save(QString::fromUtf8(logoPath), "PNG"));

    Settings settings;
    settings.type = c.type;
    // Settings is otherwise all zero, so region and canvas are 0.
    settings.logo = c.withLogo ? logoPath.constData() : nullptr;
    apply(settings);
    fakeFaceKit().faces = {FaceBox{10, 20, 40, 40, 1.f}, FaceBox{100, 60, 30, 30, 1.f}};
    SourceImage source = patternSource(200, 120);

    const Rendered out = render(source);

    std::vector<uint8_t> expected = source.rgb;
    if (c.painted) {
        // Each FaceBox becomes margins on the 200 x 120 frame. (10, 20, 40, 40) gives left 10,
        // right 200 - 50 = 150, top 20, bottom 120 - 60 = 60; (100, 60, 30, 30) gives 100, 70, 60,
        // 30.
        overlay_logo(expected.data(), logoPath.constData(), 200, 120, 10, 150, 20, 60);
        overlay_logo(expected.data(), logoPath.constData(), 200, 120, 100, 70, 60, 30);
    }
    EXPECT_TRUE(out.rgb == expected);
    EXPECT_EQ(out.rgb != source.rgb, c.painted);
}

// A negative type paints like 1 and 2; type 2 with no logo set leaves the frame as delivered.
INSTANTIATE_TEST_SUITE_P(Types, FaceFilterTypes,
                         testing::Values(TypeCase{"LogoType1", 1, true, true},
                                         TypeCase{"LogoType2", 2, true, true},
                                         TypeCase{"NegativeType", -1, true, true},
                                         TypeCase{"Type2WithoutLogo", 2, false, false}),
                         [](const testing::TestParamInfo<TypeCase> &info) {
                             // Case names become the test names, so they must stay unique and
                             // valid identifiers.
                             return std::string(info.param.name);
                         });

} // namespace
