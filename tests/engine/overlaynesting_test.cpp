#include "enginerun.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

// Every project here shows one clip, white in its left half and black in its
// right half, and lays its overlay over the right half, squeezed to fit.
// Each level of nested overlays thus draws a white band half as wide as the
// one before it, and the strip tells how many levels were drawn.

constexpr int thumbnailWidth = 320;  // a 1280 x 180 profile, 45 pixels high
constexpr int probedOverlayLevels = 4;

QString halvesClip()
{
    return makeMedia(QStringLiteral("white-black-halves-1280x180.mp4"),
                     {"-f", "lavfi", "-i", "color=c=black:s=1280x180:r=25:d=2", "-vf",
                      "drawbox=x=0:y=0:w=640:h=180:color=white:t=fill", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p"});
}

QString overlayFilter(const QString &resource, const QString &factory, int index = 0)
{
    const QString factoryProperty =
        factory.isEmpty() ? QString() : QStringLiteral("<property name=\"factory\">%1</property>").arg(factory);
    return QStringLiteral("<filter id=\"overlay%3\">"
                          "<property name=\"mlt_service\">watermark_affine</property>"
                          "%1"
                          "<property name=\"resource\">%2</property>"
                          "<property name=\"affine.rect\">50% 0% 50% 100% 100%</property>"
                          "<property name=\"distort\">1</property>"
                          "</filter>")
        .arg(factoryProperty, resource.toHtmlEscaped(), QString::number(index));
}

enum class Shade { White, Black, Unclear };

Shade shadeAt(const QImage &image, int x, int y)
{
    const QRgb pixel = image.pixel(x, y);
    const int low = qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel)));
    const int high = qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel)));
    if (qAlpha(pixel) == 255 && low > 160)
        return Shade::White;
    if (qAlpha(pixel) == 255 && high < 96)
        return Shade::Black;
    return Shade::Unclear;
}

// The levels that the first thumbnail shows: the project's own clip and the
// overlays inside it, counted from the outside up to the first one missing,
// and at most 1 + probedOverlayLevels. -1 when the picture is not of these
// clips. Level k lies in [w - w/2^k, w); the middle of its white half is at
// w - 3w/2^(k+2).
int levelsShown(const QImage &strip)
{
    const int y = 22;
    if (shadeAt(strip, thumbnailWidth / 4, y) != Shade::White)
        return -1;
    int levels = 1;
    for (int level = 1; level <= probedOverlayLevels; ++level) {
        const int x = thumbnailWidth - 3 * thumbnailWidth / (4 << level);
        const Shade shade = shadeAt(strip, x, y);
        if (shade == Shade::Unclear)
            return -1;
        if (shade == Shade::Black)
            break;
        ++levels;
    }
    return levels;
}

QList<QByteArray> overlayFilterLines(const QByteArray &err)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : err.split('\n'))
        if (line.startsWith("Overlay filter:"))
            lines.append(line);
    return lines;
}

// A project by its file name, the overlay resource it names (empty for none;
// "{dir}" stands for the projects' folder), the service that opens the
// overlay, when not MLT's default, and how many overlay filters name it.
struct ProjectFile
{
    QString name;
    QString overlay;
    QString factory = QString();
    int overlays = 1;
};

// Writes the projects into the folder, each showing the halves clip with its
// overlays; returns the path of the first.
QString writeProjectFiles(const QString &folder, const std::vector<ProjectFile> &projects, bool profileFromMedia)
{
    ProjectSpec spec;
    spec.clip = halvesClip();
    EXPECT_FALSE(spec.clip.isEmpty());
    spec.length = 50;
    if (!profileFromMedia)
        spec.profileElement = profileElement(1280, 180, 25, 1);
    for (const ProjectFile &project : projects) {
        spec.clipFilters.clear();
        if (!project.overlay.isEmpty())
            for (int i = 0; i < project.overlays; ++i)
                spec.clipFilters +=
                    overlayFilter(QString(project.overlay).replace("{dir}", folder), project.factory, i);
        writeProject(folder, project.name, spec);
    }
    return QDir(folder).filePath(projects.front().name);
}

// p0.mlt overlaid with p1.mlt and so on, down to the last without overlay:
// as many nested overlays as the count says.
std::vector<ProjectFile> nestedChain(int overlays)
{
    std::vector<ProjectFile> projects;
    for (int i = 0; i <= overlays; ++i)
        projects.push_back({QStringLiteral("p%1.mlt").arg(i),
                            i < overlays ? QStringLiteral("{dir}/p%1.mlt").arg(i + 1) : QString()});
    return projects;
}

struct NestingCase
{
    const char *name;
    std::vector<ProjectFile> projects;  // the first is the one the engine opens
    int levels;                         // levels drawn, the top project's clip included
    QString refused;                    // project named by the refusal line, empty for none
    const char *reason;
    // Without a profile of their own the engine reads one from the project's
    // first frame, so the nesting begins while the main producer opens.
    bool profileFromMedia = false;
};

