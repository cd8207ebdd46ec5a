/*
 * Builds a project file whose red 320 x 180 clip carries the overlay filter with a blue picture,
 * runs the engine's strip job on it, and checks every thumbnail of the resulting strip by sampling
 * colours. The strip's pixels are classified with the same thresholds that the in-process tests
 * use for rendered frames.
 */
#include "engineprocess.h"
#include "enginejobfolder.h"
#include "mediafixtures.h"
#include "mltproject.h"
#include "watermark_affine_frames.h"

#include <QImage>
#include <gtest/gtest.h>

using overlaytest::Colour;

namespace {

// Repacks the Qt pixel into rgba byte order so colourOf's thresholds apply unchanged; a pixel with
// alpha under 200 reads as Other.
Colour colourAt(const QImage &image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    const uint8_t rgba[] = {uint8_t(qRed(pixel)), uint8_t(qGreen(pixel)), uint8_t(qBlue(pixel)),
                            uint8_t(qAlpha(pixel))};
    return overlaytest::colourOf(rgba);
}

QString redClip()
{
    // Two seconds at 25 fps make 50 frames, the length the project is given below.
    return makeMedia(QStringLiteral("red-320x180.mp4"),
                     {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=25:d=2", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p"});
}

QString bluePicture()
{
    return makeMedia(QStringLiteral("blue-160x90.png"),
                     {"-f", "lavfi", "-i", "color=c=blue:s=160x90", "-frames:v", "1"});
}

// The overlay in the top-left quarter of the clip.
QString overlayFilter(const QString &resource)
{
    // The path is escaped so that a resource containing & or < still leaves the property text
    // well-formed XML.
    return QStringLiteral("<filter id=\"overlay\">"
                          "<property name=\"mlt_service\">watermark_affine</property>"
                          "<property name=\"resource\">%1</property>"
                          "<property name=\"affine.rect\">0% 0% 50% 50% 100%</property>"
                          "</filter>")
        .arg(resource.toHtmlEscaped());
}

TEST(ProjectOverlay, StripShowsTheOverlayOnEveryThumbnail)
{
    EngineJobFolder job;
    ASSERT_TRUE(job.isValid());

    ProjectSpec spec;
    spec.clip = redClip();
    const QString overlay = bluePicture();
    ASSERT_FALSE(spec.clip.isEmpty());
    ASSERT_FALSE(overlay.isEmpty());
    // 50 matches the red clip's frame count, so every thumbnail falls inside real footage.
    spec.length = 50;
    spec.profileElement = profileElement(320, 180, 25, 1);
    spec.clipFilters = overlayFilter(overlay);
    const QString project = writeProject(job.path(), "overlaid.mlt", spec);

    QImage strip;
    ASSERT_NO_FATAL_FAILURE(job.runStripJob(project, &strip));

    // Five thumbnails of 80 x 45, each blue in its top-left quarter.
    for (int left = 0; left < 400; left += 80) {
        // Each thumbnail's top-left quarter spans x 0..39 and y 0..22: (8,5) and (34,18) lie
        // inside it, while (46,5) lies to its right, (8,26) below it and (72,38) in the opposite
        // corner.
        EXPECT_EQ(colourAt(strip, left + 8, 5), Colour::Blue) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(strip, left + 34, 18), Colour::Blue) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(strip, left + 46, 5), Colour::Red) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(strip, left + 8, 26), Colour::Red) << "thumbnail at " << left;
        EXPECT_EQ(colourAt(strip, left + 72, 38), Colour::Red) << "thumbnail at " << left;
    }
}

} // namespace
