/*
 * Loads and inspects the player's media. open builds the producer, sometimes twice, and brings the
 * profiles in line with it, while setProducer adopts a producer built elsewhere. close stops the
 * consumer and drops the producer, keeping a copy of a seekable plain clip. The predicates
 * classify the current producer as a project, playlist, file or seekable media from its MLT
 * properties. open relies on them through keepCreationTime, and close relies on them before it
 * resets the producer.
 */
#include "controller.h"

#include "producers.h"
#include "profiles.h"

#include <QFileInfo>
#include <QtGlobal>
#include <cmath>

namespace Mlt {

namespace {

// Service types that MLT's xml producer records for a document's top service.
constexpr int tractorType = 3;
constexpr int playlistType = 4;

constexpr double frameRateTolerance = 0.001;
constexpr int defaultAudioChannels = 2;

bool isValid(Mlt::Producer *producer) { return producer && producer->is_valid(); }

bool startsWith(const char *text, const char *prefix)
{
    return text && qstrncmp(text, prefix, qstrlen(prefix)) == 0;
}

bool equals(const char *text, const char *literal) { return text && qstrcmp(text, literal) == 0; }

// Projects are recognised by their file name; ".MLT" is not one.
bool isProjectUrl(const QString &url) { return url.endsWith(QLatin1String(".mlt"), Qt::CaseSensitive); }

// The editor marks generated producers virtual: they are media, whatever
// document they came from.
bool isVirtual(Mlt::Producer &producer) { return producer.get_int("tavero:virtual") != 0; }

bool loadedFromDocument(Mlt::Producer &producer) { return equals(producer.get("xml"), "was here"); }

void reportUnopenedMedia(const QString &url)
{
    qWarning("Mlt::Controller: cannot open \"%s\"", qUtf8Printable(url));
}

} // namespace

int Controller::setProducer(Mlt::Producer *given)
{
    // When the held producer is handed back, close is skipped so that it is not released under the
    // caller; if it is valid, the call returns 0 with nothing changed.
    const bool alreadyHeld = given == producer.data();
    if (!alreadyHeld)
        close();
    // A null producer closes any held media first and returns 1, leaving the player with none.
    if (!given)
        return 1;
    if (given->is_valid()) {
        if (!alreadyHeld)
            producer.reset(given);
        return 0;
    }
    // The held handle goes through close, so that it is released once only.
    if (alreadyHeld)
        close();
    else
        delete given;
    return 1;
}

int Controller::open(const QString &mediaUrl, const QString &urlToSave)
{
    close();
    const QByteArray utf8Url = mediaUrl.toUtf8();
    // Without the normalising filters the first load is only a probe of the media.
    const bool profileFromMedia = autoProfile && !profile.is_explicit();
    producer.reset(openMedia(profile, profileFromMedia ? "abnormal" : nullptr, utf8Url));
    // Media that cannot be opened stays held as an invalid producer and open still returns 0; the
    // profile, the url and the creation time are left alone.
    if (!producer->is_valid()) {
        reportUnopenedMedia(mediaUrl);
        return 0;
    }

    // The frame rate is noted before the profile may follow the media, so that a change of rate
    // can be seen below.
    const double notedFps = profile.fps();
    if (!profile.is_explicit())
        takeProfileFromMedia(profile, *producer);
    updatePreviewProfile();
    if (isProjectUrl(mediaUrl))
        readProjectSettings(mediaUrl);

    // For example, a 25 fps profile and 29.97 fps media differ by 4.97, which is above 0.001, so
    // the media is opened again under the new profile; an automatic, non-explicit profile also
    // gets this second open.
    const bool rateChanged = std::fabs(profile.fps() - notedFps) > frameRateTolerance;
    if (rateChanged || (autoProfile && !profile.is_explicit()))
        producer.reset(openMedia(profile, nullptr, utf8Url));

    relaxAvformatService(*producer);
    rememberUrlToSave(urlToSave);
    keepCreationTime();
    return 0;
}

void Controller::readProjectSettings(const QString &mediaUrl)
{
    const int channels = producer->get_int("tavero:projectAudioChannels");
    // A project that records no channel count, or 0, gets 2 channels.
    audioChannels = channels != 0 ? channels : defaultAudioChannels;
    // The project's folder is kept only when the project sets a non-zero flag for it; otherwise it
    // is cleared.
    projectFolder = producer->get_int("tavero:projectFolder") != 0
                        ? QFileInfo(mediaUrl).absolutePath()
                        : QString();
}

// Only documents are saved back, and a bare tractor only when the editor wrote it.
void Controller::rememberUrlToSave(const QString &urlToSave)
{
    // A url already remembered is kept, and media that did not come from a document leaves it
    // untouched.
    if (!url.isEmpty() || !loadedFromDocument(*producer))
        return;
    // A document whose top service is anything but a tractor is always remembered, but a tractor
    // only when it carries the mark property.
    if (producer->get_int("_original_type") != tractorType || producer->property_exists("tavero"))
        url = urlToSave;
}

// Written back so that the producer carries it as a property from now on.
void Controller::keepCreationTime()
{
    if (!hasValidProducer() || !isFileProducer(producer.data()))
        return;
    const int64_t creationTime = producer->get_creation_time();
    // A time of 0 is not written, so such a producer gets no property.
    if (creationTime != 0)
        producer->set_creation_time(creationTime);
}

void Controller::close()
{
    // The consumer is stopped before the producer it pulls frames from is released.
    if (consumer && !consumer->is_stopped())
        consumer->stop();
    // savedProducer is replaced only for a seekable plain clip; after a playlist, a project or no
    // media, the previous saved one stays.
    if (!isPlaylist() && !isProject() && isSeekable())
        savedProducer.reset(new Mlt::Producer(*producer));
    producer.reset();
}

bool Controller::isFileProducer(Mlt::Producer *media) const
{
    if (!isValid(media))
        return false;
    const char *service = media->get("mlt_service");
    // Matches by service name: exactly for the still-image services, and by prefix for avformat
    // variants and timewarp.
    return equals(service, "pixbuf") || equals(service, "qimage") || startsWith(service, "avformat")
           || startsWith(service, "timewarp");
}

bool Controller::isProject() const
{
    // Generated producers are never a project, even when they come from a tractor document.
    if (!hasValidProducer() || isVirtual(*producer))
        return false;
    // Either the recorded type or the tractor resource text is enough, but the mark property is
    // always needed as well.
    const bool tractor =
        producer->get_int("_original_type") == tractorType || resource() == QLatin1String("<tractor>");
    return tractor && producer->property_exists("tavero");
}

bool Controller::isPlaylist() const
{
    if (!hasValidProducer() || isVirtual(*producer))
        return false;
    return producer->get_int("_original_type") == playlistType || resource() == QLatin1String("<playlist>");
}

bool Controller::isSeekable(Mlt::Producer *media) const
{
    if (!media)
        media = producer.data();
    if (!isValid(media))
        return false;
    // An explicit force_seekable decides both ways, even over seekable set to 1.
    if (media->property_exists("force_seekable"))
        return media->get_int("force_seekable") != 0;
    if (media->get_int("seekable") != 0)
        return true;
    // Any producer of the plain mlt_producer type counts as seekable; of the rest, only these
    // generator services do.
    if (equals(media->get("mlt_type"), "mlt_producer"))
        return true;
    const char *service = media->get("mlt_service");
    return equals(service, "color") || startsWith(service, "frei0r.") || equals(service, "tone")
           || equals(service, "count") || equals(service, "noise");
}

QString Controller::resource() const
{
    if (!producer)
        return QString();
    return QString::fromUtf8(producer->get("resource"));
}

void Controller::updatePreviewProfile()
{
    copyProfileWithEvenSize(profile, previewProfile);
    // It is marked explicit, since open takes a profile from the media only when that profile is
    // not explicit.
    previewProfile.set_explicit(1);
}

} // namespace Mlt