void PrintTo(const NestingCase &nesting, std::ostream *os)
{
    *os << nesting.name;
}

const char *const leadsBack = "it leads back to a project that an enclosing overlay already opens";
const char *const tooDeep = "overlays nest more than 8 deep there";

class OverlayNesting : public EngineRunTest, public testing::WithParamInterface<NestingCase>
{
protected:
    QString writeProjects(const std::vector<ProjectFile> &projects, bool profileFromMedia)
    {
        const QString folder = job.path();
        // Another name of b.mlt, for the case that uses it.
        EXPECT_TRUE(QFile::link(folder + "/b.mlt", folder + "/link-to-b.mlt"));
        return writeProjectFiles(folder, projects, profileFromMedia);
    }
};

// Overlays that lead back up their chain are left out where the chain closes
// and the run completes as usual; overlays that nest without a ring show,
// down to the depth limit. The filter of the project that the engine opens
// knows no chain above it, so a ring is drawn once round before the overlay
// that closes it is refused.
TEST_P(OverlayNesting, DrawsTheLevelsUpToTheRefusedOverlay)
{
    const NestingCase &nesting = GetParam();
    const QString project = writeProjects(nesting.projects, nesting.profileFromMedia);
    job.options.residentLimitBytes = qint64(2) << 30;

    const EngineRunResult result = run({"", project, "0", "40", QString::number(thumbnailWidth), "1", "0"});

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    const QList<QByteArray> lines = overlayFilterLines(result.err);
    if (nesting.refused.isEmpty()) {
        EXPECT_TRUE(lines.isEmpty()) << result.err.constData();
    } else {
        ASSERT_EQ(lines.size(), 1) << result.err.constData();
        const QString line = QString::fromLocal8Bit(lines.front());
        const QString start = QStringLiteral("Overlay filter: \"");
        const QString reason = QStringLiteral("\" not overlaid, ") + nesting.reason;
        EXPECT_TRUE(line.startsWith(start) && line.endsWith(reason)) << line.toStdString();
        // The resource as the filter holds it, however MLT spelled the path.
        const QString resource = line.mid(start.size(), line.size() - start.size() - reason.size());
        EXPECT_EQ(QFileInfo(resource).canonicalFilePath().toStdString(),
                  QFileInfo(QDir(job.path()).filePath(nesting.refused)).canonicalFilePath().toStdString())
            << line.toStdString();
    }
    const QImage strip = job.onlyStrip();
    ASSERT_EQ(strip.size(), QSize(thumbnailWidth, 45));
    EXPECT_EQ(levelsShown(strip), qMin(nesting.levels, 1 + probedOverlayLevels));
}

INSTANTIATE_TEST_SUITE_P(
    Projects, OverlayNesting,
    testing::Values(
        NestingCase{"ProjectOverlaidWithItself", {{"a.mlt", "{dir}/a.mlt"}}, 2, "a.mlt", leadsBack},
        NestingCase{"ProjectWithoutProfileOverlaidWithItself", {{"a.mlt", "{dir}/a.mlt"}}, 2, "a.mlt", leadsBack,
                    true},
        // The consumer producer opens the project only when it is asked
        // for a frame.
        NestingCase{"ProjectOverlaidWithItselfThroughConsumerProducer", {{"a.mlt", "{dir}/a.mlt", "consumer"}},
                    2, "a.mlt", leadsBack},
        NestingCase{"RingOfTwo", {{"a.mlt", "{dir}/b.mlt"}, {"b.mlt", "{dir}/a.mlt"}}, 3, "b.mlt", leadsBack},
        NestingCase{"RingOfThree",
                    {{"a.mlt", "{dir}/b.mlt"}, {"b.mlt", "{dir}/c.mlt"}, {"c.mlt", "{dir}/a.mlt"}},
                    4, "b.mlt", leadsBack},
        // The project reached through a link and by its own path is one.
        NestingCase{"RingClosedThroughSymbolicLink",
                    {{"a.mlt", "{dir}/link-to-b.mlt"}, {"b.mlt", "{dir}/b.mlt"}}, 2, "b.mlt", leadsBack},
        // MLT reads a relative resource from the folder of the project as
        // that was named, so the paths grow level by level: {dir}/./a.mlt,
        // {dir}/./b.mlt, {dir}/././a.mlt and so on.
        NestingCase{"RingClosedThroughRelativePaths", {{"a.mlt", "b.mlt"}, {"b.mlt", "./a.mlt"}}, 3, "b.mlt",
                    leadsBack},
        NestingCase{"OverlayWithAnOverlayOfItsOwn",
                    {{"a.mlt", "{dir}/b.mlt"}, {"b.mlt", "{dir}/c.mlt"}, {"c.mlt", QString()}}, 3, QString(),
                    nullptr},
        NestingCase{"EightNestedOverlays", nestedChain(8), 9, QString(), nullptr},
        NestingCase{"NineNestedOverlays", nestedChain(9), 9, "p9.mlt", tooDeep}),
    [](const testing::TestParamInfo<NestingCase> &info) { return std::string(info.param.name); });

