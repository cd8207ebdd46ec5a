#include "hangguard.h"
#include "mltproject.h"
#include "watermark_affine/overlaynesting.h"
#include "watermark_affine_frames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace overlaytest;

namespace {

// A red clip whose overlay filters each show a project: a black clip with
// overlays of its own, one per column of 8 pixels, from the left. A column
// turns white when its overlay is drawn and stays black when it is refused.

constexpr int width = 256;  // room for 32 columns
constexpr int height = 36;
constexpr int columnWidth = 8;

const char *const white = "color:white";
const char *const missing = "/nonexistent/overlay.png";

QString columnOverlay(int column, const QString &resource)
{
    return QStringLiteral("<filter id=\"overlay%1\">"
                          "<property name=\"mlt_service\">watermark_affine</property>"
                          "<property name=\"resource\">%2</property>"
                          "<property name=\"affine.rect\">%3 0 %4 %5 1</property>"
                          "<property name=\"distort\">1</property>"
                          "</filter>")
        .arg(column)
        .arg(resource.toHtmlEscaped())
        .arg(column * columnWidth)
        .arg(columnWidth)
        .arg(height);
}

QString columnsProject(const QString &folder, const QString &name, const std::vector<QString> &overlays)
{
    ProjectSpec spec;
    spec.clip = "black";
    spec.clipProperties = "<property name=\"mlt_service\">color</property>";
    for (size_t column = 0; column < overlays.size(); ++column)
        spec.clipFilters += columnOverlay(int(column), overlays[column]);
    return writeProject(folder, name, spec);
}

std::vector<QString> whiteColumns(int count)
{
    return std::vector<QString>(size_t(count), QString(white));
}

// Whether each column shows white, in the band of rows given.
std::vector<bool> whiteByColumn(const Rendered &rendered, int columns, int y = height / 2)
{
    std::vector<bool> shown;
    for (int column = 0; column < columns; ++column)
        shown.push_back(rendered.at(column * columnWidth + columnWidth / 2, y) == Colour::White);
    return shown;
}

int count(const std::vector<bool> &shown)
{
    return int(std::count(shown.begin(), shown.end(), true));
}

// A filter runs its image step before those attached before it, and opens
// its overlay there: the columns on the right are opened first.
std::vector<bool> lastShown(int columns, int shown)
{
    std::vector<bool> expected(size_t(columns), false);
    std::fill_n(expected.rbegin(), shown, true);
    return expected;
}

int refusalLines(const std::string &err)
{
    int lines = 0;
    for (size_t at = err.find("Overlay filter:"); at != std::string::npos; at = err.find("Overlay filter:", at + 1))
        ++lines;
    return lines;
}

const std::string overBudget = "\" not overlaid, overlays opened beneath one top-level overlay filter would number "
                               "more than "
                               + std::to_string(maxOverlaysPerTree) + " there\n";

class OverlayBudget : public OverlayFixture
{
protected:
    void SetUp() override
    {
        OverlayFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        profile->width = width;
        profile->height = height;
        openClip("color:red");
    }

    mlt_filter attachProject(const QString &path) { return attachOverlay(QFile::encodeName(path).constData()); }

    Rendered renderAt(int position) { return renderFrame(frameAt(clip, position), width, height); }

