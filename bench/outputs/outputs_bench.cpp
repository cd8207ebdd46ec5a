// Runs the engine beside a reference build of it (for instance one of the
// commit before a change) over a varied set of inputs, and checks that both
// write the same strip and audio-level files, the same database rows (keys
// and image bytes), the same standard output after the banner and the same
// exit status, on an empty cache and again on the cache that run left. It
// prints the time of each cold run side by side.
//
// Usage: outputs_bench <reference engine> [repetitions]
// The inputs are made once with ffmpeg and kept in build/bench-media.
// bench/startup/build_reference.sh builds a reference engine of any commit.

#include "benchprocess.h"
#include "engineoutputs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Input
{
    const char *name;
    QStringList ffmpegArguments;  // empty for a project written here
};

// Builds an ffmpeg lavfi test-pattern source. For example, ("1920x1080", "25", 8) gives
// "testsrc2=size=1920x1080:rate=25:duration=8". The two-string arg fills %1 and %2 in one pass,
// and the second arg fills %3.
QString colourTestPattern(const char *size, const char *rate, int seconds)
{
    return QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size, rate).arg(seconds);
}

// Builds a 330 Hz sine source at 48 kHz forced to a channel layout. For example, tone(5, "5.1")
// ends in "duration=5,aformat=channel_layouts=5.1".
QString tone(int seconds, const char *layout = "mono")
{
    return QStringLiteral("sine=frequency=330:sample_rate=48000:duration=%1,aformat=channel_layouts=%2")
        .arg(seconds)
        .arg(layout);
}

