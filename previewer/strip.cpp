#include "strip.h"

#include "cache/cachekeys.h"
#include "console.h"
#include "imagefile.h"
#include "profiles.h"
#include "cache/thumbnails.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

// Whole thumbnails that fit the strip; none when no thumbnail size is known.
int thumbnailCount(int stripWidth, int thumbnailWidth)
{
    return thumbnailWidth < 1 ? 0 : stripWidth / thumbnailWidth;
}

// Frames between two thumbnails. Positions are 32-bit frame numbers, so
// only the low 32 bits of the step count.
int thumbnailStep(qint64 firstFrame, qint64 lastFrame, int count)
{
    const qint64 span = qint64(quint64(lastFrame) - quint64(firstFrame));
    return int(quint32(quint64(span / count)));
}

int advance(int position, int step)
{
    return int(quint32(position) + quint32(step));
}

QImage transparentStrip(int width)
{
    QImage strip(width, thumbnailHeight, QImage::Format_ARGB32);
    if (strip.isNull() && width > 0)
        std::fprintf(stderr, "tavero-preview: a strip %d pixels wide is too large to make\n", width);
    strip.fill(0);
    return strip;
}

// The key names a file in the preview folder and nowhere else.
bool namesFileInFolder(const QString &key)
{
    return !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'));
}

// False when a strip that was asked for is not there: too large to make,
// or not saved. A width of 0 or less asks for no file.
bool saveStrip(const QImage &strip, int width, const QString &key, const QString &cacheFolder)
{
    if (strip.isNull())
        return width <= 0;
    if (!namesFileInFolder(key)) {
        std::fprintf(stderr, "tavero-preview: strip not saved, its key \"%s\" holds a folder separator\n",
                     key.toLocal8Bit().constData());
        return true;
    }
    const QString path = cacheFolder + QStringLiteral("/preview/") + key + QStringLiteral(".png");
    QString reason;
    if (savePngFile(strip, path, &reason))
        return true;
    std::fprintf(stderr, "tavero-preview: cannot save the strip \"%s\": %s\n",
                 QDir::toNativeSeparators(path).toLocal8Bit().constData(),
                 reason.toLocal8Bit().constData());
    return false;
}

void announceStrip()
{
    std::fputs("flash\n", stdout);
    std::fflush(stdout);
}

} // namespace

StripOutcome makeStrip(const JobArguments &job, const ThumbnailSource &source,
                       const QString &cacheFolder)
{
    const QString key = stripKey(source.producer, int(job.firstFrame), int(job.lastFrame));
    const int width = source.width;
    QImage strip = transparentStrip(job.stripWidth);
    // No thumbnail is rendered for a strip that cannot be painted.
    const int count = strip.isNull() ? 0 : thumbnailCount(job.stripWidth, width);

    QPainter painter;
    if (count > 0)
        painter.begin(&strip);

    QImage lastThumbnail;
    int position = int(job.firstFrame);
    const int step = count > 0 ? thumbnailStep(job.firstFrame, job.lastFrame, count) : 0;
    for (int i = 0; i < count; ++i) {
        if (quitKeyPressed())
            return StripOutcome::QuitRequested;
        lastThumbnail = cachedThumbnail(source.producer, position, width, thumbnailHeight);
        if (painter.isActive())
            painter.drawImage(i * width, 0, lastThumbnail);
        position = advance(position, step);
    }
    if (painter.isActive()) {
        // Covers the part of the strip that no whole thumbnail fills.
        painter.drawImage(job.stripWidth - width, 0, lastThumbnail);
        painter.end();
    }

    const bool saved = saveStrip(strip, job.stripWidth, key, cacheFolder);
    announceStrip();
    return saved ? StripOutcome::Finished : StripOutcome::NotWritten;
}