    QTemporaryDir folder;
};

// One project's overlays side by side: the filter at the top opens the
// project, and the project's overlays draw from the same budget, in the
// order their frames ask for them.
struct WideCase
{
    const char *name;
    std::vector<QString> overlays;
    std::vector<bool> shown;  // white columns
    bool refused;             // a refusal line for the budget
};

void PrintTo(const WideCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<QString> missingAmongWhite(int whites)
{
    std::vector<QString> overlays = whiteColumns(whites);
    overlays.insert(overlays.begin() + whites / 2, missing);
    return overlays;
}

std::vector<bool> allButOne(int columns, int missingColumn)
{
    std::vector<bool> expected(size_t(columns), true);
    expected[size_t(missingColumn)] = false;
    return expected;
}

class WideTree : public OverlayBudget, public testing::WithParamInterface<WideCase> {};

TEST_P(WideTree, ShowsTheOverlaysWithinTheBudget)
{
    const WideCase &c = GetParam();
    attachProject(columnsProject(folder.path(), "wide.mlt", c.overlays));

    testing::internal::CaptureStderr();
    std::vector<Rendered> rendered;
    for (int position = 0; position < 4; ++position)
        rendered.push_back(renderAt(position));
    const std::string err = testing::internal::GetCapturedStderr();

    for (int position = 0; position < int(rendered.size()); ++position) {
        ASSERT_EQ(rendered[position].error, 0);
        EXPECT_EQ(whiteByColumn(rendered[position], int(c.overlays.size())), c.shown) << "position " << position;
    }
    if (c.refused) {
        EXPECT_NE(err.find("Overlay filter: \"" + std::string(white) + overBudget), std::string::npos) << err;
        EXPECT_EQ(refusalLines(err), 1) << err;
    } else {
        EXPECT_EQ(refusalLines(err), 0) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Budget, WideTree,
    testing::Values(
        // With the top-level filter's own overlay, the tree is full.
        WideCase{"FillsTheBudget", whiteColumns(maxOverlaysPerTree - 1),
                 lastShown(maxOverlaysPerTree - 1, maxOverlaysPerTree - 1), false},
        WideCase{"OnePastTheBudget", whiteColumns(maxOverlaysPerTree),
                 lastShown(maxOverlaysPerTree, maxOverlaysPerTree - 1), true},
        WideCase{"TwicePastTheBudget", whiteColumns(2 * maxOverlaysPerTree),
                 lastShown(2 * maxOverlaysPerTree, maxOverlaysPerTree - 1), true},
        // An overlay that cannot be opened is tried again on every frame,
        // and each try gives back its place: the last place stays free.
        WideCase{"OverlayThatCannotBeOpenedCostsNothing", missingAmongWhite(maxOverlaysPerTree - 2),
                 allButOne(maxOverlaysPerTree - 1, (maxOverlaysPerTree - 2) / 2), false}),
    [](const testing::TestParamInfo<WideCase> &info) { return std::string(info.param.name); });

// Each filter outside any overlay has a budget of its own: two filters, one
// over the top half and one over the bottom half, both show a full tree.
TEST_F(OverlayBudget, EachTopLevelFilterHasABudgetOfItsOwn)
{
    const QString project = columnsProject(folder.path(), "wide.mlt", whiteColumns(maxOverlaysPerTree - 1));
    for (const char *rect : {"0 0 256 18 1", "0 18 256 18 1"}) {
        mlt_filter filter = attachProject(project);
        set(filter, "affine.rect", rect);
        set(filter, "distort", "1");
    }

    const Rendered rendered = renderAt(0);

    ASSERT_EQ(rendered.error, 0);
    const std::vector<bool> all = lastShown(maxOverlaysPerTree - 1, maxOverlaysPerTree - 1);
    EXPECT_EQ(whiteByColumn(rendered, maxOverlaysPerTree - 1, 4), all) << "top half";
    EXPECT_EQ(whiteByColumn(rendered, maxOverlaysPerTree - 1, 31), all) << "bottom half";
}

// A new resource at the top opens a new tree, which begins with a full
// budget however much the one it replaces had spent.
TEST_F(OverlayBudget, NewResourceAtTheTopBeginsWithAFullBudget)
{
    const std::vector<QString> overlays = whiteColumns(maxOverlaysPerTree - 1);
    mlt_filter filter = attachProject(columnsProject(folder.path(), "first.mlt", overlays));
    const std::vector<bool> all = lastShown(maxOverlaysPerTree - 1, maxOverlaysPerTree - 1);
    EXPECT_EQ(whiteByColumn(renderAt(0), maxOverlaysPerTree - 1), all) << "first project";

    set(filter, "resource", QFile::encodeName(columnsProject(folder.path(), "second.mlt", overlays)).constData());

    EXPECT_EQ(whiteByColumn(renderAt(1), maxOverlaysPerTree - 1), all) << "second project";
}

// A project of one-frame clips that follow each other, each clip with
// overlays of its own over columns of its own: clip c has the columns from
// c * overlaysPerClip on. Its frames, rendered on several threads, reach
// different clips, so each thread opens overlays of its own.
QString clipsProject(const QString &folder, const QString &name, int clips, int overlaysPerClip)
{
    QString producers, entries;
    for (int c = 0; c < clips; ++c) {
        QString overlays;
        for (int i = 0; i < overlaysPerClip; ++i)
            overlays += columnOverlay(c * overlaysPerClip + i, white);
        producers += QStringLiteral("<producer id=\"clip%1\" in=\"0\" out=\"0\">"
                                    "<property name=\"mlt_service\">color</property>"
                                    "<property name=\"resource\">black</property>%2</producer>\n")
                         .arg(c)
                         .arg(overlays);
        entries += QStringLiteral("<entry producer=\"clip%1\" in=\"0\" out=\"0\"/>").arg(c);
    }
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n%1"
                                       "<playlist id=\"playlist0\">%2</playlist>\n"
                                       "<tractor id=\"tractor0\"><track producer=\"playlist0\"/></tractor>\n"
                                       "</mlt>\n")
                            .arg(producers, entries);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) != xml.toUtf8().size())
        return QString();
    return path;
}

// The budget is the tree's, whichever threads render it: overlays opened on
// several threads draw from one budget, as many as it holds show, no more,
// and each stays shown or refused on every later frame of its clip.
TEST_F(OverlayBudget, IsSharedByTheThreadsThatRenderTheTree)
{
    constexpr int clips = 8, overlaysPerClip = 3, frames = 48;
    static_assert(clips * overlaysPerClip > maxOverlaysPerTree, "the tree must pass the budget");
    const QString project = clipsProject(folder.path(), "clips.mlt", clips, overlaysPerClip);
    ASSERT_FALSE(project.isEmpty());
    attachProject(project);

    std::vector<Rendered> rendered;
    testing::internal::CaptureStderr();
    mustFinishWithin(300, 2LL << 30, "rendering a tree of overlays on several threads",
                     [&] { rendered = renderInParallel(clip, frames, width, height); });
    const std::string err = testing::internal::GetCapturedStderr();

    // The overlay loops its clips: frame p shows clip p % clips.
    std::vector<std::vector<bool>> shownByClip(clips);
    for (int position = 0; position < frames; ++position) {
        ASSERT_EQ(rendered[position].error, 0) << "frame " << position;
        const std::vector<bool> columns = whiteByColumn(rendered[position], clips * overlaysPerClip);
        const std::vector<bool> own(columns.begin() + position % clips * overlaysPerClip,
                                    columns.begin() + (position % clips + 1) * overlaysPerClip);
        EXPECT_EQ(count(columns), count(own)) << "frame " << position << " shows columns of other clips";
        std::vector<bool> &shown = shownByClip[position % clips];
        if (shown.empty())
            shown = own;
        EXPECT_EQ(own, shown) << "frame " << position;
    }
    int overlaysShown = 0;
    for (const std::vector<bool> &shown : shownByClip)
        overlaysShown += count(shown);
    // The top-level filter's own overlay, the project, takes one place.
    EXPECT_EQ(overlaysShown, maxOverlaysPerTree - 1);
    EXPECT_EQ(refusalLines(err), 1) << err;
}

} // namespace
