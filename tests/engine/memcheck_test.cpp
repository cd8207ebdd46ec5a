#include "enginerun.h"
#include "mediafixtures.h"
#include "memcheckrun.h"
#include "mltproject.h"

#include <QDir>
#include <gtest/gtest.h>
#include <ostream>

namespace {

// Jobs in which the engine hands pictures of its own to FFmpeg, directly
// or through MLT, run under valgrind: FFmpeg reads whole vectors past a
// picture's end, and every such buffer must have the room after it that
// FFmpeg's own buffers have. valgrind sees those reads; AddressSanitizer
// and filled memory do not.

QString thinWebp(const char *size)
{
    return makeMedia(QStringLiteral("thin-red-%1.webp").arg(size),
                     {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-vf",
                      QStringLiteral("scale=%1:flags=neighbor,format=rgba").arg(QString(size).replace('x', ':')),
                      "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"});
}

// A thin still over a colour: the letterbox and the frame conversion of
// the transition's 4:2:2 go through the engine's buffers.
QString thinWebpProject(const QString &folder, const char *size, const char *transition)
{
    ProjectSpec spec;
    spec.clip = thinWebp(size);
    spec.length = 25;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    spec.backgroundProperties = colourClipProperties("white");
    spec.transition = QLatin1String(transition);
    return writeProject(folder, "thin.mlt", spec);
}

// A project of a clip 17 pixels wide in its own size (the profile is the
// clip's) under a rescale filter: the scaler takes it through rgba, grown
// to a width MLT's conversion takes soundly.
QString rescaledNarrowProject(const QString &folder)
{
    ProjectSpec spec;
    spec.clip = makeMedia("pattern-17x45.nut", {"-f", "lavfi", "-i", "testsrc2=s=64x64:r=25:d=1", "-vf",
                                                "scale=17:45,format=yuv420p", "-c:v", "rawvideo"});
    spec.length = 25;
    spec.clipFilters = QStringLiteral("<filter><property name=\"mlt_service\">rescale</property></filter>");
    return writeProject(folder, "rescaled.mlt", spec);
}

// A raw stream whose later pictures MLT hands back in a buffer smaller
// than the size it states.
QString sizeChangingStreamProject(const QString &folder)
{
    ProjectSpec spec;
    spec.clip = sizeChangingRawStream("OddSizes", "yuv444p", {"854:480", "17:120", "1:120", "1921:1080"});
    spec.length = 40;
    spec.profileElement = profileElement(1280, 720, 25, 1);
    return writeProject(folder, "stream.mlt", spec);
}

struct MemcheckCase
{
    const char *name;
    QString (*project)(const QString &folder);
};

std::ostream &operator<<(std::ostream &out, const MemcheckCase &c) { return out << c.name; }

class MemcheckedJob : public EngineRunTest, public testing::WithParamInterface<MemcheckCase>
{
};

TEST_P(MemcheckedJob, ReadsAndWritesOnlyWithinItsBuffers)
{
    const QString project = GetParam().project(job.path());
    ASSERT_TRUE(QFile::exists(project));
    const MemcheckRun run =
        runUnderMemcheck({"", project, "0", "4", "100", "1", "0"}, job.options, QDir(job.path()).filePath("data"));
    if (run.cannotRun.contains(QLatin1String("SIGILL")))
        GTEST_SKIP() << "valgrind cannot follow this processor:\n" << run.cannotRun.toStdString();
    ASSERT_TRUE(run.cannotRun.isEmpty()) << run.cannotRun.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectCompleted(run.result));
    EXPECT_TRUE(run.invalidAccesses.isEmpty()) << run.invalidAccesses.join("\n\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, MemcheckedJob,
    testing::Values(
        MemcheckCase{"ThinWebpUnderQtblend",
                     [](const QString &folder) { return thinWebpProject(folder, "5x5000", "qtblend"); }},
        MemcheckCase{"ThinWebpUnderComposite",
                     [](const QString &folder) { return thinWebpProject(folder, "5x5000", "composite"); }},
        MemcheckCase{"ThinWebpUnderAffine",
                     [](const QString &folder) { return thinWebpProject(folder, "2x1000", "affine"); }},
        MemcheckCase{"RescaledNarrowClip", rescaledNarrowProject},
        MemcheckCase{"SizeChangingRawStream", sizeChangingStreamProject}),
    [](const testing::TestParamInfo<MemcheckCase> &info) { return std::string(info.param.name); });

} // namespace
