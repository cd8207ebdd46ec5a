#include "controller.h"

#include "frameimage.h"
#include "mltplayer.h"
#include "mltstartup.h"

#include <QThreadPool>
#include <QtGlobal>
#include <clocale>
#include <framework/mlt.h>
#include <memory>

namespace Mlt {

namespace {

Controller *player = nullptr;

constexpr const char *playerProfileName = "atsc_1080p_25";
constexpr int minimumAvformatCacheSize = 4;

// MLT keeps this many avformat decoders open across the process; fewer
// than the threads that may render at once would make them evict each other.
void sizeAvformatCache()
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    mlt_service_cache_set_size(nullptr, "producer_avformat",
                               qMax(threads, minimumAvformatCacheSize));
}

// MLT writes and parses the numbers of its property texts through the
// process locale; with "C" they always carry a point.
void switchToCLocale()
{
    qputenv("LC_ALL", "C");
    std::setlocale(LC_ALL, "C");
}

QImage missingFrameImage(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

// The frames near the end of a producer may fail to decode; these many
// frames before the position are tried instead.
constexpr int nearEndFrames = 5;
constexpr int nearEndSeekBack = 6;

// Pictures too thin for MLT's letterbox are made whole by the resize
// filter the engine's services wrap, so every image MLT delivers is used.
QImage convertFrame(Mlt::Frame *frame, int width, int height)
{
    if (!frame || !frame->is_valid())
        return missingFrameImage(width, height);
    if (width > 0 && height > 0)
        askForFastScaling(*frame);
    int deliveredWidth = width;
    int deliveredHeight = height;
    // Only rgba data is as long as the copy below reads.
    const uchar *data = rgbaImageOf(*frame, deliveredWidth, deliveredHeight);
    if (!data)
        return QImage();
    return argbCopyOfRgba(data, deliveredWidth, deliveredHeight);
}

QImage renderNextFrame(Mlt::Producer &producer, int width, int height)
{
    const std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
    return convertFrame(frame.get(), width, height);
}

} // namespace

Controller &Controller::singleton(QObject *parent)
{
    if (!player) {
        qRegisterMetaType<Mlt::Frame>("Mlt::Frame");
        player = new mltplayer(parent);
    }
    return *player;
}

Controller::Controller(QObject *parent)
    : QObject(parent)
    , profile(playerProfileName)
    , previewProfile(playerProfileName)
    , audioChannels(2)
    , volume(1.0)
{
    initialise();
}

Controller::~Controller()
{
    close();
    if (consumer) {
        consumer->stop();
        consumer.reset();
    }
}

void Controller::initialise()
{
    autoProfile = true;
    scrubAudio = true;
    startMlt();
    switchToCLocale();
    blackProducer.reset(new Mlt::Producer(profile, "color", "black"));
    sizeAvformatCache();
}

QImage Controller::renderFrame(Mlt::Producer &producer, int position, int width, int height) const
{
    if (position > producer.get_length() - nearEndFrames) {
        producer.seek(position - nearEndSeekBack);
        QImage image;
        for (int i = 0; i < nearEndFrames; ++i) {
            const QImage candidate = renderNextFrame(producer, width, height);
            if (!candidate.isNull())
                image = candidate;
        }
        return image;
    }
    producer.seek(position);
    return renderNextFrame(producer, width, height);
}

QImage Controller::frameToImage(Mlt::Frame *frame, int width, int height) const
{
    return convertFrame(frame, width, height);
}

} // namespace Mlt
