/*
 * Checks letterboxPlace and isTooThinForMlt against MLT's own resize filter, case by case. A Probe
 * is reached through the producer's child pointer and the frame's service stack: probeGetFrame
 * states its size and aspect on each frame and pushes it, and probeGetImage pops it, records the
 * size and stretch flag it was asked with, and fills a one-colour rgba picture. The test builds a
 * profile, the probe producer and an attached resize filter, then asks for one image and compares
 * what the probe saw and what came back against the foreseen place. startMlt must succeed first.
 */
#include "mltstartup.h"
#include "guards/filter_resize_guard.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstring>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// A resize filter over a producer that states a picture of any size and
// aspect, delivers it in one colour at whatever size it is asked for and
// notes that size. Where the picture's place is wide enough the system's
// filter letterboxes it and asks the producer for the place's size, which
// shows the place foreseen to be MLT's; where it is thin, the engine's step
// takes the picture stretched and letterboxes it itself.

const uint8_t pictureRgba[4] = {0x33, 0x66, 0xcc, 0xff};

// Lives on the test's stack; the frame that holds it is closed before the test returns.
struct Probe
{
    int statedWidth;
    int statedHeight;
    double aspect;
    QSize asked;
    bool askedStretched = false;
};

int probeGetImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height, int)
{
    // Pops the probe pushed in probeGetFrame, which pushed it before the get_image callback so the
    // callback finds it on top.
    auto *probe = static_cast<Probe *>(mlt_frame_pop_service(frame));
    probe->asked = QSize(*width, *height);
    // Records whether the frame was marked to stretch when the picture was asked for.
    probe->askedStretched = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "distort");
    // Returns failure with no picture for a non-positive size.
    if (*width <= 0 || *height <= 0)
        return 1;
    *format = mlt_image_rgba;
    // Four bytes per rgba pixel, e.g. 80 x 45 gives 14400 bytes.
    const int size = *width * *height * 4;
    auto *data = static_cast<uint8_t *>(mlt_pool_alloc(size));
    for (int i = 0; i < size; i += 4)
        std::memcpy(data + i, pictureRgba, 4);
    // The frame takes the buffer and frees it with mlt_pool_release when it closes.
    mlt_frame_set_image(frame, data, size, mlt_pool_release);
    *image = data;
    return 0;
}

int probeGetFrame(mlt_producer producer, mlt_frame_ptr frame, int)
{
    // The test points child at its Probe before asking for a frame.
    auto *probe = static_cast<Probe *>(producer->child);
    *frame = mlt_frame_init(MLT_PRODUCER_SERVICE(producer));
    mlt_properties properties = MLT_FRAME_PROPERTIES(*frame);
    // The same stated size and aspect are handed to letterboxPlace, so both sides start from one
    // picture.
    mlt_properties_set_int(properties, "meta.media.width", probe->statedWidth);
    mlt_properties_set_int(properties, "meta.media.height", probe->statedHeight);
    mlt_properties_set_double(properties, "aspect_ratio", probe->aspect);
    mlt_frame_push_service(*frame, probe);
    mlt_frame_push_get_image(*frame, probeGetImage);
    mlt_producer_prepare_next(producer);
    return 0;
}

struct PlaceCase
{
    const char *name;
    int profileWidth, profileHeight, sarNum, sarDen;
    int width, height;            // asked for
    int statedWidth, statedHeight;
    double aspect;
    bool distort;
};

std::ostream &operator<<(std::ostream &out, const PlaceCase &c) { return out << c.name; }

