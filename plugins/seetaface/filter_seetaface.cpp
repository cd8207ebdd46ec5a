/*
 * Hides faces in each frame's image: the process step queues an image step that fetches the image
 * as writable packed RGB and reads the filter's properties anew. It then builds a detector and
 * searches the whole frame, or a region mapped from canvas to frame pixels. Each face found is
 * blurred or covered with a logo in place. A region is copied to packed rows before the search,
 * and the boxes found are shifted back by its offset. A detector is made for each frame, and an
 * unreadable model is reported on stderr once per process while frames pass on unchanged.
 */
#include "filter_seetaface.h"

#include "facedetector.h"
#include "facepainting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Relative to the working folder; the detector also looks beside the
// executable.
const char *faceModels[] = {"./opts/fd_2_00.dat", nullptr};

// Passed to the detector as its smallest face; it is in frame pixels either way, since a region is
// copied without scaling.
constexpr int minFaceSize = 80;
// Lower frames, thumbnails among them, are always searched whole.
constexpr int maxRowsSearchedWhole = 300;
constexpr int channels = 3;

// Read anew on every frame, so a change applies from the next frame on; "hasLogo" tells an absent
// "logo" from one that is set, and the region is in canvas units.
struct FaceFilterSettings
{
    bool hasLogo = false;
    std::string logo;
    int type = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int canvasWidth = 0, canvasHeight = 0;
};

FaceFilterSettings readSettings(mlt_properties properties)
{
    FaceFilterSettings settings;
    if (const char *logo = mlt_properties_get(properties, "logo")) {
        settings.hasLogo = true;
        settings.logo = logo;
    }
    settings.type = mlt_properties_get_int(properties, "type");
    settings.x = mlt_properties_get_int(properties, "x");
    settings.y = mlt_properties_get_int(properties, "y");
    settings.width = mlt_properties_get_int(properties, "width");
    settings.height = mlt_properties_get_int(properties, "height");
    settings.canvasWidth = mlt_properties_get_int(properties, "canvaswidth");
    settings.canvasHeight = mlt_properties_get_int(properties, "canvasheight");
    return settings;
}

struct FrameImage
{
    uint8_t *pixels;
    int width;
    int height;
};

// A rectangle of the frame in pixels.
struct PixelRect
{
    int left = 0, top = 0, width = 0, height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
};

// A region is used only when both its sizes are non-zero and the frame has more than 300 rows; a
// 240-row thumbnail is searched whole even with a region set. A negative size passes here and then
// gives an empty region, so nothing is searched.
bool searchesRegion(const FaceFilterSettings &settings, int frameHeight)
{
    return settings.width != 0 && settings.height != 0 && frameHeight > maxRowsSearchedWhole;
}

// The region scaled from the canvas to the frame in single precision and
// truncated, then cut to the frame. Empty when the canvas has no size, the
// scaled region has none, or it lies wholly outside the frame.
PixelRect regionInFrame(const FaceFilterSettings &settings, int frameWidth, int frameHeight)
{
    if (settings.canvasWidth <= 0 || settings.canvasHeight <= 0)
        return {};
    // Example: a 1920 x 1080 canvas and a 1280 x 720 frame give both scales 2/3, so x 300, y 150,
    // width 600, height 300 become left 200, top 100, width 400, height 200; truncation can lose a
    // pixel where a product falls just below a whole number.
    const float xs = float(frameWidth) / float(settings.canvasWidth);
    const float ys = float(frameHeight) / float(settings.canvasHeight);
    const long long left = static_cast<long long>(float(settings.x) * xs);
    const long long top = static_cast<long long>(float(settings.y) * ys);
    const long long width = static_cast<long long>(float(settings.width) * xs);
    const long long height = static_cast<long long>(float(settings.height) * ys);
    if (width <= 0 || height <= 0)
        return {};

    // Kept in long long so that left plus width cannot overflow; a left of -50 with width 100
    // clips to columns 0 to 50, and a left at or past the frame's width leaves right no greater
    // than the clipped left, which gives an empty region.
    const long long right = std::min(left + width, (long long)frameWidth);
    const long long bottom = std::min(top + height, (long long)frameHeight);
    const long long clippedLeft = std::max(left, 0LL);
    const long long clippedTop = std::max(top, 0LL);
    if (right <= clippedLeft || bottom <= clippedTop)
        return {};
    return PixelRect{int(clippedLeft), int(clippedTop), int(right - clippedLeft), int(bottom - clippedTop)};
}

// The region's pixels, rows packed.
std::vector<uint8_t> copyRegion(const FrameImage &frame, const PixelRect &region)
{
    // The detector reads packed rows, but a region's rows lie a whole frame row apart, so each row
    // is copied into rows of the region's own width.
    const size_t regionRowBytes = size_t(region.width) * channels;
    const size_t frameRowBytes = size_t(frame.width) * channels;
    std::vector<uint8_t> pixels(regionRowBytes * size_t(region.height));
    const uint8_t *source = frame.pixels + size_t(region.top) * frameRowBytes + size_t(region.left) * channels;
    for (int row = 0; row < region.height; ++row)
        std::memcpy(pixels.data() + size_t(row) * regionRowBytes, source + size_t(row) * frameRowBytes,
                    regionRowBytes);
    return pixels;
}

