#include "mediafixtures.h"

#include "engineprocess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

QString fixtureFolder()
{
    QDir().mkpath(QStringLiteral(TAVERO_FIXTURE_FOLDER));
    return QStringLiteral(TAVERO_FIXTURE_FOLDER);
}

QString makeMedia(const QString &fileName, const QStringList &ffmpegArguments)
{
    const QByteArray recipe = ffmpegArguments.join('\n').toUtf8();
    const QString tag = QCryptographicHash::hash(recipe, QCryptographicHash::Sha1).toHex().left(10);
    const QFileInfo name(fileName);
    const QString path = QDir(fixtureFolder()).filePath(name.completeBaseName() + '-' + tag + '.'
                                                        + name.suffix());
    if (QFileInfo::exists(path))
        return path;

    // Made under a private name first, so that test programs running side
    // by side never see half a file.
    const QString partial = path + ".part" + QString::number(::getpid()) + '.' + name.suffix();
    QStringList arguments{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    arguments << ffmpegArguments << partial;
    EngineRunOptions options;
    options.timeoutSeconds = 600;
    const EngineRunResult result = runProgram(QStringLiteral("/usr/bin/ffmpeg"), arguments, options);
    if (!result.exited() || result.exitStatus != 0) {
        QFile::remove(partial);
        return QString();
    }
    ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData());
    return path;
}

QString testPatternClip(int width, int height, int fps, double seconds)
{
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    return makeMedia(QStringLiteral("pattern-%1-%2.mp4").arg(size).arg(fps),
                     {"-f", "lavfi", "-i",
                      QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(seconds),
                      "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-shortest"});
}
