/*
 * Builds cache keys from a producer's properties and the clock times of frames, so that the same
 * frames of the same media always map to the same row or file name. When the producer carries its
 * own hash property, that hash is used as it stands, followed by the times. Otherwise service,
 * resource and times are joined and hashed with SHA-1 into 40 hex digits, which also keeps the key
 * free of path separators.
 */
#include "cachekeys.h"

#include <QCryptographicHash>

namespace {

QString textOf(Mlt::Producer &producer, const char *name)
{
    // An invalid producer gives an empty text instead of being read.
    return producer.is_valid() ? QString::fromUtf8(producer.get(name)) : QString();
}

bool hasProperty(Mlt::Producer &producer, const char *name)
{
    return producer.is_valid() && producer.property_exists(name);
}

QString hashed(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

} // namespace

QString frameTimeText(Mlt::Producer &producer, int position)
{
    if (!producer.is_valid())
        return QString();
    QString clock = QString::fromUtf8(producer.frames_to_time(position, mlt_time_clock));
    // The clock text follows the numeric locale of the moment (or of the
    // project); keys must not, so any decimal separator becomes a point.
    for (QChar &c : clock) {
        // Any character other than a digit, colon or minus becomes a point, so a comma-separated
        // fraction such as "01,200" reads "01.200".
        if (!c.isDigit() && c != QLatin1Char(':') && c != QLatin1Char('-'))
            c = QLatin1Char('.');
    }
    // Dropping the final character shortens the fraction by one digit.
    clock.chop(1);
    return clock;
}

QString thumbnailKey(Mlt::Producer &producer, int position)
{
    const QString time = frameTimeText(producer, position);
    const QString hash = textOf(producer, "tavero:hash");
    // With a hash the key stays readable as hash and time; without one, the hash of service,
    // resource and time stands in.
    if (!hash.isEmpty())
        return QStringLiteral("%1 %2").arg(hash).arg(time);
    return hashed(QStringLiteral("%1 %2 %3")
                      .arg(textOf(producer, "mlt_service"))
                      .arg(textOf(producer, "resource"))
                      .arg(time));
}

QString stripKey(Mlt::Producer &producer, int first, int last)
{
    const QString firstTime = frameTimeText(producer, first);
    const QString lastTime = frameTimeText(producer, last);
    // This reads a different property from thumbnailKey. Without it, the key is the hash of
    // service, resource and both times.
    const QString hash = textOf(producer, "tavero:thumbailHash");
    if (!hash.isEmpty())
        return QStringLiteral("%1 %2 %3").arg(hash).arg(firstTime).arg(lastTime);
    return hashed(QStringLiteral("%1 %2 %3 %4")
                      .arg(textOf(producer, "mlt_service"))
                      .arg(textOf(producer, "resource"))
                      .arg(firstTime)
                      .arg(lastTime));
}

QString audioLevelsKey(Mlt::Producer &producer)
{
    // The presence of tavero:hash, not whether its text is empty, chooses the readable form.
    QString key = hasProperty(producer, "tavero:hash")
                      ? QStringLiteral("%1 audiolevels").arg(textOf(producer, "tavero:hash"))
                      : hashed(QStringLiteral("%1 audiolevels").arg(textOf(producer, "resource")));
    // The audio index joins the key only when both indexes are set and differ, so the default
    // stream keeps the plain key. For example, index 2 against default 1 appends " 2".
    if (hasProperty(producer, "audio_index") && hasProperty(producer, "tavero:defaultAudioIndex")
        && producer.get_int("audio_index") != producer.get_int("tavero:defaultAudioIndex"))
        key += QStringLiteral(" %1").arg(textOf(producer, "audio_index"));
    return key;
}
