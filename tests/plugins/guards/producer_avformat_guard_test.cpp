#include "mediafixtures.h"
#include "mltstartup.h"

#include <QSize>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// MLT's avformat producer asked for 4:2:2 or 4:2:0 of a picture of an odd
// or narrow width writes past its buffer; the engine's step has it convert
// into whole chroma pairs and hands the picture over at its own size in
// MLT's layout, and leaves rgba as it is.

struct FormatCase
{
    const char *name;
    const char *service;
    mlt_image_format asked;
    mlt_image_format delivered;
    QSize size;  // delivered, of a 5 x 45 picture
};

std::ostream &operator<<(std::ostream &out, const FormatCase &c) { return out << c.name; }

class AvformatOddWidth : public testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override { ASSERT_NE(startMlt(), nullptr); }
};

QString oddVideo()
{
    return makeMedia("odd-5x45.nut", {"-f", "lavfi", "-i", "color=c=0x3366cc:s=64x64:r=25:d=1", "-vf",
                                      "scale=5:45,format=yuv444p", "-c:v", "rawvideo"});
}

TEST_P(AvformatOddWidth, HandsOverThePictureInMltsLayout)
{
    const FormatCase &c = GetParam();
    const QString video = oddVideo();
    ASSERT_FALSE(video.isEmpty());
    mlt_profile profile = mlt_profile_init("atsc_1080p_25");
    mlt_producer producer = mlt_factory_producer(profile, c.service, video.toUtf8().constData());
    ASSERT_NE(producer, nullptr);
    mlt_frame frame = nullptr;
    ASSERT_EQ(mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0), 0);

    uint8_t *image = nullptr;
    mlt_image_format format = c.asked;
    int width = 0;
    int height = 0;
    ASSERT_EQ(mlt_frame_get_image(frame, &image, &format, &width, &height, 0), 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(format, c.delivered);
    EXPECT_EQ(QSize(width, height), c.size);
    if (format == mlt_image_yuv422) {
        // Rows of 2 * width bytes, the last pixel alone with its U: the
        // picture's one colour throughout.
        for (int y = 0; y < height; ++y) {
            const uint8_t *row = image + size_t(y) * width * 2;
            for (int x = 0; x < width; ++x) {
                EXPECT_NEAR(row[x * 2], image[0], 1) << "row " << y << " column " << x;
                EXPECT_NEAR(row[x * 2 + 1], image[x % 2 == 0 ? 1 : 3], 1) << "row " << y << " column " << x;
            }
        }
    }
    mlt_frame_close(frame);
    mlt_producer_close(producer);
    mlt_profile_close(profile);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AvformatOddWidth,
    testing::Values(FormatCase{"Yuv422", "avformat", mlt_image_yuv422, mlt_image_yuv422, QSize(5, 45)},
                    FormatCase{"Yuv420p", "avformat", mlt_image_yuv420p, mlt_image_yuv420p, QSize(5, 45)},
                    FormatCase{"AnyFormat", "avformat", mlt_image_none, mlt_image_yuv422, QSize(5, 45)},
                    FormatCase{"Rgba", "avformat", mlt_image_rgba, mlt_image_rgba, QSize(5, 45)},
                    FormatCase{"Rgb", "avformat", mlt_image_rgb, mlt_image_rgb, QSize(5, 45)},
                    FormatCase{"Yuv422Unvalidated", "avformat-novalidate", mlt_image_yuv422, mlt_image_yuv422,
                               QSize(5, 45)}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

} // namespace
