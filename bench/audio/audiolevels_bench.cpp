// Times the engine's audio-level step on long clips beside the ffmpeg tool
// decoding the same audio alone and computing per-frame levels of it, and
// reports the engine's peak memory for each clip length.
//
// The engine also runs once more without the audio step: what it takes to
// open the clip (in MP4 the demuxer's index grows with the length) is then
// told apart from what the step itself adds.
//
// Usage: audiolevels_bench [minutes ...]     (default: 10 40)
// Clips are made once with ffmpeg and kept in build/bench-media, as MP4 and
// as the same streams in Matroska.

#include "benchprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int framesPerSecond = 25;
constexpr int samplesPerFrame = 48000 / framesPerSecond;
constexpr int repetitions = 3;

// Best time of a few runs; the peak memory of all of them.
template <typename Run>
Measurement best(Run run)
{
    Measurement result;
    result.seconds = 1e30;
    result.ok = true;
    for (int i = 0; i < repetitions; ++i) {
        const Measurement m = run();
        result.ok = result.ok && m.ok;
        result.seconds = std::min(result.seconds, m.seconds);
        result.peakKiB = std::max(result.peakKiB, m.peakKiB);
    }
    return result;
}

// The same clip as MP4 and as Matroska; empty texts when ffmpeg failed.
QStringList makeClips(int minutes)
{
    const QString folder = benchMediaFolder();
    const QString base = QDir(folder).absoluteFilePath(QString("tone-%1min").arg(minutes));
    const QString duration = QString::number(minutes * 60);
    std::fprintf(stderr, "making the %d minute clips if missing ...\n", minutes);
    const bool mp4 = makeFile(
        base + ".mp4",
        {"-f", "lavfi", "-i", "color=c=gray:size=160x90:rate=25:duration=" + duration,
         "-f", "lavfi", "-i",
         "aevalsrc=0.8*sin(2*PI*440*t)*abs(sin(t))|0.4*sin(2*PI*660*t):s=48000:d=" + duration,
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-shortest"});
    const bool mkv = mp4 && makeFile(base + ".mkv", {"-i", base + ".mp4", "-c", "copy"});
    if (!mkv)
        return {};
    return {base + ".mp4", base + ".mkv"};
}

Measurement engineRun(const QString &clip, bool audioStep)
{
    return best([&] {
        QTemporaryDir home;  // an empty cache, so every run reads the levels
        Measurement m = runOnce({binFolder() + "/tavero-preview", "", clip, "0", "0", "0", "0",
                                 audioStep ? "1" : "0"},
                                home.path().toLocal8Bit());
        const QStringList images = QDir(home.path() + "/Tavero/Cache/preview").entryList({"*.png"});
        m.ok = m.ok && images.size() == (audioStep ? 1 : 0);
        return m;
    });
}

Measurement ffmpegDecode(const QString &clip)
{
    return best([&] {
        return runOnce({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-map", "0:a",
                        "-f", "null", "-"});
    });
}

Measurement ffmpegLevels(const QString &clip)
{
    const QString filter = QString("asetnsamples=n=%1:p=0,"
                                   "astats=metadata=1:reset=1:measure_overall=none:"
                                   "measure_perchannel=Peak_level+RMS_level")
                               .arg(samplesPerFrame);
    return best([&] {
        return runOnce({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-map", "0:a",
                        "-af", filter, "-f", "null", "-"});
    });
}

double mib(long kib) { return double(kib) / 1024.0; }

struct ClipResult
{
    QString label;
    int frames;
    Measurement engine, openOnly, decode, levels;
};

void printTimes(const std::vector<ClipResult> &results)
{
    std::printf("\n%-12s %7s | %9s %9s | %9s %9s | %13s %13s\n", "clip", "frames", "engine",
                "open only", "ffmpeg", "ffmpeg", "engine/ffmpeg", "engine/ffmpeg");
    std::printf("%-12s %7s | %9s %9s | %9s %9s | %13s %13s\n", "", "", "s", "s", "decode s",
                "levels s", "decode", "levels");
    for (const ClipResult &r : results)
        std::printf("%-12s %7d | %9.2f %9.2f | %9.2f %9.2f | %13.2f %13.2f\n", qPrintable(r.label),
                    r.frames, r.engine.seconds, r.openOnly.seconds, r.decode.seconds,
                    r.levels.seconds, r.engine.seconds / r.decode.seconds,
                    r.engine.seconds / r.levels.seconds);
}

void printMemory(const std::vector<ClipResult> &results)
{
    std::printf("\n%-12s | %11s %11s %11s | %11s %11s\n", "clip", "engine", "open only",
                "audio step", "ffmpeg", "ffmpeg");
    std::printf("%-12s | %11s %11s %11s | %11s %11s\n", "", "peak MB", "peak MB", "adds MB",
                "decode MB", "levels MB");
    for (const ClipResult &r : results)
        std::printf("%-12s | %11.1f %11.1f %+11.1f | %11.1f %11.1f\n", qPrintable(r.label),
                    mib(r.engine.peakKiB), mib(r.openOnly.peakKiB),
                    mib(r.engine.peakKiB - r.openOnly.peakKiB), mib(r.decode.peakKiB),
                    mib(r.levels.peakKiB));
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i)
        lengths.push_back(std::atoi(argv[i]));
    if (lengths.empty())
        lengths = {10, 40};

    std::vector<ClipResult> results;
    bool ok = true;
    for (int minutes : lengths) {
        const QStringList clips = makeClips(minutes);
        if (clips.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the %d minute clips\n", minutes);
            return 1;
        }
        for (const QString &clip : clips) {
            std::fprintf(stderr, "measuring %s ...\n", qPrintable(QFileInfo(clip).fileName()));
            ClipResult r{QString("%1 %2 min").arg(QFileInfo(clip).suffix()).arg(minutes),
                         minutes * 60 * framesPerSecond, engineRun(clip, true),
                         engineRun(clip, false), ffmpegDecode(clip), ffmpegLevels(clip)};
            ok = ok && r.engine.ok && r.openOnly.ok && r.decode.ok && r.levels.ok;
            results.push_back(r);
        }
    }
    printTimes(results);
    printMemory(results);
    if (!ok)
        std::fprintf(stderr, "a run failed; its numbers are not valid\n");
    return ok ? 0 : 1;
}