// Faces in frame pixels, in the order the detector gives them.
std::vector<PixelRect> detectFaces(FaceDetector &detector, const FrameImage &frame,
                                   const FaceFilterSettings &settings)
{
    PixelRect searched{0, 0, frame.width, frame.height};
    std::vector<uint8_t> regionPixels;
    DetectorImage image{frame.width, frame.height, channels, frame.pixels};
    if (searchesRegion(settings, frame.height)) {
        searched = regionInFrame(settings, frame.width, frame.height);
        if (searched.isEmpty())
            return {};
        regionPixels = copyRegion(frame, searched);
        // regionPixels lives to the end of this function, past the detection that reads it.
        image = DetectorImage{searched.width, searched.height, channels, regionPixels.data()};
    }

    const FaceBoxArray boxes = detector.detect(image);
    std::vector<PixelRect> faces;
    for (int i = 0; i < boxes.size; ++i) {
        const FaceBox &box = boxes.data[i];
        // Boxes are in the searched image's pixels; adding its offset brings them to the frame, so
        // a box at 10, 20 in a region at 200, 100 lands at 210, 120.
        faces.push_back(PixelRect{searched.left + box.x, searched.top + box.y, box.width, box.height});
    }
    return faces;
}

void hideFace(const FrameImage &frame, const PixelRect &face, const FaceFilterSettings &settings)
{
    // A face at left 210, 80 wide, in a 1280-pixel frame leaves a right margin of 990; any part
    // outside the frame is cut off by the painting functions.
    const int rightMargin = frame.width - face.left - face.width;
    const int bottomMargin = frame.height - face.top - face.height;
    // With a non-zero type and no logo, a null path goes out and the face stays as it is.
    if (settings.type == 0)
        blur_rect(frame.pixels, frame.width, frame.height, face.left, rightMargin, face.top, bottomMargin);
    else
        overlay_logo(frame.pixels, settings.hasLogo ? settings.logo.c_str() : nullptr, frame.width, frame.height,
                     face.left, rightMargin, face.top, bottomMargin);
}

void reportUnreadableModelOnce(const FaceModelError &error)
{
    // The detector is built on every frame, so an unreadable model fails on every frame; only the
    // first failure in the process is printed.
    static std::once_flag reported;
    std::call_once(reported, [&error] {
        std::fprintf(stderr, "Face filter: faces are not hidden, %s.\n", error.what());
    });
}

void hideFaces(const FrameImage &frame, const FaceFilterSettings &settings)
{
    try {
        // The model is read again for each frame, and no detector is shared between frames or
        // threads; device 1 with index 0 is the processor.
        FaceDetector detector(DetectorModelSetting{1, 0, faceModels});
        detector.set(MinFaceSize, minFaceSize);
        for (const PixelRect &face : detectFaces(detector, frame, settings))
            hideFace(frame, face, settings);
    } catch (const FaceModelError &error) {
        reportUnreadableModelOnce(error);
    } catch (const std::exception &error) {
        // Nothing may escape into MLT's C code; the frame stays as it is.
        mlt_log_debug(nullptr, "[filter seetaface] %s\n", error.what());
    }
}

// Faces are searched and painted in packed 8-bit RGB only.
bool bringToRgb(mlt_frame frame, uint8_t **image, mlt_image_format *format)
{
    // Without a converter only an image already in RGB goes on; the pointer is checked after any
    // conversion as well.
    if (*format != mlt_image_rgb && frame->convert_image)
        frame->convert_image(frame, image, format, mlt_image_rgb);
    return *format == mlt_image_rgb && *image;
}

} // namespace

int seetaface_get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                        int)
{
    // Pops the filter that seetaface_process pushed before queuing this step.
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const FaceFilterSettings settings = readSettings(MLT_FILTER_PROPERTIES(filter));

    *format = mlt_image_rgb;
    // Asked writable, since faces are painted into the image's own pixels.
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    // MLT answers a failed request below with an image of its own, marked as
    // a test image, and no error; that image has no faces to hide either.
    if (error || mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "test_image"))
        return error;
    // A frame that cannot be had in RGB, or that has no size, passes on untouched with success.
    if (!bringToRgb(frame, image, format) || *width <= 0 || *height <= 0) {
        mlt_log_debug(MLT_FILTER_SERVICE(filter), "no rgb image, faces not searched\n");
        return 0;
    }
    hideFaces(FrameImage{*image, *width, *height}, settings);
    return 0;
}

mlt_frame seetaface_process(mlt_filter filter, mlt_frame frame)
{
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, seetaface_get_image);
    return frame;
}

mlt_filter filter_seetaface_init(mlt_profile, mlt_service_type, const char *, char *)
{
    // Profile, type, id and argument are ignored; every setting comes from properties set later.
    mlt_filter filter = mlt_filter_new();
    if (filter)
        filter->process = seetaface_process;
    return filter;
}