// The list is built once, on the first call, so both loops in makeInputs walk the same entries in
// the same order.
const std::vector<Input> &mediaInputs()
{
    // The set covers an NTSC rate of 30000/1001, a 64/45 sample aspect, interlaced MPEG-2,
    // portrait video, audio only, stills and animations. With -shortest, each file stops at its
    // shorter stream.
    static const std::vector<Input> inputs{
        {"hd-h264-aac.mp4",
         {"-f", "lavfi", "-i", colourTestPattern("1920x1080", "25", 8), "-f", "lavfi", "-i", tone(8), "-c:v",
          "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}},
        {"sd-ntsc-mpeg4-mp3.avi",
         {"-f", "lavfi", "-i", colourTestPattern("640x480", "30000/1001", 6), "-f", "lavfi", "-i",
          tone(6, "stereo"), "-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-shortest"}},
        {"pal-anamorphic.mkv",
         {"-f", "lavfi", "-i", colourTestPattern("720x576", "25", 5), "-f", "lavfi", "-i", tone(5),
          "-vf", "setsar=64/45", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
          "pcm_s16le", "-shortest"}},
        {"interlaced-mpeg2.ts",
         {"-f", "lavfi", "-i", colourTestPattern("1920x1080", "25", 4), "-f", "lavfi", "-i", tone(4),
          "-vf", "tinterlace=interleave_top,setfield=tff", "-flags", "+ilme+ildct", "-c:v", "mpeg2video",
          "-b:v", "8M", "-c:a", "mp2", "-shortest"}},
        {"portrait-phone.mp4",
         {"-f", "lavfi", "-i", colourTestPattern("1080x1920", "30", 4), "-f", "lavfi", "-i", tone(4),
          "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}},
        {"voice-mono.wav", {"-f", "lavfi", "-i", tone(5), "-c:a", "pcm_s16le"}},
        {"surround-5.1.m4a", {"-f", "lavfi", "-i", tone(5, "5.1"), "-c:a", "aac"}},
        {"still-1280x720.png", {"-f", "lavfi", "-i", colourTestPattern("1280x720", "1", 1), "-frames:v", "1"}},
        {"photo-1600x1200.jpg",
         {"-f", "lavfi", "-i", colourTestPattern("1600x1200", "1", 1), "-frames:v", "1", "-q:v", "3"}},
        {"animation.gif", {"-f", "lavfi", "-i", colourTestPattern("320x240", "10", 2)}},
        {"still.webp",
         {"-f", "lavfi", "-i", colourTestPattern("640x360", "1", 1), "-frames:v", "1", "-c:v", "libwebp"}},
        {"animation.webp",
         {"-f", "lavfi", "-i", colourTestPattern("320x180", "10", 2), "-c:v", "libwebp_anim", "-loop", "0"}},
    };
    return inputs;
}

// A length of 200 gives out="199". The filters are placed inside the producer element, so they
// apply to that clip alone.
QString clipElement(const QString &id, const QString &resource, int length, const QString &filters)
{
    return QStringLiteral("<producer id=\"%1\" in=\"0\" out=\"%2\"><property name=\"resource\">%3</property>"
                          "<property name=\"length\">%4</property>%5</producer>")
        .arg(id)
        .arg(length - 1)
        .arg(resource.toHtmlEscaped())
        .arg(length)
        .arg(filters);
}

// A project as the editor writes one: two clips in a playlist, the first
// turned and overlaid, with the editor's keys.
QString projectText(const QString &folder)
{
    // The logo is named without the "outputs-" prefix, so it resolves only through the links
    // makeInputs creates.
    const QString overlay =
        QStringLiteral("<filter><property name=\"mlt_service\">watermark_affine</property>"
                       "<property name=\"resource\">%1</property>"
                       "<property name=\"affine.rect\">60% 10% 30% 30% 100%</property></filter>")
            .arg((folder + "/still-1280x720.png").toHtmlEscaped());
    const QString turn = "<filter><property name=\"mlt_service\">transpose</property>"
                         "<property name=\"dir\">1</property></filter>";
    // Each playlist entry covers frames 0 to 99, so the tractor's out of 199 spans both entries.
    // It is shorter than the producers' own lengths of 200 and 180.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">"
               "<profile width=\"1280\" height=\"720\" progressive=\"1\" sample_aspect_num=\"1\" "
               "sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" "
               "frame_rate_num=\"25\" frame_rate_den=\"1\" colorspace=\"709\"/>%1%2"
               "<playlist id=\"playlist0\"><entry producer=\"clip0\" in=\"0\" out=\"99\"/>"
               "<entry producer=\"clip1\" in=\"0\" out=\"99\"/></playlist>"
               "<tractor id=\"tractor0\" in=\"0\" out=\"199\"><property name=\"tavero\">1</property>"
               "<property name=\"tavero:hash\">bench-project</property>"
               "<property name=\"tavero:thumbailHash\">bench-project-strip</property>"
               "<track producer=\"playlist0\"/></tractor></mlt>\n")
        .arg(clipElement("clip0", folder + "/hd-h264-aac.mp4", 200, turn + overlay),
             clipElement("clip1", folder + "/sd-ntsc-mpeg4-mp3.avi", 180, QString()));
}

// Returns the paths of every media file, then the project last. Any failure returns an empty list,
// which main treats as fatal.
QStringList makeInputs()
{
    QStringList paths;
    const QString folder = benchMediaFolder();
    for (const Input &input : mediaInputs()) {
        const QString path = folder + "/outputs-" + input.name;
        std::fprintf(stderr, "making %s if missing ...\n", input.name);
        if (!makeFile(path, input.ffmpegArguments)) {
            std::fprintf(stderr, "ffmpeg could not make %s\n", input.name);
            return {};
        }
        paths << path;
    }
    // The project names the inputs by the names above.
    for (const Input &input : mediaInputs())
        QFile::link(folder + "/outputs-" + input.name, folder + "/" + input.name);
    const QString project = folder + "/outputs-project.mlt";
    QFile file(project);
    // The project is rewritten on every run. Only a negative write result counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(projectText(folder).toUtf8()) < 0)
        return {};
    paths << project;
    return paths;
}

struct Job
{
    QString resource;
    QString profile;

    // For example, ".../outputs-voice-mono.wav" with the profile atsc_1080p_25 is shown as
    // "voice-mono.wav @atsc_1080p_25".
    QString label() const
    {
        return QFileInfo(resource).fileName().remove("outputs-") + (profile.isEmpty() ? "" : " @" + profile);
    }
};

// What one run showed: status, standard output after the banner, and what
// the cache held afterwards.
struct RunResult
{
    // Stays -1 when the engine does not exit normally, so a crash is told apart from any exit
    // code.
    int status = -1;
    QByteArray lines;
    EngineOutputs outputs;
    double seconds = 0;
};

// Skips three lines by moving past each newline. "a\nb\nc\nrest" gives positions 2, 4 and 6, then
// "rest". A missing newline makes indexOf return -1, so the position becomes 0 and the result is
// empty. Output of fewer than three full lines therefore compares as empty.
QByteArray afterBanner(const QByteArray &out)
{
    int at = 0;
    for (int line = 0; line < 3 && at >= 0; ++line)
        at = out.indexOf('\n', at) + 1;
    return at > 0 ? out.mid(at) : QByteArray();
}

// Pointing XDG_DATA_HOME at dataHome keeps each engine's cache in its own folder. Standard input
// is null and standard error is thrown away. The run waits with no time limit, and the timer
// includes process start-up.
RunResult runJob(const QString &engine, const Job &job, const QString &dataHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dataHome);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    // The engine's arguments in order: the profile (empty for none), the resource, frames 0 to
    // 150, a strip 1920 wide, then "1" and "1", which the printed header describes as including
    // the audio levels.
    process.start(engine, {job.profile, job.resource, "0", "150", "1920", "1", "1"});
    process.waitForFinished(-1);
    RunResult result;
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = afterBanner(process.readAllStandardOutput());
    result.outputs = engineOutputs(dataHome);
    return result;
}

// Differences between the runs of the two engines, named; none when equal.
QStringList compare(const RunResult &reference, const RunResult &built)
{
    QStringList what;
    if (reference.status != built.status)
        what << QStringLiteral("status %1 against %2").arg(reference.status).arg(built.status);
    if (reference.lines != built.lines)
        what << "standard output";
    // Files and rows are named by whatever differences() reports for each side, so one missing on
    // either side shows up here.
    for (const QString &name : differences(reference.outputs.files, built.outputs.files))
        what << "file " + name;
    for (const QString &key : differences(reference.outputs.rows, built.outputs.rows))
        what << "row " + key;
    return what;
}

// Holds one cold time per round for each engine. Differences pile up over all rounds. The file and
// row counts are overwritten each round with those of this build's warm run.
struct JobFigures
{
    std::vector<double> reference, built;
    QStringList differences;
    int files = 0, rows = 0;
};

// A cold run and a warm run of each engine, each engine in a data location
// of its own.
void measureRound(const QString &referenceEngine, const QString &builtEngine, const Job &job,
                  bool referenceFirst, JobFigures &figures)
{
    // Fresh folders each round make pass 0 a cold run, while pass 1 reuses the cache pass 0 left.
    // The folders are removed when the round returns.
    QTemporaryDir referenceHome, builtHome;
    RunResult reference[2], built[2];
    for (int pass = 0; pass < 2; ++pass) {
        // Which engine runs first depends on the caller, so neither engine always runs on a warmer
        // machine or disk cache.
        if (referenceFirst) {
            reference[pass] = runJob(referenceEngine, job, referenceHome.path());
            built[pass] = runJob(builtEngine, job, builtHome.path());
        } else {
            built[pass] = runJob(builtEngine, job, builtHome.path());
            reference[pass] = runJob(referenceEngine, job, referenceHome.path());
        }
        for (const QString &difference : compare(reference[pass], built[pass]))
            figures.differences << (pass == 0 ? "cold: " : "warm: ") + difference;
    }
    // Only the cold runs are timed for the report. The warm runs serve the comparison alone.
    figures.reference.push_back(reference[0].seconds);
    figures.built.push_back(built[0].seconds);
    figures.files = built[1].outputs.files.size();
    figures.rows = built[1].outputs.rows.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <reference engine> [repetitions]\n", argv[0]);
        return 2;
    }
    const QString reference = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString built = binFolder() + "/tavero-preview";
    // A non-numeric count makes atoi return 0, which the check below rejects.
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 1;
    if (!QFileInfo(reference).isExecutable() || repetitions < 1) {
        std::fprintf(stderr, "no engine at %s, or no repetitions\n", argv[1]);
        return 2;
    }
    const QStringList inputs = makeInputs();
    if (inputs.isEmpty())
        return 1;

    // Every input runs twice, once with no profile and once with atsc_1080p_25. The twelve media
    // files plus the project give 26 jobs.
    std::vector<Job> jobs;
    for (const QString &input : inputs) {
        jobs.push_back({input, QString()});
        jobs.push_back({input, "atsc_1080p_25"});
    }

    std::printf("reference: %s\nthis build: %s\n", qPrintable(reference), qPrintable(built));
    std::printf("strip 1920 wide over frames 0 to 150 with audio levels, cold then warm cache; "
                "cold times, medians of %d\n\n",
                repetitions);
    std::printf("%-40s %6s %5s %10s %10s %7s   %s\n", "input", "files", "rows", "reference", "this build",
                "ratio", "outputs");
    bool allSame = true;
    for (const Job &job : jobs) {
        std::fprintf(stderr, "%s ...\n", qPrintable(job.label()));
        JobFigures figures;
        for (int r = 0; r < repetitions; ++r)
            measureRound(reference, built, job, r % 2 == 0, figures);
        // A ratio above 1 means this build took longer than the reference on the median cold run.
        const double before = median(figures.reference);
        const double after = median(figures.built);
        // The same difference found in several rounds is listed only once.
        figures.differences.removeDuplicates();
        std::printf("%-40s %6d %5d %9.2fs %9.2fs %7.2f   %s\n", qPrintable(job.label()), figures.files,
                    figures.rows, before, after, after / before,
                    figures.differences.isEmpty() ? "same" : "DIFFER");
        for (const QString &difference : figures.differences)
            std::printf("    %s\n", qPrintable(difference));
        // Only differing outputs decide the exit status. Timings never fail the run.
        allSame = allSame && figures.differences.isEmpty();
    }
    std::printf("\n%s\n", allSame ? "every output is the same, byte for byte"
                                   : "some outputs DIFFER (listed above)");
    return allSame ? 0 : 1;
}
