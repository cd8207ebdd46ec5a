#include "controller.h"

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

void askForFastScaling(Mlt::Frame &frame)
{
    frame.set("rescale.interp", "bilinear");
    frame.set("deinterlace_method", "onefield");
    frame.set("top_field_first", -1);
}

// The frames near the end of a producer may fail to decode; these many
// frames before the position are tried instead.
constexpr int nearEndFrames = 5;
constexpr int nearEndSeekBack = 6;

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
            const std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
            const QImage candidate = frameToImage(frame.get(), width, height);
            if (!candidate.isNull())
                image = candidate;
        }
        return image;
    }
    producer.seek(position);
    const std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
    return frameToImage(frame.get(), width, height);
}

QImage Controller::frameToImage(Mlt::Frame *frame, int width, int height) const
{
    if (!frame || !frame->is_valid())
        return missingFrameImage(width, height);
    if (width > 0 && height > 0)
        askForFastScaling(*frame);

    mlt_image_format format = mlt_image_rgba;
    const uchar *data = frame->get_image(format, width, height, 0);
    // Only rgba data is as long as the copy below reads.
    if (!data || format != mlt_image_rgba || width <= 0 || height <= 0)
        return QImage();
    const QImage rgba(data, width, height, width * 4, QImage::Format_RGBA8888);
    return rgba.convertToFormat(QImage::Format_ARGB32);
}

} // namespace Mlt
