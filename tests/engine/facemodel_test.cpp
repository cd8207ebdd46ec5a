#include "enginejobfolder.h"
#include "enginerun.h"
#include "facemodelfiles.h"
#include "facephoto.h"
#include "mltproject.h"
#include "sqliteinspector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace {

// The photo as the clip of a project at the photo's own size. The image
// producer hands the face filter the photo as it is, large enough for the
// face to be found, and the thumbnails are scaled from what the filter
// leaves: a found face shows blurred in the strip.
QString photoProject(const QString &folder, const QString &name, bool hidesFaces)
{
    ProjectSpec spec;
    spec.clip = facePhotoPath();
    spec.length = 50;
    spec.profileElement = profileElement(512, 512, 25, 1);
    if (hidesFaces)
        spec.clipFilters = "<filter><property name=\"mlt_service\">seetaface</property></filter>";
    return writeProject(folder, name, spec);
}

// One strip job's results.
struct StripResult
{
    EngineRunResult run;
    QImage strip;
    QList<QByteArray> thumbnails;  // the cache's stored images, in key order
    QByteArray modelHere;          // where the working folder's model is looked for
};

QList<QByteArray> storedThumbnails(const EngineJobFolder &job)
{
    SqliteInspector cache(job.path() + "/data/Tavero/Cache/db.sqlite3");
    QList<QByteArray> images;
    for (const QVariant &image : cache.column(QStringLiteral("SELECT image FROM thumbnails ORDER BY hash")))
        images << image.toByteArray();
    return images;
}

// Runs the strip job of five thumbnails with the program, in a job folder
// of its own whose working folder may hold a face model file.
StripResult runStrip(const QString &program, const QString &project, std::optional<ModelFile> modelHere)
{
    EngineJobFolder job;
    StripResult result;
    if (!job.isValid())
        return result;
    if (modelHere && !putModelFile(job.options.workingFolder + "/opts/fd_2_00.dat", *modelHere))
        return result;
    job.options.environment = {{"DISPLAY", QByteArray()}, {"WAYLAND_DISPLAY", QByteArray()}};
    result.modelHere = QFile::encodeName(QDir(job.options.workingFolder).canonicalPath() + "/opts/fd_2_00.dat");
    result.run = runProgram(program, {"", project, "0", "40", "400", "1", "0"}, job.options);
    result.strip = job.onlyStrip();
    result.thumbnails = storedThumbnails(job);
    return result;
}

// The lines of the engine's standard error from the face filter.
QList<QByteArray> faceFilterLines(const QByteArray &err)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : err.split('\n'))
        if (line.startsWith("Face filter:"))
            lines << line;
    return lines;
}

class FaceModelRun : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(projects.isValid());
        ASSERT_FALSE(facePhoto().isNull()) << facePhotoMissing;
        plainProject = photoProject(projects.path(), "plain.mlt", false);
        filteredProject = photoProject(projects.path(), "faces.mlt", true);
    }

    QTemporaryDir projects;
    QString plainProject, filteredProject;
};

struct BrokenCase
{
    const char *name;
    ModelFile kind;
};

void PrintTo(const BrokenCase &c, std::ostream *os)
{
    *os << c.name;
}

class BrokenModelInTheWorkingFolder : public FaceModelRun, public testing::WithParamInterface<BrokenCase>
{
};

// A model file in the working folder that gives no model hands over to the
// one beside the engine: the faces are hidden as when there is no file, in
// the strip and in the thumbnails kept for later runs.
TEST_P(BrokenModelInTheWorkingFolder, HandsOverToTheModelBesideTheEngine)
{
    const StripResult plain = runStrip(enginePath(), plainProject, std::nullopt);
    const StripResult hidden = runStrip(enginePath(), filteredProject, std::nullopt);
    const StripResult broken = runStrip(enginePath(), filteredProject, GetParam().kind);

    for (const StripResult *result : {&plain, &hidden, &broken}) {
        ASSERT_NO_FATAL_FAILURE(expectCompleted(result->run));
        ASSERT_EQ(result->strip.size(), QSize(400, 45));
        ASSERT_FALSE(result->thumbnails.isEmpty());
    }
    ASSERT_NE(hidden.strip, plain.strip) << "the face was not found even with the built model";

    EXPECT_EQ(broken.strip, hidden.strip);
    EXPECT_EQ(broken.thumbnails, hidden.thumbnails);
    EXPECT_TRUE(faceFilterLines(broken.run.err).isEmpty()) << broken.run.err.constData();
}

