// Runs the engine on WebP files beside a reference build of the engine, in
// one run, and prints the time and peak memory of each (medians, the two
// engines taking turns):
// - a 1280 x 720 still photo, a 30-second animation (750 pictures of 40 ms,
//   320 x 180) and a file of 10 kB that asks for 16000 x 16000 pixels, with
//   the strip and the audio levels;
// - a 2-second 512 x 512 animation and an animation of two 1500 x 1500
//   pictures, each with the strip alone and with the audio levels too: the
//   audio step takes a frame for every one of its 15000 positions;
// - crafted files whose sizes disagree: a still whose canvas says 100 x 100
//   around a 12000 x 12000 bitstream, and an animation with a 23170 x 23170
//   canvas and one 16 x 16 frame;
// - an 8192 x 8192 still photo as one clip of a project and on four clips.
// It fails when the two engines write different strip files, audio-level
// files or database rows (keys and image bytes) for any file but the
// oversized and crafted ones, and the animation of large pictures with the
// audio levels, which the reference does not finish.
#include "benchprocess.h"
#include "stoppedruns.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int stripWidth = 1920;  // 24 thumbnails
constexpr int projectStripWidth = 400;  // 5 thumbnails

struct Clip
{
    const char *name;
    QString path;
    int lastFrame;
    int width = stripWidth;
    bool audio = true;     // the audio levels are asked for as well as the strip
    bool compared = true;  // the outputs of both engines must be the same
};

QString mediaPath(const QString &name)
{
    return QDir(benchMediaFolder()).absoluteFilePath(name);
}

QString makeClip(const QString &name, const QStringList &ffmpegArguments)
{
    const QString path = mediaPath(name);
    return makeFile(path, ffmpegArguments) ? path : QString();
}

QString flatLossless(int width, int height)
{
    return makeClip(QString("flat-%1x%2.webp").arg(width).arg(height),
                    {"-f", "lavfi", "-i", QString("color=c=0x3366cc:s=%1x%2:r=1:d=1,format=bgra").arg(width).arg(height),
                     "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"});
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

QByteArray riffChunk(const char *tag, const QByteArray &payload)
{
    return QByteArray(tag, 4) + littleEndian(quint32(payload.size()), 4) + payload
           + QByteArray(payload.size() % 2, '\0');
}

QByteArray canvasChunk(int width, int height, bool animated)
{
    return riffChunk("VP8X", QByteArray(1, char(animated ? 0x12 : 0x10)) + QByteArray(3, '\0')
                                 + littleEndian(quint32(width - 1), 3) + littleEndian(quint32(height - 1), 3));
}

// The lossless bitstream chunk of a file that ffmpeg wrote: container
// header, then that chunk.
QByteArray bitstreamOf(const QString &path)
{
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return bytes.mid(12, 4) == "VP8L" ? bytes.mid(12) : QByteArray();
}

QString writeCrafted(const QString &name, const QByteArray &bitstream, const QByteArray &chunks)
{
    const QString path = mediaPath(name);
    QFile file(path);
    if (bitstream.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    const QByteArray bytes = "RIFF" + littleEndian(quint32(4 + chunks.size()), 4) + "WEBP" + chunks;
    return file.write(bytes) == bytes.size() ? path : QString();
}

QString stillAroundALargerBitstream()
{
    const QByteArray bitstream = bitstreamOf(flatLossless(12000, 12000));
    return writeCrafted("crafted-100x100-around-12000.webp", bitstream, canvasChunk(100, 100, false) + bitstream);
}

QString animationOnALargeCanvas()
{
    const QByteArray bitstream = bitstreamOf(flatLossless(16, 16));
    const QByteArray frame = riffChunk("ANMF", littleEndian(0, 6) + littleEndian(15, 3) + littleEndian(15, 3)
                                                   + littleEndian(100, 3) + QByteArray(1, '\0') + bitstream);
    return writeCrafted("crafted-canvas-23170.webp", bitstream,
                        canvasChunk(23170, 23170, true) + riffChunk("ANIM", QByteArray(6, '\0')) + frame);
}

// Clips in a row on a 1280 x 720 project, each its own producer of the
// file, as the editor writes a file placed several times.
QString projectOfClips(const QString &still, int clips)
{
    if (still.isEmpty())
        return QString();
    QString producers, entries;
    for (int i = 0; i < clips; ++i) {
        producers += QString("  <producer id=\"clip%1\" in=\"0\" out=\"24\">\n"
                             "    <property name=\"resource\">%2</property>\n"
                             "    <property name=\"mlt_service\">qwebp</property>\n"
                             "  </producer>\n")
                         .arg(i)
                         .arg(still.toHtmlEscaped());
        entries += QString("    <entry producer=\"clip%1\" in=\"0\" out=\"24\"/>\n").arg(i);
    }
    const QByteArray xml =
        QString("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mlt LC_NUMERIC=\"C\" version=\"7.12.0\">\n"
                "  <profile description=\"bench\" width=\"1280\" height=\"720\" progressive=\"1\" "
                "sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" "
                "frame_rate_num=\"25\" frame_rate_den=\"1\" colorspace=\"709\"/>\n%1"
                "  <playlist id=\"playlist0\">\n%2  </playlist>\n"
                "  <tractor id=\"tractor0\" in=\"0\" out=\"%3\">\n    <track producer=\"playlist0\"/>\n  </tractor>\n"
                "</mlt>\n")
            .arg(producers, entries)
            .arg(25 * clips - 1)
            .toUtf8();
    const QString path = mediaPath(QString("still-8192-on-%1-clips.mlt").arg(clips));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml) != xml.size())
        return QString();
    return path;
}

