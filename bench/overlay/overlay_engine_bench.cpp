// Runs the engine on projects with overlays, beside a reference build of the
// engine, in one run: a logo picture over a clip, then trees of projects
// overlaid with projects (one overlay, an overlay with an overlay of its
// own, a chain of eight, a tree that fills the budget of one top-level
// overlay filter and a tree of three overlays per project over eight
// levels). Prints the time and peak memory of each (medians, the two engines
// taking turns) and fails when the two engines write different strip files,
// audio-level files or database rows (keys and image bytes) for any project
// but the last, which the reference may not finish.
//
// Usage: overlay_engine_bench <reference engine> [repetitions] [time limit]
// Defaults: 3 repetitions, 120 seconds. A run still going at the time limit
// is stopped and shown with a ">" before its time. The clip, the logo and the
// projects are made once and kept in build/bench-media;
// bench/startup/build_reference.sh builds a reference engine of any commit.

#include "benchprocess.h"
#include "stoppedruns.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int stripWidth = 1920;
constexpr int lastFrame = 249;

struct Project
{
    const char *name;
    QString path;
    bool compared;  // the outputs of both engines must be the same
};

QString projectXml(const QString &clip, const QString &filters)
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n"
               "  <profile description=\"bench\" width=\"640\" height=\"360\" progressive=\"1\" "
               "sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"16\" "
               "display_aspect_den=\"9\" frame_rate_num=\"25\" frame_rate_den=\"1\" colorspace=\"709\"/>\n"
               "  <producer id=\"clip0\" in=\"0\" out=\"%1\">\n"
               "    <property name=\"resource\">%2</property>\n"
               "    %3\n"
               "  </producer>\n"
               "  <playlist id=\"playlist0\">\n"
               "    <entry producer=\"clip0\" in=\"0\" out=\"%1\"/>\n"
               "  </playlist>\n"
               "  <tractor id=\"tractor0\" in=\"0\" out=\"%1\">\n"
               "    <track producer=\"playlist0\"/>\n"
               "  </tractor>\n"
               "</mlt>\n")
        .arg(lastFrame)
        .arg(clip.toHtmlEscaped(), filters);
}

QString overlayFilter(int index, const QString &resource, const QString &rect)
{
    return QStringLiteral("<filter id=\"overlay%1\">"
                          "<property name=\"mlt_service\">watermark_affine</property>"
                          "<property name=\"resource\">%2</property>"
                          "<property name=\"affine.rect\">%3</property>"
                          "<property name=\"distort\">1</property>"
                          "</filter>")
        .arg(index)
        .arg(resource.toHtmlEscaped(), rect);
}

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    const QByteArray bytes = text.toUtf8();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// p0.mlt in the folder has as many overlays as the first width says, all
// naming p1.mlt, and so on down to a project without overlays; every
// overlay lies over the right half. Returns the path of p0.mlt.
QString writeTree(const QString &folder, const QString &clip, const std::vector<int> &widths)
{
    QDir().mkpath(folder);
    for (size_t level = 0; level <= widths.size(); ++level) {
        QString filters;
        const QString next = QDir(folder).filePath(QStringLiteral("p%1.mlt").arg(level + 1));
        for (int i = 0; level < widths.size() && i < widths[level]; ++i)
            filters += overlayFilter(i, next, "50% 0% 50% 100% 100%");
        if (!writeFile(QDir(folder).filePath(QStringLiteral("p%1.mlt").arg(level)), projectXml(clip, filters)))
            return QString();
    }
    return QDir(folder).filePath("p0.mlt");
}

QString makeMedia(const QString &name, const QStringList &ffmpegArguments)
{
    const QString path = QDir(benchMediaFolder()).absoluteFilePath(name);
    return makeFile(path, ffmpegArguments) ? path : QString();
}

std::vector<Project> makeProjects()
{
    std::fprintf(stderr, "making the clip, the logo and the projects if missing ...\n");
    const QString clip = makeMedia("overlay-clip-640x360.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=10", "-f", "lavfi", "-i",
                                    "sine=f=440:d=10", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                    "yuv420p", "-c:a", "aac", "-shortest"});
    const QString logo = makeMedia("overlay-logo-160x90.png", {"-f", "lavfi", "-i", "testsrc=s=160x90", "-frames:v",
                                                               "1"});
    if (clip.isEmpty() || logo.isEmpty())
        return {};
    const QString folder = QDir(benchMediaFolder()).absoluteFilePath("overlay-projects");
    QDir().mkpath(folder);
    const QString logoProject = QDir(folder).filePath("logo.mlt");
    if (!writeFile(logoProject, projectXml(clip, overlayFilter(0, logo, "75% 5% 20% 20% 100%"))))
        return {};
    const auto tree = [&](const char *name, const std::vector<int> &widths) {
        return writeTree(QDir(folder).filePath(name), clip, widths);
    };
    return {
        {"logo picture", logoProject, true},
        {"one overlay", tree("one", {1}), true},
        {"overlay in overlay", tree("two", {1, 1}), true},
        {"eight nested", tree("eight", {1, 1, 1, 1, 1, 1, 1, 1}), true},
        {"tree 2x3x4 (budget)", tree("full", {2, 3, 4}), true},
        {"tree 3 wide 8 deep", tree("wide", {3, 3, 3, 3, 3, 3, 3, 3}), false},
    };
}

// The engine's seven arguments for the project.
QStringList jobArguments(const Project &project)
{
    return QStringList{"", project.path, "0", QString::number(lastFrame),
                       QString::number(stripWidth), "1", "1"};
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<StoppedRunsSettings> settings = readStoppedRunsSettings(argc, argv);
    if (!settings)
        return 2;
    const std::vector<Project> projects = makeProjects();
    bool made = !projects.empty();
    for (const Project &project : projects)
        made = made && !project.path.isEmpty();
    if (!made) {
        std::fprintf(stderr, "the clip, the logo or the projects could not be made\n");
        return 1;
    }

    std::vector<QStringList> jobs;
    std::vector<ComparedJob> shown;
    for (const Project &project : projects) {
        jobs.push_back(jobArguments(project));
        shown.push_back({project.name, project.compared});
    }
    const EngineComparison runs =
        measureInTurns(settings->reference, settings->built, jobs, settings->repetitions, settings->timeLimit);

    std::printf("\nProjects with overlays, strip (%d pixels, frames 0 to %d) and audio levels, medians of %d, "
                "runs stopped after %d s\n",
                stripWidth, lastFrame, settings->repetitions, settings->timeLimit);
    return reportComparison(*settings, shown, 30, runs) ? 0 : 1;
}
