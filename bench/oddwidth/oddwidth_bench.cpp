// Times cold strips of projects whose one clip has an odd width beside the
// same projects with the clip a pixel wider, in one run: MLT converts
// pictures of an odd width unsoundly, and the engine has them converted in
// whole chroma pairs, which should cost little more than the even clip.
//
// Usage: oddwidth_bench [reference engine] [repetitions]
// Each job is a strip of 24 thumbnails on an empty cache of a 1280 x 720
// project of one 10-second VP9 clip; the odd and the even clip take turns,
// and the medians over the repetitions (default 7) are compared. With a
// reference engine (bench/startup/build_reference.sh builds one), the odd
// clips also run on it, in turn with this build. The clips are made once
// with ffmpeg and kept in build/bench-media.

#include "benchprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int seconds = 10;
constexpr int framesPerSecond = 25;
constexpr int stripWidth = 1920;  // 24 thumbnails 80 pixels wide

QString makeClip(int width, int height)
{
    const QString path = QString("%1/bars-%2x%3-vp9.webm").arg(benchMediaFolder()).arg(width).arg(height);
    std::fprintf(stderr, "making the %d x %d clip if missing ...\n", width, height);
    const bool made =
        makeFile(path, {"-f", "lavfi", "-i",
                        QString("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(framesPerSecond).arg(seconds),
                        "-vf", QString("scale=%1:%2,setsar=1,format=yuv420p").arg(width).arg(height), "-c:v",
                        "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-b:v", "2M", "-g",
                        QString::number(framesPerSecond)});
    return made ? path : QString();
}

QString makeProject(const QString &clip)
{
    const QString path = QFileInfo(clip).absolutePath() + "/" + QFileInfo(clip).completeBaseName() + ".mlt";
    const int last = seconds * framesPerSecond - 1;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(QString("<mlt><profile width=\"1280\" height=\"720\" progressive=\"1\" sample_aspect_num=\"1\" "
                       "sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" "
                       "frame_rate_num=\"25\" frame_rate_den=\"1\" colorspace=\"709\"/>"
                       "<producer id=\"clip\"><property name=\"resource\">%1</property></producer>"
                       "<playlist id=\"track\"><entry producer=\"clip\" in=\"0\" out=\"%2\"/></playlist>"
                       "<tractor id=\"project\" in=\"0\" out=\"%2\"><track producer=\"track\"/></tractor></mlt>")
                   .arg(clip.toHtmlEscaped())
                   .arg(last)
                   .toUtf8());
    return path;
}

QStringList coldStrip(const QString &engine, const QString &project)
{
    return {engine, "", project, "0", QString::number(seconds * framesPerSecond - 1), QString::number(stripWidth),
            "1", "0"};
}

struct Series
{
    std::vector<double> seconds;
    std::vector<double> peakMiB;
    bool ok = true;
};

void measure(const QStringList &command, Series &series)
{
    QTemporaryDir home;
    const Measurement m = runOnce(command, home.path().toLocal8Bit());
    series.seconds.push_back(m.seconds);
    series.peakMiB.push_back(double(m.peakKiB) / 1024.0);
    series.ok = series.ok && m.ok;
}

// The jobs in turns, each round in another order, so that none always runs
// on a warmer machine.
void measureInTurns(const std::vector<QStringList> &jobs, std::vector<Series> &series, int repetitions)
{
    for (int r = 0; r < repetitions; ++r)
        for (size_t j = 0; j < jobs.size(); ++j) {
            const size_t job = (j + size_t(r)) % jobs.size();
            measure(jobs[job], series[job]);
        }
}

void printRatio(const char *label, const Series &measured, const Series &against, const char *goal)
{
    const double after = median(measured.seconds), before = median(against.seconds);
    std::printf("%-34s %9.3f s %9.3f s %7.2f   peak %7.1f / %7.1f MB%s%s\n", label, after, before, after / before,
                median(measured.peakMiB), median(against.peakMiB), goal,
                measured.ok && against.ok ? "" : "   (a run failed)");
}

} // namespace

int main(int argc, char **argv)
{
    const QString built = binFolder() + "/tavero-preview";
    const QString reference = argc > 1 ? QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath() : QString();
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
    if ((!reference.isEmpty() && !QFileInfo(reference).isExecutable()) || repetitions < 1) {
        std::fprintf(stderr, "usage: %s [reference engine] [repetitions]\n", argv[0]);
        return 2;
    }

    struct Size
    {
        int width, height;
    };
    const Size oddSizes[] = {{853, 480}, {1921, 1080}};
    bool ok = true;
    std::printf("%-34s %11s %11s %7s\n", "cold strip of 24, medians", "measured", "against", "ratio");
    for (const Size &size : oddSizes) {
        const QString odd = makeProject(makeClip(size.width, size.height));
        const QString even = makeProject(makeClip(size.width + 1, size.height));
        if (odd.isEmpty() || even.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the clips\n");
            return 1;
        }
        std::vector<QStringList> jobs{coldStrip(built, odd), coldStrip(built, even)};
        if (!reference.isEmpty())
            jobs.push_back(coldStrip(reference, odd));
        std::vector<Series> series(jobs.size());
        std::fprintf(stderr, "timing %d x %d ...\n", size.width, size.height);
        measureInTurns(jobs, series, repetitions);

        const QByteArray label = QString("%1 x %2 against %3 x %2").arg(size.width).arg(size.height).arg(size.width + 1).toUtf8();
        printRatio(label.constData(), series[0], series[1], "   goal: 1.2 or less");
        if (!reference.isEmpty()) {
            const QByteArray against = QString("%1 x %2, this build : reference").arg(size.width).arg(size.height).toUtf8();
            printRatio(against.constData(), series[0], series[2], "");
        }
        ok = ok && series[0].ok && series[1].ok;
    }
    return ok ? 0 : 1;
}
