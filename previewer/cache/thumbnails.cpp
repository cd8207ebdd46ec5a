#include "thumbnails.h"

#include "cachekeys.h"
#include "player/controller.h"
#include "thumbnaildatabase.h"

#include <optional>

namespace {

// A row whose bytes do not decode is no thumbnail; it is rendered again.
std::optional<QImage> storedThumbnail(const QString &key)
{
    std::optional<QImage> stored = lookupImage(key);
    if (!stored || stored->isNull())
        return std::nullopt;
    touchImage(key);
    return stored;
}

QImage renderedThumbnail(Mlt::Producer &producer, int position, int width, int height)
{
    return Mlt::Controller::singleton().renderFrame(producer, position, width, height);
}

} // namespace

QImage cachedThumbnail(Mlt::Producer &producer, int position, int width, int height)
{
    // Every frame of a producer that did not open shares one key.
    if (!producer.is_valid())
        return QImage();

    const QString key = thumbnailKey(producer, position);
    if (std::optional<QImage> stored = storedThumbnail(key))
        return *stored;

    const QImage image = renderedThumbnail(producer, position, width, height);
    if (!image.isNull())
        storeImage(key, image);
    return image;
}
