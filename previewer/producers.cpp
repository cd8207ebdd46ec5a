#include "producers.h"

#include "engineglobals.h"
#include "profiles.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <mlt++/MltFilter.h>

namespace {

void replaceMainProducer(Mlt::Producer *producer)
{
    delete mainProducer;
    mainProducer = producer;
}

void reportUnopenedResource(const QString &resource)
{
    std::fprintf(stderr, "tavero-preview: cannot open \"%s\"\n", resource.toLocal8Bit().constData());
}

void reportImpossibleSize(const QString &resource, Mlt::Profile &profile)
{
    std::fprintf(stderr, "tavero-preview: \"%s\" states a frame size of %d x %d, which no picture has; no images "
                         "are made\n",
                 resource.toLocal8Bit().constData(), profile.width(), profile.height());
}

void attachFilters(Mlt::Producer &producer, Mlt::Profile &profile,
                   std::initializer_list<const char *> services)
{
    for (const char *service : services) {
        Mlt::Filter filter(profile, service);
        producer.attach(filter);  // the producer keeps its own reference
    }
}

std::unique_ptr<Mlt::Producer> openOnThumbnailProfile(Mlt::Profile &thumbnailProfile,
                                                      const QString &serviceName,
                                                      Mlt::Producer &mainProducer)
{
    const char *resource = mainProducer.get("resource");
    // Without a service name the factory would fall back to its loader.
    if (serviceName.isEmpty() || !resource)
        return std::make_unique<Mlt::Producer>();
    return std::make_unique<Mlt::Producer>(thumbnailProfile, serviceName.toUtf8().constData(),
                                           resource);
}

// The system's loader renders a project whose profile differs from an
// explicit one through its "consumer" producer, which keeps the explicit
// profile and hides the project's own properties, its cache keys among them.
// Opened while the profile is not explicit, the project writes its profile
// into it instead, as a project opened on a named profile must; other media
// open the same either way. The flag is set again afterwards.
Mlt::Producer *openOnExplicitProfile(Mlt::Profile &profile, const QByteArray &resource)
{
    profile.set_explicit(0);
    Mlt::Producer *producer = openMedia(profile, nullptr, resource);
    profile.set_explicit(1);
    return producer;
}

} // namespace

ProfileShape openProducer(const QString &resource)
{
    const QByteArray utf8Resource = resource.toUtf8();
    replaceMainProducer(projectProfile.is_explicit() ? openOnExplicitProfile(projectProfile, utf8Resource)
                                                     : openMedia(projectProfile, "abnormal", utf8Resource));
    if (!mainProducer->is_valid()) {
        reportUnopenedResource(resource);
        return ProfileShape::Usable;
    }
    // Before any picture of the resource is asked for: taking the profile
    // from the media renders one.
    if (keepProfileUsable(projectProfile, resource) == ProfileShape::ImpossibleSize) {
        reportImpossibleSize(resource, projectProfile);
        return ProfileShape::ImpossibleSize;
    }

    const double notedFps = projectProfile.fps();
    if (!projectProfile.is_explicit()) {
        // This producer only shows the media's profile and is opened again
        // below. One decoder thread gives the same first frame as one per
        // core, with far less memory.
        mainProducer->set("threads", 1);
        takeProfileFromMedia(projectProfile, *mainProducer);
    }
    if (std::fabs(projectProfile.fps() - notedFps) > 0.001 || !projectProfile.is_explicit()) {
        // The first producer goes first, so that the two never hold their
        // decoders at once.
        replaceMainProducer(nullptr);
        replaceMainProducer(openMedia(projectProfile, nullptr, utf8Resource));
    }

    relaxAvformatService(*mainProducer);
    return ProfileShape::Usable;
}

Mlt::Producer *openMedia(Mlt::Profile &profile, const char *service, const QByteArray &resource)
{
    if (service)
        return new Mlt::Producer(profile, service, resource.constData());
    return new Mlt::Producer(profile, resource.constData());
}

void relaxAvformatService(Mlt::Producer &producer)
{
    const char *service = producer.get("mlt_service");
    if (service && qstrcmp(service, "avformat") == 0) {
        producer.set("mlt_service", "avformat-novalidate");
        producer.set("mute_on_pause", 0);
    }
}

QString thumbnailServiceName(Mlt::Producer &mainProducer)
{
    const QString service = QString::fromUtf8(mainProducer.get("mlt_service"));
    if (service == QLatin1String("avformat-novalidate"))
        return QStringLiteral("avformat");
    if (service.startsWith(QLatin1String("xml")))
        return QStringLiteral("xml");
    return service;
}

std::unique_ptr<Mlt::Producer> openThumbnailProducer(Mlt::Profile &thumbnailProfile,
                                                     const QString &serviceName,
                                                     Mlt::Producer &mainProducer)
{
    auto producer = openOnThumbnailProfile(thumbnailProfile, serviceName, mainProducer);
    keepProfileUsable(thumbnailProfile, QString::fromUtf8(mainProducer.get("resource")));
    if (producer->is_valid()) {
        // Each thumbnail is taken once and scaled down at once: a copy of the
        // full-size picture in the producer's image cache would never be used.
        producer->set("noimagecache", 1);
        attachFilters(*producer, thumbnailProfile, {"swscale", "resize", "avcolor_space"});
    }
    return producer;
}

std::unique_ptr<Mlt::Producer> openAudioProducer(Mlt::Profile &thumbnailProfile,
                                                 const QString &serviceName,
                                                 Mlt::Producer &mainProducer)
{
    auto producer = openOnThumbnailProfile(thumbnailProfile, serviceName, mainProducer);
    keepProfileUsable(thumbnailProfile, QString::fromUtf8(mainProducer.get("resource")));
    if (producer->is_valid()) {
        attachFilters(*producer, thumbnailProfile, {"audiochannels", "audioconvert", "audiolevel"});
        if (mainProducer.property_exists("audio_index"))
            producer->pass_property(mainProducer, "audio_index");
        producer->set("video_index", -1);
    }
    return producer;
}