class LetterboxPlace : public testing::TestWithParam<PlaceCase>
{
protected:
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

bool isPicture(const uint8_t *pixel) { return std::memcmp(pixel, pictureRgba, 4) == 0; }
// Letterbox pixels are transparent black, told apart from the picture by an alpha of 0 against
// 0xff.
bool isLetterbox(const uint8_t *pixel) { return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0 && pixel[3] == 0; }

TEST_P(LetterboxPlace, IsMltsOrMadeWholeWhereItIsThin)
{
    const PlaceCase &c = GetParam();
    // The named profile only serves as a base: size and sample aspect are replaced per case.
    mlt_profile profile = mlt_profile_init("atsc_720p_60");
    profile->width = c.profileWidth;
    profile->height = c.profileHeight;
    profile->sample_aspect_num = c.sarNum;
    profile->sample_aspect_den = c.sarDen;
    Probe probe{c.statedWidth, c.statedHeight, c.aspect, QSize()};
    mlt_producer producer = mlt_producer_new(profile);
    producer->child = &probe;
    producer->get_frame = probeGetFrame;
    mlt_filter resize = mlt_factory_filter(profile, "resize", nullptr);
    ASSERT_NE(resize, nullptr);
    // Attached, the filter runs on each frame the producer gives, before the frame reaches the
    // test.
    mlt_service_attach(MLT_PRODUCER_SERVICE(producer), resize);

    mlt_frame frame = nullptr;
    ASSERT_EQ(mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0), 0);
    // Set after the frame is made but before the image is asked for, so both the filter and the
    // probe see it.
    if (c.distort)
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "distort", 1);
    uint8_t *image = nullptr;
    mlt_image_format format = mlt_image_rgba;
    int width = c.width;
    int height = c.height;
    ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &width, &height, 0), 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(format, mlt_image_rgba);
    // Whichever path runs, the image comes back at the asked size.
    ASSERT_EQ(QSize(width, height), QSize(c.width, c.height));

    const QRect letterboxed =
        letterboxPlace({c.width, c.height, c.profileWidth, c.profileHeight, double(c.sarNum) / c.sarDen,
                        c.statedWidth, c.statedHeight, c.aspect});
    // A stretched picture fills the whole asked frame rather than its letterboxed place.
    const QRect place = c.distort ? QRect(0, 0, c.width, c.height) : letterboxed;
    // Both places are tested: a stretched picture may have a sound whole frame yet a thin
    // letterboxed place, as in ThinAskedStretched.
    if (!isTooThinForMlt(letterboxed) && !isTooThinForMlt(place)) {
        EXPECT_EQ(probe.asked, place.size()) << "MLT's place differs from the one foreseen";
    } else {
        EXPECT_TRUE(probe.askedStretched);
        // The probe is asked for at least 8 in each side, e.g. NarrowThumbnailStretched's 4 x 45
        // place is asked as 8 x 45.
        EXPECT_EQ(probe.asked, place.size().expandedTo(QSize(8, 8)));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t *pixel = image + (size_t(y) * width + x) * 4;
                // Inside the place only the picture's colour, outside only letterbox; the first
                // wrong pixel stops the loop.
                ASSERT_TRUE(place.contains(x, y) ? isPicture(pixel) : isLetterbox(pixel))
                    << "pixel " << x << "," << y << " of the place " << place.x() << "," << place.y() << " "
                    << place.width() << "x" << place.height();
            }
    }
    // Closed before the stack's Probe goes away, since the frame still refers to it.
    mlt_frame_close(frame);
    mlt_filter_close(resize);
    mlt_producer_close(producer);
    mlt_profile_close(profile);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LetterboxPlace,
    testing::Values(
        // Places that MLT's own filter makes.
        PlaceCase{"WidescreenInItsThumbnail", 80, 45, 1, 1, 80, 45, 1920, 1080, 1.0, false},
        PlaceCase{"AnamorphicPal", 80, 45, 1, 1, 80, 45, 720, 576, 16.0 / 15, false},
        PlaceCase{"PortraitInAWideThumbnail", 80, 45, 1, 1, 80, 45, 1080, 1920, 1.0, false},
        PlaceCase{"ThumbnailOfAProjectProfile", 1280, 720, 1, 1, 80, 45, 1080, 1920, 1.0, false},
        PlaceCase{"OddThumbnail", 59, 45, 1, 1, 59, 45, 640, 480, 1.0, false},
        PlaceCase{"NonSquareProfile", 80, 45, 4, 3, 80, 45, 640, 480, 1.0, false},
        PlaceCase{"StretchedOrdinary", 80, 45, 1, 1, 80, 45, 640, 480, 1.0, true},
        // Places too thin for MLT.
        PlaceCase{"TallVideo", 80, 45, 1, 1, 80, 45, 98, 1004, 1.0, false},
        PlaceCase{"CreditsRoll", 80, 45, 1, 1, 80, 45, 2, 30000, 1.0, false},
        PlaceCase{"Panorama", 80, 45, 1, 1, 80, 45, 30000, 2, 1.0, false},
        PlaceCase{"ThinInAProjectProfile", 1280, 720, 1, 1, 80, 45, 2, 30000, 2.0, false},
        PlaceCase{"TinyAspect", 80, 45, 1, 1, 80, 45, 320, 240, 1e-9, false},
        PlaceCase{"HugeAspect", 80, 45, 1, 1, 80, 45, 320, 240, 1e9, false},
        PlaceCase{"InfiniteAspect", 80, 45, 1, 1, 80, 45, 320, 240, 1.0 / 0.0, false},
        PlaceCase{"ExtremeProfileAspect", 80, 45, 1000000, 1, 80, 45, 320, 240, 1.0, false},
        PlaceCase{"ThinAskedStretched", 80, 45, 1, 1, 8, 45, 2, 30000, 1.0, true},
        PlaceCase{"NarrowThumbnailStretched", 4, 45, 1, 1, 4, 45, 98, 1004, 1.0, true}),
    [](const testing::TestParamInfo<PlaceCase> &info) { return std::string(info.param.name); });

} // namespace
