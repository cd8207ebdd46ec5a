#include "enginerun.h"
#include "filledmemoryruns.h"
#include "mltproject.h"
#include "webpbytes.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>
#include <ostream>
#include <tuple>

namespace {

// WebP files that cannot be decoded, most of them past every check of the
// sizes they state, wherever decoding fails. Whatever the memory held,
// their clips show what a refused file shows, MLT's stand-in, in the place
// of the picture, and give the same strip and the same stored thumbnails
// on every run.

const QRgb letterbox = qRgba(0, 0, 0, 0);

struct DamagedFile
{
    const char *name;
    QString (*file)();
};

void PrintTo(const DamagedFile &c, std::ostream *os)
{
    *os << c.name;
}

enum class Form { Resource, Clip };

QSet<QRgb> coloursOf(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            colours.insert(argb.pixel(x, y));
    return colours;
}

QString refusedFile()
{
    return writeFixture(QStringLiteral("refused-16384x16384.webp"),
                        webpContainer(losslessHeaderChunk(16384, 16384)));
}

class WebpUndecodable : public EngineRunTest,
                        public testing::WithParamInterface<std::tuple<DamagedFile, Form, const char *>>
{
protected:
    QString resourceFor(const QString &file, const QString &name)
    {
        if (std::get<1>(GetParam()) == Form::Resource)
            return file;
        ProjectSpec project;
        project.clip = file;
        project.profileElement = profileElement(1280, 720, 25, 1);
        project.clipProperties = QStringLiteral("<property name=\"mlt_service\">qwebp</property>");
        return writeProject(job.path(), name, project);
    }
};

TEST_P(WebpUndecodable, ShowsWhatARefusedFileShowsTheSameOnEveryRun)
{
    const QString file = std::get<0>(GetParam()).file();
    ASSERT_FALSE(file.isEmpty());
    const QString resource = resourceFor(file, QStringLiteral("damaged.mlt"));

    // From frame 8 every thumbnail lies past the first picture of an
    // animation, which may be the one picture that decodes.
    const QStringList damagedJob = {std::get<2>(GetParam()), resource, "8", "40", "400", "1", "1"};
    const QList<FilledMemoryRun> runs = runWithMemoryFilled(damagedJob, job.options, job.path());
    ASSERT_NO_FATAL_FAILURE(expectTheSameOnEveryRun(runs));
    for (const FilledMemoryRun &run : runs) {
        ASSERT_NO_FATAL_FAILURE(expectCompleted(run.result));
        EXPECT_EQ(outputAfterBanner(run.result.out), "flash\nCompleted\n");
        const QList<QByteArray> lines = linesAbout(run.result, "qwebp: ", file);
        ASSERT_EQ(lines.size(), 1) << run.result.err.constData();
        EXPECT_TRUE(lines[0].endsWith("not decoded: it is damaged or incomplete")) << lines[0].constData();
    }
    const QImage strip = stripOf(runs[0]);
    ASSERT_EQ(strip.width(), 400);
    EXPECT_FALSE(runs[0].rows.isEmpty());

    const QString refused = refusedFile();
    ASSERT_FALSE(refused.isEmpty());
    const QStringList refusedJob = {std::get<2>(GetParam()), resourceFor(refused, QStringLiteral("refused.mlt")),
                                    "8", "40", "400", "1", "1"};
    const FilledMemoryRun reference = runInDataLocation(refusedJob, job.options, job.path() + "/refused");
    ASSERT_NO_FATAL_FAILURE(expectCompleted(reference.result));
    const QImage refusedStrip = stripOf(reference);
    ASSERT_FALSE(refusedStrip.isNull());
    QSet<QRgb> shown = coloursOf(strip);
    shown.remove(letterbox);
    const QSet<QRgb> refusedColours = coloursOf(refusedStrip);
    EXPECT_TRUE(shown == refusedColours) << shown.size() << " colours besides the letterbox, "
                                         << refusedColours.size() << " in a refused file's strip";
}

// Pictures of odd widths: MLT's stand-in made at such a width in yuv422,
// as a project asks for a clip's image, would give bytes that no one wrote.
INSTANTIATE_TEST_SUITE_P(
    Files, WebpUndecodable,
    testing::Combine(
        testing::Values(DamagedFile{"LosslessStillCutInItsPicture", [] { return stillCutInItsPicture(true); }},
                        DamagedFile{"LossyStillCutInItsPicture", [] { return stillCutInItsPicture(false); }},
                        DamagedFile{"LosslessHeaderOverJunk", [] { return losslessHeaderOverJunk(15, 9); }},
                        // Refused by the check, before anything is decoded.
                        DamagedFile{"AnimationCutInItsHeader", animationCutInItsHeader},
                        // Its first picture already cannot be decoded.
                        DamagedFile{"AnimationCutInItsThirdFrame", [] { return animationCutInFrame(2); }},
                        DamagedFile{"AnimationWithASecondFrameOfJunk", animationWithASecondFrameOfJunk}),
        testing::Values(Form::Resource, Form::Clip), testing::Values("hdv_720_25p", "")),
    [](const testing::TestParamInfo<std::tuple<DamagedFile, Form, const char *>> &info) {
        return std::string(std::get<0>(info.param).name)
               + (std::get<1>(info.param) == Form::Clip ? "AsAClip" : "AsTheResource")
               + (*std::get<2>(info.param) ? "NamedProfile" : "ProfileFromMedia");
    });

} // namespace
