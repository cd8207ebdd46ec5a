#include "controller.h"

#include <QByteArray>
#include <memory>
#include <mlt++/MltFilter.h>

namespace Mlt {

namespace {

// The editor's tag of a filter, empty when it has none.
QByteArray tagOf(Mlt::Filter &filter) { return QByteArray(filter.get("tavero:filter")); }

bool isFadeIn(Mlt::Filter &filter) { return tagOf(filter).startsWith("fadeIn"); }
bool isFadeOut(Mlt::Filter &filter) { return tagOf(filter).startsWith("fadeOut"); }

// Filters that MLT's loader attached belong to the media, not to an edit.
bool attachedByLoader(Mlt::Filter &filter) { return filter.get_int("_loader") != 0; }

// The keys of a fade-out that ends on the filter's last frame.
struct FadeOutKeys
{
    const char *property;
    int fromValue;
    mlt_keyframe_type fromType;
    int toValue;
};

bool fadeOutKeysFor(Mlt::Filter &filter, FadeOutKeys &keys)
{
    const QByteArray tag = tagOf(filter);
    if (tag == "fadeOutBrightness") {
        const char *property = filter.get_int("alpha") == 1 ? "level" : "alpha";
        keys = {property, 1, mlt_keyframe_linear, 0};
    } else if (tag == "fadeOutMovit") {
        keys = {"opacity", 1, mlt_keyframe_smooth, 0};
    } else if (tag == "fadeOutVolume") {
        keys = {"level", 0, mlt_keyframe_linear, -60};
    } else {
        return false;
    }
    return true;
}

// Keeps the fade as many frames long as it was at the first trim.
void reanimateFadeOut(Mlt::Filter &filter)
{
    FadeOutKeys keys;
    if (!fadeOutKeysFor(filter, keys))
        return;
    const int length = filter.get_length();
    const int fadeLength = filter.get_int("tavero:animOut");
    filter.clear(keys.property);
    filter.anim_set(keys.property, keys.fromValue, length - fadeLength, 0, keys.fromType);
    filter.anim_set(keys.property, keys.toValue, length - 1, 0, mlt_keyframe_linear);
}

// Runs move on every filter of the producer that can be reached; true when
// it moved at least one.
template<typename Move>
bool moveFilters(Mlt::Producer &producer, Move move)
{
    bool moved = false;
    const int count = producer.filter_count();
    for (int index = 0; index < count; ++index) {
        const std::unique_ptr<Mlt::Filter> filter(producer.filter(index));
        if (filter && filter->is_valid() && move(*filter))
            moved = true;
    }
    return moved;
}

} // namespace

void Controller::setIn(int in)
{
    if (!hasValidProducer())
        return;
    const int producerIn = producer->get_in();
    const bool moved = moveFilters(*producer, [&](Mlt::Filter &filter) {
        if (isFadeIn(filter)) {
            if (!filter.property_exists("tavero:animIn"))
                filter.set("tavero:animIn", filter.get_length());
        } else if (attachedByLoader(filter) || filter.get_in() != producerIn) {
            return false;
        }
        filter.set_in_and_out(in, filter.get_out());
        return true;
    });
    if (moved)
        refreshConsumer(false);
    producer->set("in", in);
}

void Controller::setOut(int out)
{
    if (!hasValidProducer())
        return;
    const int producerOut = producer->get_out();
    const bool moved = moveFilters(*producer, [&](Mlt::Filter &filter) {
        if (isFadeOut(filter)) {
            if (!filter.property_exists("tavero:animOut"))
                filter.set("tavero:animOut", filter.get_length());
            filter.set_in_and_out(filter.get_in(), out);
            reanimateFadeOut(filter);
            return true;
        }
        if (attachedByLoader(filter) || filter.get_out() != producerOut)
            return false;
        filter.set_in_and_out(filter.get_in(), out);
        return true;
    });
    if (moved)
        refreshConsumer(false);
    producer->set("out", out);
}

} // namespace Mlt
