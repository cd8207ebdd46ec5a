#include "mltplayer.h"

#include <mlt++/MltEvent.h>
#include <mlt++/MltFilteredConsumer.h>

namespace Mlt {

namespace {

constexpr const char *consumerId = "rtaudio";

// The consumer's thread reports through these; the player does not need
// either yet, but stays registered as their listener.
void onFrameShown(mlt_properties, void *, mlt_event_data) {}
void onConsumerThreadStopped(mlt_properties, void *, mlt_event_data) {}

} // namespace

mltplayer::mltplayer(QObject *parent)
    : Controller(parent)
{
}

int mltplayer::setupConsumer()
{
    if (!consumer || !consumer->is_valid())
        consumer.reset(new Mlt::FilteredConsumer(previewProfile, consumerId));
    if (!consumer->is_valid())
        return 0;

    if (producer)
        consumer->connect(*producer);
    // The listeners stay with the consumer; the returned handles are not needed.
    delete consumer->listen("consumer-frame-show", this, onFrameShown);
    delete consumer->listen("consumer-thread-stopped", this, onConsumerThreadStopped);
    consumer->set("real_time", 1);
    consumer->set("mlt_image_format", "yuv420");
    return 0;
}

} // namespace Mlt
