/*
 * Makes test media once and caches it in the fixture folder, either by running ffmpeg or by
 * joining existing files. Each cached file name carries a tag hashed from its recipe (the ffmpeg
 * arguments, or the joined bytes). An existing file with that name is returned without being made
 * again. New files are written under a per-process name and renamed into place, so readers see
 * either nothing or the whole file. Failure gives an empty path, which callers pass on.
 */
#include "mediafixtures.h"

#include "engineprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

QString fixtureFolder()
{
    // Created on every call, so callers may write into the folder at once.
    QDir().mkpath(QStringLiteral(TAVERO_FIXTURE_FOLDER));
    return QStringLiteral(TAVERO_FIXTURE_FOLDER);
}

namespace {

// The fixture's path: its name tagged with what it is made of.
QString fixturePath(const QString &fileName, const QByteArray &recipe)
{
    // The first ten hex digits of the SHA-1 of the recipe.
    const QString tag = QCryptographicHash::hash(recipe, QCryptographicHash::Sha1).toHex().left(10);
    const QFileInfo name(fileName);
    // completeBaseName keeps everything before the last dot: "frame-numbers-25.mp4" becomes
    // "frame-numbers-25-<tag>.mp4".
    return QDir(fixtureFolder()).filePath(name.completeBaseName() + '-' + tag + '.' + name.suffix());
}

} // namespace

QString makeMedia(const QString &fileName, const QStringList &ffmpegArguments)
{
    // Joining the arguments with newlines makes any change to an argument give another tag and
    // another file.
    const QString path = fixturePath(fileName, ffmpegArguments.join('\n').toUtf8());
    if (QFileInfo::exists(path))
        return path;

    // Made under a private name first, so that test programs running side
    // by side never see half a file.
    const QString partial = path + ".part" + QString::number(::getpid()) + '.' + QFileInfo(fileName).suffix();
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    arguments << ffmpegArguments << partial;
    EngineRunOptions options;
    options.timeoutSeconds = 600;
    const EngineRunResult result = runProgram(QStringLiteral("/usr/bin/ffmpeg"), arguments, options);
    // A crash, a time-out or a non-zero status all count as failure, and the partial output is
    // deleted.
    if (!result.exited() || result.exitStatus != 0) {
        QFile::remove(partial);
        return QString();
    }
    ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData());
    return path;
}

QString joinedMedia(const QString &fileName, const QStringList &parts)
{
    QByteArray bytes;
    for (const QString &part : parts) {
        QFile file(part);
        // An empty part is what a failed makeMedia returns, so the failure passes through here.
        if (part.isEmpty() || !file.open(QIODevice::ReadOnly))
            return QString();
        bytes += file.readAll();
    }
    // The tag hashes the joined bytes, so the same parts always map to the same file.
    const QString path = fixturePath(fileName, bytes);
    if (QFileInfo::exists(path))
        return path;
    QFile out(path + ".part" + QString::number(::getpid()));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        out.remove();
        return QString();
    }
    out.close();
    ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData());
    return path;
}

QString sizeChangingRawStream(const QString &name, const QString &pixelFormat, const QStringList &sizes)
{
    QStringList segments;
    for (const QString &size : sizes)
        segments << makeMedia(QStringLiteral("segment-%1-%2.h264").arg(size, pixelFormat),
                              {"-f", "lavfi", "-i",
                               QStringLiteral("testsrc2=s=320x240:r=25:d=0.4,scale=%1,setsar=1").arg(size),
                               "-pix_fmt", pixelFormat, "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0",
                               "-f", "h264"});
    return joinedMedia(QStringLiteral("raw-%1.h264").arg(name), segments);
}

QString testPatternClip(int width, int height, int fps, double seconds)
{
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    // The file name leaves out the duration, but the recipe tag still keeps clips of different
    // lengths apart.
    return makeMedia(QStringLiteral("pattern-%1-%2.mp4").arg(size).arg(fps),
                     {"-f", "lavfi", "-i",
                      QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(seconds),
                      "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-shortest"});
}

QString flatWebp(int width, int height, int pictures)
{
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    if (pictures <= 1)
        return makeMedia(QStringLiteral("flat-%1.webp").arg(size),
                         {"-f", "lavfi", "-i", QStringLiteral("color=c=0x3366cc:s=%1:r=1:d=1,format=bgra").arg(size),
                          "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"});
    // At 10 frames per second a duration of pictures / 10 seconds gives exactly that many
    // pictures: 5 gives d=0.5 and 5 frames. The fade lasts all of them.
    return makeMedia(QStringLiteral("flat-%1-%2-pictures.webp").arg(size).arg(pictures),
                     {"-f", "lavfi", "-i",
                      QStringLiteral("color=c=0x3366cc:s=%1:r=10:d=%2,fade=in:0:%3,format=bgra")
                          .arg(size)
                          .arg(pictures / 10.0)
                          .arg(pictures),
                      "-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0"});
}
