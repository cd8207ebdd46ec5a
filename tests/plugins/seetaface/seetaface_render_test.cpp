/*
 * Renders one face photo through MLT twice, bare and under a seetaface filter set up by each case,
 * and compares the two 512 x 512 rgb pictures. render writes a one-frame project around the photo,
 * loads it with the xml producer and copies frame 0's image out of MLT. The test expects the face
 * to be blurred or covered by a red logo while nothing more than 10 pixels outside it changes.
 * When the filter's region misses the face, it expects the whole picture to stay equal.
 */
#include "facephoto.h"
#include "mltproject.h"
#include "mltstartup.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

namespace {

// How much neighbouring pixels differ within an area: a blurred area
// differs far less than the photo there.
long long roughness(const QImage &image, const QRect &area)
{
    // Each pixel adds its summed channel differences with its right and lower neighbours: (10, 20,
    // 30) beside (12, 20, 27) adds 2 + 0 + 3 = 5.
    long long sum = 0;
    // QRect's bottom() and right() lie inside the area, so stopping one short keeps y + 1 and x +
    // 1 within it.
    for (int y = area.top(); y < area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x) {
            const QRgb p = image.pixel(x, y), right = image.pixel(x + 1, y), below = image.pixel(x, y + 1);
            for (const QRgb q : {right, below})
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                       + std::abs(qBlue(p) - qBlue(q));
        }
    return sum;
}

// The pixels of two images of one size that differ, outside an area.
int differencesOutside(const QImage &a, const QImage &b, const QRect &area)
{
    int differences = 0;
    // Walks the size of a, so b must be at least as large.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!area.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                ++differences;
    return differences;
}

enum class Expect { Blurred, Logo, Unchanged };

struct RenderCase
{
    const char *name;
    QString filterProperties;  // <property> elements of the seetaface filter
    Expect expect;
};

void PrintTo(const RenderCase &c, std::ostream *os)
{
    *os << c.name;
}

QString property(const char *name, const QString &value)
{
    return QStringLiteral("<property name=\"%1\">%2</property>").arg(QLatin1String(name), value.toHtmlEscaped());
}

// The photo as the only clip of a project at its own size, rendered through
// MLT as the engine starts it. MLT's still-image producer needs a
// QGuiApplication when there is no display.
class FaceFilterRender : public testing::TestWithParam<RenderCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_FALSE(facePhoto().isNull()) << facePhotoMissing;
        // Set before the application is built, as Qt picks its platform at construction.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because Qt keeps referring to argc and argv for as long as the application lives.
        static int argc = 1;
        static char name[] = "plugins_tests";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
        ASSERT_NE(startMlt(), nullptr);

        profile = mlt_profile_init(nullptr);
        // A square frame of the photo's own size with square pixels, so faceInPhoto's rectangle
        // applies to rendered pixels unchanged.
        profile->width = profile->height = 512;
        profile->sample_aspect_num = profile->sample_aspect_den = 1;
        profile->display_aspect_num = profile->display_aspect_den = 1;
        profile->frame_rate_num = 25;
        profile->frame_rate_den = 1;
        profile->progressive = 1;
        profile->is_explicit = 1;
    }
    void TearDown() override { mlt_profile_close(profile); }

    QString logo(QColor colour)
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = folder.filePath("logo.png");
        image.save(path, "PNG");
        return path;
    }

    // A null argument renders with no filter at all; an empty one would still add a seetaface
    // filter with only its service name.
    QImage render(const QString &filterProperties)
    {
        ProjectSpec spec;
        spec.clip = facePhotoPath();
        spec.length = 1;
        if (!filterProperties.isNull())
            spec.clipFilters = "<filter>" + property("mlt_service", "seetaface") + filterProperties + "</filter>";
        const QString path = writeProject(folder.path(), "photo.mlt", spec);

        QImage out;
        mlt_producer producer = mlt_factory_producer(profile, "xml", path.toUtf8().constData());
        // A failed load returns a null QImage, whose 0 x 0 size fails the test's size assertions;
        // a frame delivered in another format ends the same way.
        if (!producer)
            return out;
        mlt_frame frame = nullptr;
        if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0) == 0 && frame) {
            mlt_image_format format = mlt_image_rgb;
            int width = 512, height = 512;
            uint8_t *image = nullptr;
            if (mlt_frame_get_image(frame, &image, &format, &width, &height, 0) == 0 && image
                && format == mlt_image_rgb)
                out = QImage(image, width, height, width * 3, QImage::Format_RGB888).copy();
            mlt_frame_close(frame);
        }
        mlt_producer_close(producer);
        return out;
    }

    QTemporaryDir folder;
    std::unique_ptr<QGuiApplication> app;
    mlt_profile profile = nullptr;
};

TEST_P(FaceFilterRender, HidesTheFaceAndNothingElse)
{
    const RenderCase &c = GetParam();
    const QString logoPath = logo(Qt::red);
    QString properties = c.filterProperties;
    properties.replace("LOGO", logoPath);

    const QImage plain = render(QString());
    const QImage filtered = render(properties);

    ASSERT_EQ(plain.size(), QSize(512, 512));
    ASSERT_EQ(filtered.size(), QSize(512, 512));
    // The face as the photo holds it, with room for the detector's own take.
    const QRect face = faceInPhoto();
    // Ten pixels of slack a side allow for a detected rectangle that differs from faceInPhoto's: a
    // face at (100, 100) of 200 x 200 gives inner (110, 110) of 180 x 180 and outer (90, 90) of
    // 220 x 220.
    const QRect inner = face.adjusted(10, 10, -10, -10);
    const QRect outer = face.adjusted(-10, -10, 10, 10);

    switch (c.expect) {
    case Expect::Unchanged:
        EXPECT_EQ(filtered, plain);
        return;
    case Expect::Blurred:
        // A plain inner area scoring 9000 must score under 3000 once blurred.
        EXPECT_LT(roughness(filtered, inner), roughness(plain, inner) / 3);
        break;
    case Expect::Logo:
        for (const QPoint &point : {inner.topLeft(), inner.center(), inner.bottomRight()})
            EXPECT_EQ(filtered.pixel(point), qRgb(255, 0, 0)) << point.x() << ", " << point.y();
        break;
    }
    EXPECT_EQ(differencesOutside(filtered, plain, outer), 0);
}

// RegionWithoutTheFace expects no change at all, so its square from (0, 300) to (200, 500) must
// miss the face.
INSTANTIATE_TEST_SUITE_P(
    Photo, FaceFilterRender,
    testing::Values(
        RenderCase{"BlurredInTheWholeFrame", property("type", "0"), Expect::Blurred},
        RenderCase{"LogoInTheWholeFrame", property("type", "1") + property("logo", "LOGO"), Expect::Logo},
        // The region around the face on a canvas twice the frame's size.
        RenderCase{"BlurredInARegion",
                   property("x", "300") + property("y", "80") + property("width", "320") + property("height", "320")
                       + property("canvaswidth", "1024") + property("canvasheight", "1024"),
                   Expect::Blurred},
        RenderCase{"RegionWithoutTheFace",
                   property("x", "0") + property("y", "300") + property("width", "200") + property("height", "200")
                       + property("canvaswidth", "512") + property("canvasheight", "512"),
                   Expect::Unchanged}),
    [](const testing::TestParamInfo<RenderCase> &info) { return std::string(info.param.name); });

} // namespace
