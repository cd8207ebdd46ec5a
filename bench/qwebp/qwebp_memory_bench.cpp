// Plays 30-second clips through MLT, pass after pass, and reports the
// process's resident memory after each pass: an animated WebP and a still
// WebP through the engine's producer "qwebp", beside the same animation as
// H.264 through MLT's "avformat" producer. Each clip plays in a child
// process of its own, so that the figures do not mix.
//
// The animated WebP holds 750 pictures of 40 ms, one frame each at 25 fps,
// so one pass of 750 frames plays it through and the next rewinds it. The
// still WebP is decoded once and kept. Every frame asks for an rgba image at
// the clip's own size, as playback does.
//
// Usage: qwebp_memory_bench [passes]     (default: 4)
// Clips are made once with ffmpeg and kept in build/bench-media.

#include "benchprocess.h"
#include "mltstartup.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <framework/mlt.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int framesPerSecond = 25;
constexpr int seconds = 30;
constexpr int framesPerPass = framesPerSecond * seconds;
constexpr int width = 320;
constexpr int height = 180;

struct Clip
{
    const char *name;
    const char *service;
    QString path;
    bool restartsEachPass;  // a clip with an end is played again from 0
};

struct Pass
{
    long residentKiB = 0;
    double seconds = 0;
};

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long residentKiB()
{
    long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Made once, under a private name until it is complete.
QString makeClip(const QString &name, const QStringList &ffmpegArguments)
{
    const QString path = QDir(benchMediaFolder()).absoluteFilePath(name);
    return makeFile(path, ffmpegArguments) ? path : QString();
}

std::vector<Clip> makeClips()
{
    std::fprintf(stderr, "making the clips if missing ...\n");
    std::fflush(stderr);
    const QStringList source{"-f", "lavfi", "-i",
                             QString("testsrc2=s=%1x%2:r=%3:d=%4")
                                 .arg(width)
                                 .arg(height)
                                 .arg(framesPerSecond)
                                 .arg(seconds)};
    return {
        {"animated webp", "qwebp",
         makeClip("animation-30s.webp", source + QStringList{"-c:v", "libwebp_anim", "-loop", "0"}), false},
        {"still webp", "qwebp",
         makeClip("still.webp", source + QStringList{"-frames:v", "1", "-c:v", "libwebp"}), false},
        {"h264 (avformat)", "avformat",
         makeClip("animation-30s.mp4",
                  source + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
         true},
    };
}

bool playFrame(mlt_producer producer, int position)
{
    mlt_producer_seek(producer, position);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
    if (!frame)
        return false;
    mlt_image_format format = mlt_image_rgba;
    int w = width, h = height;
    uint8_t *image = nullptr;
    const bool ok = mlt_frame_get_image(frame, &image, &format, &w, &h, 0) == 0 && image;
    mlt_frame_close(frame);
    return ok;
}

// Runs in the child: one line "resident seconds" for each pass.
void playPasses(const Clip &clip, int passes, FILE *out)
{
    startMlt();
    mlt_profile profile = mlt_profile_init(nullptr);
    profile->width = width;
    profile->height = height;
    profile->frame_rate_num = framesPerSecond;
    profile->frame_rate_den = 1;
    mlt_producer producer = mlt_factory_producer(profile, clip.service, clip.path.toUtf8().constData());
    if (!producer)
        return;
    std::fprintf(out, "%ld 0\n", residentKiB());
    for (int pass = 0; pass < passes; ++pass) {
        const double start = now();
        const int first = clip.restartsEachPass ? 0 : pass * framesPerPass;
        for (int i = 0; i < framesPerPass; ++i)
            if (!playFrame(producer, first + i))
                return;
        std::fprintf(out, "%ld %f\n", residentKiB(), now() - start);
        std::fflush(out);
    }
    mlt_producer_close(producer);
    mlt_profile_close(profile);
}

// The first entry is the resident size once the producer is open.
std::vector<Pass> measure(const Clip &clip, int passes)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        FILE *out = fdopen(channel[1], "w");
        playPasses(clip, passes, out);
        std::fclose(out);
        _exit(0);
    }
    close(channel[1]);
    std::vector<Pass> result;
    FILE *in = fdopen(channel[0], "r");
    Pass pass;
    while (in && std::fscanf(in, "%ld %lf", &pass.residentKiB, &pass.seconds) == 2)
        result.push_back(pass);
    if (in)
        std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

void report(const Clip &clip, const std::vector<Pass> &passes, int asked)
{
    if (int(passes.size()) != asked + 1) {
        std::printf("%-16s  failed\n", clip.name);
        return;
    }
    std::printf("%-16s  %8ld", clip.name, passes[0].residentKiB);
    for (size_t i = 1; i < passes.size(); ++i)
        std::printf("  %8ld", passes[i].residentKiB);
    const long afterFirst = passes[1].residentKiB;
    const long afterLast = passes.back().residentKiB;
    std::printf("  %+9ld  %6.3f\n", (afterLast - afterFirst) / std::max(asked - 1, 1),
                double(afterLast) / double(afterFirst));
}

} // namespace

int main(int argc, char **argv)
{
    const int passes = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 4;
    const std::vector<Clip> clips = makeClips();
    for (const Clip &clip : clips)
        if (clip.path.isEmpty()) {
            std::fprintf(stderr, "could not make the %s clip with ffmpeg\n", clip.name);
            return 1;
        }

    std::printf("resident memory in KiB: once open, then after each pass of %d frames (%d s at %d fps)\n",
                framesPerPass, seconds, framesPerSecond);
    std::printf("%-16s  %8s", "clip", "open");
    for (int i = 1; i <= passes; ++i)
        std::printf("  %7s%d", "pass ", i);
    std::printf("  %9s  %6s\n", "per pass", "last/1");

    std::vector<std::vector<Pass>> results;
    for (const Clip &clip : clips) {
        results.push_back(measure(clip, passes));
        report(clip, results.back(), passes);
    }

    std::printf("\nseconds per pass (best):");
    for (size_t c = 0; c < clips.size(); ++c) {
        double best = 1e30;
        for (size_t i = 1; i < results[c].size(); ++i)
            best = std::min(best, results[c][i].seconds);
        std::printf("  %s %.2f", clips[c].name, results[c].size() > 1 ? best : 0.0);
    }
    std::printf("\n");
    return 0;
}
