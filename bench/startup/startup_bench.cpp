// Times the engine's start-up and its thumbnail strips beside a reference
// build of the engine (for instance one of the commit before a change), in
// one run, with the peak memory of each, and checks that both engines write
// the same strip file, audio-level file and database rows, byte for byte.
//
// Usage: startup_bench <reference engine> [minutes] [repetitions]
// Defaults: a 5-minute 1080p clip, 7 repetitions; times and peaks are the
// medians of the repetitions, the two engines taking turns. The clip is made
// once with ffmpeg and kept in build/bench-media.
// bench/startup/build_reference.sh builds a reference engine of any commit.

#include "benchprocess.h"
#include "engineoutputs.h"

#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int framesPerSecond = 25;
constexpr int stripWidth = 1920;  // 24 thumbnails 80 pixels wide

QString makeClip(int minutes)
{
    const QString path = QString("%1/pattern-%2min-1080p25.mp4").arg(benchMediaFolder()).arg(minutes);
    const QString seconds = QString::number(minutes * 60);
    std::fprintf(stderr, "making the %d minute clip if missing ...\n", minutes);
    const bool made = makeFile(path, {"-f", "lavfi", "-i",
                                      "testsrc2=size=1920x1080:rate=25:duration=" + seconds,
                                      "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                                      "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                      "-c:a", "aac", "-shortest"});
    return made ? path : QString();
}

struct Job
{
    QString clip;
    int lastFrame;

    QStringList arguments(const QString &engine, bool strip, bool audio) const
    {
        return {engine, "", clip, "0", QString::number(lastFrame), QString::number(stripWidth),
                strip ? "1" : "0", audio ? "1" : "0"};
    }
};

// The figures of one measure over the repetitions.
struct Series
{
    std::vector<double> seconds;
    std::vector<double> peakMiB;
    bool ok = true;

    void add(const Measurement &m)
    {
        seconds.push_back(m.seconds);
        peakMiB.push_back(double(m.peakKiB) / 1024.0);
        ok = ok && m.ok;
    }
};

struct EngineFigures
{
    Series startUp, coldStrip, warmStrip;
};

// A data location whose cache the engine has made already, as most runs
// find it: making the database costs a run more than the rest of its start.
struct PreparedHome
{
    PreparedHome(const QString &engine, const Job &job)
    {
        runOnce(job.arguments(engine, false, false), path());
    }
    QByteArray path() const { return folder.path().toLocal8Bit(); }
    QTemporaryDir folder;
};

// Start-up with both switches off, then a strip on an empty cache and the
// same strip again with every thumbnail stored.
void measureRound(const QString &engine, const Job &job, EngineFigures &figures)
{
    {
        const PreparedHome home(engine, job);
        figures.startUp.add(runOnce(job.arguments(engine, false, false), home.path()));
    }
    QTemporaryDir home;
    figures.coldStrip.add(runOnce(job.arguments(engine, true, false), home.path().toLocal8Bit()));
    figures.warmStrip.add(runOnce(job.arguments(engine, true, false), home.path().toLocal8Bit()));
}

// The files and rows of a strip and audio-level run on an empty cache.
struct Outputs : EngineOutputs
{
    bool ok = false;
};

Outputs outputsOf(const QString &engine, const Job &job)
{
    QTemporaryDir home;
    Outputs outputs;
    outputs.ok = runOnce(job.arguments(engine, true, true), home.path().toLocal8Bit()).ok;
    static_cast<EngineOutputs &>(outputs) = engineOutputs(home.path());
    return outputs;
}

// Whether this build writes what the reference writes; prints what differs.
bool sameOutputs(const QString &reference, const QString &built, const Job &job)
{
    std::fprintf(stderr, "comparing the outputs of a strip and audio-level run ...\n");
    const Outputs expected = outputsOf(reference, job);
    const Outputs actual = outputsOf(built, job);
    const QStringList files = differences(expected.files, actual.files);
    const QStringList rows = differences(expected.rows, actual.rows);
    const bool complete = expected.ok && actual.ok && expected.files.size() == 2;
    if (complete && files.isEmpty() && rows.isEmpty()) {
        std::printf("outputs: the strip file, the audio-level file and %d database rows are the same, "
                    "byte for byte\n",
                    int(actual.rows.size()));
        return true;
    }
    std::printf("outputs DIFFER%s\n", complete ? "" : " (a run failed or wrote too few files)");
    for (const QString &name : files)
        std::printf("  file %s\n", qPrintable(name));
    for (const QString &key : rows)
        std::printf("  row %s\n", qPrintable(key));
    return false;
}

