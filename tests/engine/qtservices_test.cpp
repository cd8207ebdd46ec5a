#include "enginerun.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

namespace {

const QRgb stillColour = qRgb(0x33, 0x66, 0xcc);
constexpr int colourTolerance = 3;
constexpr int thumbnailWidth = 80;  // of a 1280 x 720 project
constexpr int thumbnailCount = 5;

QString stillImage()
{
    return makeMedia("still-3366cc.png", {"-f", "lavfi", "-i", "color=c=0x3366cc:size=320x240",
                                          "-frames:v", "1"});
}

// A project that shows the still through MLT's Qt image producer, as the
// editor writes it.
QString stillProject(const QString &folder)
{
    return writeProject(folder, "still.mlt",
                        {stillImage(), 50, profileElement(1280, 720, 25, 1),
                         "<property name=\"mlt_service\">qimage</property>", {}, {}});
}

// A title of the Qt module's title producer, which draws through a graphics
// scene: only its background, in the still's colour.
QString titleOfBackground(const QString &folder)
{
    const QString path = QDir(folder).filePath("background.kdenlivetitle");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("<kdenlivetitle duration=\"50\" LC_NUMERIC=\"C\" width=\"1280\" height=\"720\" out=\"49\">\n"
                   " <background color=\"51,102,204,255\"/>\n"
                   "</kdenlivetitle>\n");
    return path;
}

struct HeadlessCase
{
    const char *name;
    QString (*resource)(const QString &folder);
    std::vector<std::pair<QByteArray, QByteArray>> environment;  // beyond no display at all
};

std::ostream &operator<<(std::ostream &os, const HeadlessCase &c) { return os << c.name; }

class QtServicesWithoutDisplay : public EngineRunTest, public testing::WithParamInterface<HeadlessCase> {};

// Without a display MLT's Qt module would refuse these, and a project would
// show a flat grey in place of its still.
TEST_P(QtServicesWithoutDisplay, ShowTheirPicture)
{
    const HeadlessCase &c = GetParam();
    for (const auto &variable : c.environment)
        job.options.environment.push_back(variable);

    QImage strip;
    ASSERT_NO_FATAL_FAILURE(job.runStripJob(c.resource(job.path()), &strip));
    for (int i = 0; i < thumbnailCount; ++i) {
        const QRgb pixel = strip.pixel(i * thumbnailWidth + thumbnailWidth / 2, 22);
        EXPECT_NEAR(qRed(pixel), qRed(stillColour), colourTolerance) << "thumbnail " << i;
        EXPECT_NEAR(qGreen(pixel), qGreen(stillColour), colourTolerance) << "thumbnail " << i;
        EXPECT_NEAR(qBlue(pixel), qBlue(stillColour), colourTolerance) << "thumbnail " << i;
    }
    EXPECT_EQ(storedImages().size(), thumbnailCount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtServicesWithoutDisplay,
    testing::Values(HeadlessCase{"StillWithoutDisplay", stillProject, {}},
                    HeadlessCase{"StillWithEmptyDisplay", stillProject, {{"DISPLAY", ""}}},
                    // A platform that needs a display must not be tried.
                    HeadlessCase{"StillWithPlatformThatNeedsADisplay", stillProject,
                                 {{"QT_QPA_PLATFORM", "xcb"}}},
                    HeadlessCase{"TitleWithoutDisplay", titleOfBackground, {}}),
    [](const testing::TestParamInfo<HeadlessCase> &info) { return std::string(info.param.name); });

} // namespace