INSTANTIATE_TEST_SUITE_P(Files, BrokenModelInTheWorkingFolder,
                         testing::Values(BrokenCase{"Empty", ModelFile::Empty},
                                         BrokenCase{"Truncated", ModelFile::Truncated},
                                         BrokenCase{"RandomBytes", ModelFile::RandomBytes},
                                         BrokenCase{"NotACascade", ModelFile::NotACascade}),
                         [](const testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.name); });

// A copy of the engine in a folder of its own, with the folders it needs
// linked beside it and its own face model file, or none.
class RelocatedEngine
{
public:
    bool make(std::optional<ModelFile> model)
    {
        const QDir built = QFileInfo(enginePath()).absoluteDir();
        const QDir here(folder.path());
        return folder.isValid() && QFile::copy(enginePath(), program())
               && QFile::link(built.filePath("mlt"), here.filePath("mlt"))
               && QFile::link(built.filePath("plugins"), here.filePath("plugins")) && here.mkpath("opts")
               && QFile::link(built.filePath("opts/profiles"), here.filePath("opts/profiles"))
               && (!model || putModelFile(modelPath(), *model));
    }

    QString program() const { return folder.filePath("tavero-preview"); }
    QString modelPath() const { return QDir(folder.path()).canonicalPath() + "/opts/fd_2_00.dat"; }

private:
    QTemporaryDir folder;
};

struct NoModelCase
{
    const char *name;
    std::optional<ModelFile> modelHere, modelBesideEngine;
    const char *reasonHere, *reasonBesideEngine;
};

void PrintTo(const NoModelCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoModelAnywhere : public FaceModelRun, public testing::WithParamInterface<NoModelCase>
{
};

// Without a model the run still completes, and one line on standard error
// says why for each place, in the order they were tried.
TEST_P(NoModelAnywhere, RunCompletesAndOneLineNamesEveryPlace)
{
    const NoModelCase &c = GetParam();
    RelocatedEngine engine;
    ASSERT_TRUE(engine.make(c.modelBesideEngine));

    const StripResult result = runStrip(engine.program(), filteredProject, c.modelHere);

    ASSERT_NO_FATAL_FAILURE(expectCompleted(result.run));
    EXPECT_EQ(result.strip.size(), QSize(400, 45));
    const QList<QByteArray> lines = faceFilterLines(result.run.err);
    ASSERT_EQ(lines.size(), 1) << result.run.err.constData();
    const QByteArray &line = lines.first();
    const int here = line.indexOf(result.modelHere + " " + c.reasonHere + ";");
    const int besideEngine =
        line.indexOf(QFile::encodeName(engine.modelPath()) + " " + c.reasonBesideEngine + ".");
    EXPECT_GE(here, 0) << line.constData();
    EXPECT_GT(besideEngine, here) << line.constData();
    EXPECT_TRUE(line.contains("faces are not hidden")) << line.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Places, NoModelAnywhere,
    testing::Values(NoModelCase{"BrokenHereNoneBesideTheEngine", ModelFile::Truncated, std::nullopt,
                                "does not parse as a face cascade", "is missing"},
                    NoModelCase{"NoneHereBrokenBesideTheEngine", std::nullopt, ModelFile::Empty, "is missing",
                                "is empty"}),
    [](const testing::TestParamInfo<NoModelCase> &info) { return std::string(info.param.name); });

} // namespace