std::vector<Clip> makeClips()
{
    std::fprintf(stderr, "making the clips if missing ...\n");
    const QString small = makeClip("animation-2s-512.webp", {"-f", "lavfi", "-i", "testsrc2=s=512x512:r=25:d=2",
                                                             "-c:v", "libwebp_anim", "-loop", "0"});
    const QString large = makeClip("animation-2-pictures-1500.webp",
                                   {"-f", "lavfi", "-i", "testsrc2=s=1500x1500:r=10:d=0.2", "-c:v",
                                    "libwebp_anim", "-loop", "0"});
    const QString still8192 = makeClip("photo-8192x8192.webp", {"-f", "lavfi", "-i", "testsrc2=s=8192x8192:r=1:d=1",
                                                                "-frames:v", "1", "-c:v", "libwebp"});
    return {
        {"still 1280x720",
         makeClip("photo-1280x720.webp", {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=1:d=1", "-frames:v", "1",
                                          "-c:v", "libwebp"}),
         749},
        // The animation of qwebp_memory_bench.
        {"animation 30 s",
         makeClip("animation-30s.webp", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=30", "-c:v",
                                         "libwebp_anim", "-loop", "0"}),
         749},
        {"16000x16000 file",
         makeClip("flat-16000x16000.webp", {"-f", "lavfi", "-i", "color=c=0x3366cc:s=16000x16000:r=1:d=1",
                                            "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"}),
         749, stripWidth, true, false},
        {"animation 2 s 512, strip", small, 749, stripWidth, false},
        {"animation 2 s 512, audio", small, 749},
        {"2 pictures 1500, strip", large, 749, stripWidth, false},
        {"2 pictures 1500, audio", large, 749, stripWidth, true, false},
        {"canvas 100 around 12000", stillAroundALargerBitstream(), 749, stripWidth, false, false},
        {"canvas 23170, frame 16", animationOnALargeCanvas(), 749, stripWidth, false, false},
        {"still 8192 on 1 clip", projectOfClips(still8192, 1), 24, projectStripWidth},
        {"still 8192 on 4 clips", projectOfClips(still8192, 4), 99, projectStripWidth},
    };
}

// The engine's seven arguments for the clip.
QStringList jobArguments(const Clip &clip)
{
    return QStringList{"", clip.path, "0", QString::number(clip.lastFrame),
                       QString::number(clip.width), "1", clip.audio ? "1" : "0"};
}

} // namespace

int main(int argc, char **argv)
{
    const std::optional<StoppedRunsSettings> settings = readStoppedRunsSettings(argc, argv);
    if (!settings)
        return 2;
    const std::vector<Clip> clips = makeClips();
    for (const Clip &clip : clips)
        if (clip.path.isEmpty()) {
            std::fprintf(stderr, "ffmpeg could not make the %s clip\n", clip.name);
            return 1;
        }

    std::vector<QStringList> jobs;
    std::vector<ComparedJob> shown;
    for (const Clip &clip : clips) {
        jobs.push_back(jobArguments(clip));
        shown.push_back({clip.name, clip.compared});
    }
    const EngineComparison runs =
        measureInTurns(settings->reference, settings->built, jobs, settings->repetitions, settings->timeLimit);

    std::printf("\nWebP files with the strip (%d pixels, %d for projects) and the audio levels where named, "
                "medians of %d, runs stopped after %d s\n",
                stripWidth, projectStripWidth, settings->repetitions, settings->timeLimit);
    return reportComparison(*settings, shown, 34, runs) ? 0 : 1;
}
