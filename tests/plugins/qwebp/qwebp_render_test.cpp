#include "enginejobfolder.h"
#include "mltproject.h"
#include "qwebp_fixtures.h"

#include <QImage>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// Tolerant of the scaling and colour conversions on the way to a thumbnail.
char thumbnailColour(QRgb pixel)
{
    const int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    if (qAlpha(pixel) < 200)
        return '?';
    if (r > 180 && g < 80 && b < 80)
        return 'R';
    if (g > 180 && r < 80 && b < 80)
        return 'G';
    if (b > 180 && r < 80 && g < 80)
        return 'B';
    return '?';
}

// 160x90 pictures of 400 ms: 10 frames each at 25 fps.
QString stripAnimation()
{
    return threePictureAnimation(160, 90, 400);
}

QString clipResource(const QString &)
{
    return stripAnimation();
}

QString projectResource(const QString &folder)
{
    ProjectSpec spec;
    spec.clip = stripAnimation();
    spec.length = 50;
    spec.profileElement = profileElement(160, 90, 25, 1);
    return spec.clip.isEmpty() ? QString() : writeProject(folder, "animation.mlt", spec);
}

struct ResourceCase
{
    const char *name;
    QString (*resource)(const QString &folder);
};

void PrintTo(const ResourceCase &c, std::ostream *os)
{
    *os << c.name;
}

class QwebpStrip : public testing::TestWithParam<ResourceCase>
{
protected:
    void SetUp() override { ASSERT_TRUE(job.isValid()); }

    EngineJobFolder job;
};

// Five thumbnails of 80x45 at frames 0, 8, 16, 24 and 32. The file is
// opened through the loader's dictionary, which names the engine's WebP
// producer for *.webp, so the strip follows the pictures: the first up to
// frame 10, the second up to 20, the third up to 30, then the first again.
TEST_P(QwebpStrip, ThumbnailsFollowTheAnimation)
{
    const QString resource = GetParam().resource(job.path());
    ASSERT_FALSE(resource.isEmpty());

    QImage strip;
    ASSERT_NO_FATAL_FAILURE(job.runStripJob(resource, &strip));
    std::string colours;
    for (int left = 0; left < 400; left += 80)
        colours += thumbnailColour(strip.pixel(left + 40, 22));
    EXPECT_EQ(colours, "RRGBR");
}

INSTANTIATE_TEST_SUITE_P(Resources, QwebpStrip,
                         testing::Values(ResourceCase{"WebpFile", clipResource},
                                         ResourceCase{"ProjectClip", projectResource}),
                         CaseName());

} // namespace
