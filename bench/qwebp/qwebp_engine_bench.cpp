// Runs the engine on WebP files with the strip and the audio levels asked
// for, beside a reference build of the engine, in one run: a 1280 x 720 still
// photo, a 30-second animation (750 pictures of 40 ms, 320 x 180) and a file
// of 10 kB that asks for 16000 x 16000 pixels. Prints the time and peak
// memory of each (medians, the two engines taking turns) and fails when the
// two engines write different strip files, audio-level files or database
// rows (keys and image bytes) for the still or the animation.
//
// Usage: qwebp_engine_bench <reference engine> [repetitions] [time limit]
// Defaults: 3 repetitions, 120 seconds. A run still going at the time limit
// is stopped and shown with a ">" before its time; its outputs are not
// compared. The clips are made once with ffmpeg and kept in
// build/bench-media; bench/startup/build_reference.sh builds a reference
// engine of any commit.

#include "benchprocess.h"
#include "engineoutputs.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int stripWidth = 1920;

struct Clip
{
    const char *name;
    QString path;
    int lastFrame;
    bool compared;  // the outputs of both engines must be the same
};

QString makeClip(const QString &name, const QStringList &ffmpegArguments)
{
    const QString path = QDir(benchMediaFolder()).absoluteFilePath(name);
    return makeFile(path, ffmpegArguments) ? path : QString();
}

std::vector<Clip> makeClips()
{
    std::fprintf(stderr, "making the clips if missing ...\n");
    return {
        {"still 1280x720",
         makeClip("photo-1280x720.webp", {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=1:d=1", "-frames:v", "1",
                                          "-c:v", "libwebp"}),
         749, true},
        // The animation of qwebp_memory_bench.
        {"animation 30 s",
         makeClip("animation-30s.webp", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=30", "-c:v",
                                         "libwebp_anim", "-loop", "0"}),
         749, true},
        {"16000x16000 file",
         makeClip("flat-16000x16000.webp", {"-f", "lavfi", "-i", "color=c=0x3366cc:s=16000x16000:r=1:d=1",
                                            "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"}),
         749, false},
    };
}

// The figures of one engine on one clip over the repetitions.
struct Series
{
    std::vector<double> seconds;
    std::vector<double> peakMiB;
    bool ok = true;
    bool stopped = false;
    EngineOutputs outputs;  // of the first run
};

// One run on an empty cache, stopped at the time limit. The engine is ended
// by a signal that timeout itself survives, so that the peak memory of the
// stopped run is still counted.
void measureRun(const QString &engine, const Clip &clip, int timeLimit, Series &series)
{
    QTemporaryDir home;
    const QStringList command{"timeout", "-s", "TERM", "-k", "10", QString::number(timeLimit), engine, "",
                              clip.path, "0", QString::number(clip.lastFrame), QString::number(stripWidth), "1",
                              "1"};
    const Measurement m = runOnce(command, home.path().toLocal8Bit());
    series.seconds.push_back(m.seconds);
    series.peakMiB.push_back(double(m.peakKiB) / 1024.0);
    series.stopped = series.stopped || m.seconds >= timeLimit;
    series.ok = series.ok && m.ok;
    if (series.seconds.size() == 1)
        series.outputs = engineOutputs(home.path());
}

// Whether both engines wrote the same; prints what differs.
bool sameOutputs(const Clip &clip, const Series &reference, const Series &built)
{
    const QStringList files = differences(reference.outputs.files, built.outputs.files);
    const QStringList rows = differences(reference.outputs.rows, built.outputs.rows);
    const bool complete = reference.ok && built.ok && !built.outputs.files.isEmpty();
    if (complete && files.isEmpty() && rows.isEmpty()) {
        std::printf("%s: %d files (%s) and %d database rows are the same, byte for byte\n", clip.name,
                    int(built.outputs.files.size()), qPrintable(built.outputs.files.keys().join(", ")),
                    int(built.outputs.rows.size()));
        return true;
    }
    std::printf("%s: outputs DIFFER%s\n", clip.name, complete ? "" : " (a run failed or wrote no file)");
    for (const QString &name : files)
        std::printf("  file %s\n", qPrintable(name));
    for (const QString &key : rows)
        std::printf("  row %s\n", qPrintable(key));
    return false;
}

QString figure(const Series &series, double value)
{
    return QString(series.stopped ? ">%1" : "%1").arg(value, 0, 'f', 3);
}

void printRows(const Clip &clip, const Series &reference, const Series &built)
{
    const double seconds[2] = {median(reference.seconds), median(built.seconds)};
    const double peaks[2] = {median(reference.peakMiB), median(built.peakMiB)};
    const char *failed = (reference.ok || reference.stopped) && built.ok ? "" : "   (a run failed)";
    std::printf("%-28s %12s %12s %8.3f%s\n", qPrintable(QString(clip.name) + " s"),
                qPrintable(figure(reference, seconds[0])), qPrintable(figure(built, seconds[1])),
                seconds[1] / seconds[0], failed);
    std::printf("%-28s %12.1f %12.1f %8.3f\n", qPrintable(QString(clip.name) + " peak MB"), peaks[0], peaks[1],
                peaks[1] / peaks[0]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <reference engine> [repetitions] [time limit]\n", argv[0]);
        return 2;
    }
    const QString reference = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString built = binFolder() + "/tavero-preview";
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    const int timeLimit = argc > 3 ? std::atoi(argv[3]) : 120;
    if (!QFileInfo(reference).isExecutable() || repetitions < 1 || timeLimit < 1) {
        std::fprintf(stderr, "no engine at %s, or no repetitions or time limit\n", argv[1]);
        return 2;
    }
    const std::vector<Clip> clips = makeClips();
    for (const Clip &clip : clips)
        if (clip.path.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the %s clip\n", clip.name);
            return 1;
        }

    std::vector<Series> before(clips.size()), after(clips.size());
    for (int r = 0; r < repetitions; ++r) {
        std::fprintf(stderr, "round %d of %d ...\n", r + 1, repetitions);
        for (size_t c = 0; c < clips.size(); ++c) {
            // Turns alternate, so that neither engine always runs on a warmer machine.
            if (r % 2 == 0) {
                measureRun(reference, clips[c], timeLimit, before[c]);
                measureRun(built, clips[c], timeLimit, after[c]);
            } else {
                measureRun(built, clips[c], timeLimit, after[c]);
                measureRun(reference, clips[c], timeLimit, before[c]);
            }
        }
    }

    std::printf("\nWebP files with the strip (%d pixels) and the audio levels, medians of %d, runs stopped "
                "after %d s\n",
                stripWidth, repetitions, timeLimit);
    std::printf("reference: %s\nthis build: %s\n\n", qPrintable(reference), qPrintable(built));
    std::printf("%-28s %12s %12s %8s\n", "", "reference", "this build", "ratio");
    for (size_t c = 0; c < clips.size(); ++c)
        printRows(clips[c], before[c], after[c]);
    std::printf("\n");

    bool same = true;
    for (size_t c = 0; c < clips.size(); ++c)
        if (clips[c].compared)
            same = sameOutputs(clips[c], before[c], after[c]) && same;
    return same ? 0 : 1;
}