// A tree of projects: p0.mlt, the one the engine opens, has as many overlay
// filters as the first width says, all naming p1.mlt, which has as many as
// the second width says, all naming p2.mlt, and so on down to a project
// without overlays. All overlays of a project lie over the same half, so
// the tree draws what its single branch draws.
std::vector<ProjectFile> tree(const std::vector<int> &widths)
{
    std::vector<ProjectFile> projects;
    for (size_t level = 0; level <= widths.size(); ++level) {
        const bool leaf = level == widths.size();
        projects.push_back({QStringLiteral("p%1.mlt").arg(level),
                            leaf ? QString() : QStringLiteral("{dir}/p%1.mlt").arg(level + 1), QString(),
                            leaf ? 0 : widths[level]});
    }
    return projects;
}

// Far below what the trees of the cases below open without a budget (more
// than 2.6 GB for three overlays each over eight levels), well above what
// they open within it.
constexpr qint64 treeResidentLimit = qint64(1) << 30;

const char *const overBudget = "overlays opened beneath one top-level overlay filter would number more than 16 there";

struct TreeCase
{
    const char *name;
    std::vector<int> widths;
    // Levels drawn at least, the top project's clip included: the branches
    // opened first keep their overlays, but which of them lies on top
    // depends on the order in which MLT asks for the frames.
    int leastLevels;
};

void PrintTo(const TreeCase &c, std::ostream *os)
{
    *os << c.name;
}

class OverlayTrees : public EngineRunTest, public testing::WithParamInterface<TreeCase>
{
protected:
    EngineRunResult runTree(const EngineJobFolder &in, const std::vector<int> &widths)
    {
        const QString project = writeProjectFiles(in.path(), tree(widths), false);
        EngineRunOptions options = in.options;
        options.residentLimitBytes = treeResidentLimit;
        return runEngine({"", project, "0", "40", QString::number(thumbnailWidth), "1", "0"}, options);
    }
};

// However a tree of overlays is shaped, the overlays beneath one top-level
// filter stop at the budget: the run completes in bounded memory, says so in
// one line, and still draws the overlays it opened.
TEST_P(OverlayTrees, PastTheBudgetAreRefused)
{
    const TreeCase &c = GetParam();

    const EngineRunResult result = runTree(job, c.widths);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result));
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    const QList<QByteArray> lines = overlayFilterLines(result.err);
    ASSERT_EQ(lines.size(), 1) << result.err.constData();
    const QString line = QString::fromLocal8Bit(lines.front());
    const QRegularExpression expected(QStringLiteral("^Overlay filter: \"(.*/p[0-9]\\.mlt)\" not overlaid, %1$")
                                          .arg(QRegularExpression::escape(overBudget)));
    const QRegularExpressionMatch match = expected.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_EQ(QFileInfo(match.captured(1)).canonicalPath().toStdString(),
              QFileInfo(job.path()).canonicalFilePath().toStdString());
    const QImage strip = job.onlyStrip();
    ASSERT_EQ(strip.size(), QSize(thumbnailWidth, 45));
    EXPECT_GE(levelsShown(strip), qMin(c.leastLevels, 1 + probedOverlayLevels));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, OverlayTrees,
    testing::Values(TreeCase{"ThreeWideEightDeep", {3, 3, 3, 3, 3, 3, 3, 3}, 2},
                    TreeCase{"WideAndShallow", {1, 40}, 3},
                    TreeCase{"NarrowThenWide", {1, 1, 1, 1, 1, 1, 1, 12}, 9}),
    [](const testing::TestParamInfo<TreeCase> &info) { return std::string(info.param.name); });

// A tree that fills the budget beneath each top-level filter (one overlay,
// then 3, then 12, and two such filters at the top) draws exactly what its
// single branch draws: nothing in it is refused.
TEST_F(OverlayTrees, WithinTheBudgetDrawsWhatItsSingleBranchDraws)
{
    EngineJobFolder branchJob;
    ASSERT_TRUE(branchJob.isValid());

    const EngineRunResult treeRun = runTree(job, {2, 3, 4});
    const EngineRunResult branchRun = runTree(branchJob, {1, 1, 1});

    for (const EngineRunResult *result : {&treeRun, &branchRun}) {
        ASSERT_NO_FATAL_FAILURE(expectCompleted(*result));
        EXPECT_EQ(outputAfterBanner(result->out), "flash\nCompleted\n");
        EXPECT_TRUE(overlayFilterLines(result->err).isEmpty()) << result->err.constData();
    }
    const QImage strip = job.onlyStrip();
    ASSERT_EQ(strip.size(), QSize(thumbnailWidth, 45));
    EXPECT_EQ(levelsShown(strip), 4);
    EXPECT_TRUE(strip == branchJob.onlyStrip());
}

} // namespace