// What the application object of a headless start costs: this build with no
// display (it makes one) beside the same with a display named (it makes none;
// a clip needs none of MLT's Qt services).
void measureOffscreenApplication(const QString &engine, const Job &job, int repetitions)
{
    Series headless, withDisplay;
    const PreparedHome home(engine, job);
    const QStringList arguments = job.arguments(engine, false, false);
    const auto runHeadless = [&] {
        headless.add(runOnce(arguments, home.path(),
                             {{"DISPLAY", QByteArray()}, {"WAYLAND_DISPLAY", QByteArray()}}));
    };
    const auto runWithDisplay = [&] {
        withDisplay.add(runOnce(arguments, home.path(),
                                {{"DISPLAY", ":999"}, {"WAYLAND_DISPLAY", QByteArray()}}));
    };
    for (int r = 0; r < 2 * repetitions; ++r) {
        if (r % 2 == 0) {
            runHeadless();
            runWithDisplay();
        } else {
            runWithDisplay();
            runHeadless();
        }
    }
    std::printf("offscreen application: start-up %+.1f ms, peak %+.1f MB (headless against a display "
                "set, medians)\n",
                1000 * (median(headless.seconds) - median(withDisplay.seconds)),
                median(headless.peakMiB) - median(withDisplay.peakMiB));
}

void printRow(const char *label, const Series &reference, const Series &built, bool time,
              const char *goal)
{
    const double before = time ? median(reference.seconds) : median(reference.peakMiB);
    const double after = time ? median(built.seconds) : median(built.peakMiB);
    std::printf("%-22s %12.3f %12.3f %8.2f   %s%s\n", label, before, after, after / before, goal,
                reference.ok && built.ok ? "" : "   (a run failed)");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <reference engine> [minutes] [repetitions]\n", argv[0]);
        return 2;
    }
    const QString reference = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString built = binFolder() + "/tavero-preview";
    const int minutes = argc > 2 ? std::atoi(argv[2]) : 5;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 7;
    if (!QFileInfo(reference).isExecutable() || minutes < 1 || repetitions < 1) {
        std::fprintf(stderr, "no engine at %s, or no clip length or repetitions\n", argv[1]);
        return 2;
    }
    const QString clip = makeClip(minutes);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const Job job{clip, minutes * 60 * framesPerSecond - 1};

    EngineFigures before, after;
    for (int r = 0; r < repetitions; ++r) {
        std::fprintf(stderr, "round %d of %d ...\n", r + 1, repetitions);
        // Turns alternate, so that neither engine always runs on a warmer machine.
        if (r % 2 == 0) {
            measureRound(reference, job, before);
            measureRound(built, job, after);
        } else {
            measureRound(built, job, after);
            measureRound(reference, job, before);
        }
    }

    std::printf("\n%d-minute 1080p clip, strip of %d thumbnails, medians of %d\n", minutes,
                stripWidth / 80, repetitions);
    std::printf("reference: %s\nthis build: %s\n\n", qPrintable(reference), qPrintable(built));
    std::printf("%-22s %12s %12s %8s   %s\n", "", "reference", "this build", "ratio", "goal");
    printRow("start-up s", before.startUp, after.startUp, true, "<= 0.85");
    printRow("start-up peak MB", before.startUp, after.startUp, false, "");
    printRow("cold strip s", before.coldStrip, after.coldStrip, true, "");
    printRow("cold strip peak MB", before.coldStrip, after.coldStrip, false, "<= 150 MB");
    printRow("warm strip s", before.warmStrip, after.warmStrip, true, "<= 0.85");
    printRow("warm strip peak MB", before.warmStrip, after.warmStrip, false, "");
    std::printf("\n");
    measureOffscreenApplication(built, job, repetitions);
    return sameOutputs(reference, built, job) ? 0 : 1;
}
