#include "filter_watermark_affine.h"

#include "overlaynesting.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace {

// Locks of one filter, for frames rendered on several threads at once.
struct FilterLocks
{
    // Seeking the overlay producer and taking its frame go together, so
    // that each frame gets the overlay frame of its own position.
    std::mutex seek;
    // The one transition does not compose two reverse images at once
    // correctly: the overlay frame's picture may come out overwritten.
    std::mutex reverseComposite;
};

const char *const locksName = "_locks";

FilterLocks &locksOf(mlt_filter filter)
{
    return *static_cast<FilterLocks *>(mlt_properties_get_data(MLT_FILTER_PROPERTIES(filter), locksName, nullptr));
}

// The transition and the overlay producer that one image step works with,
// each with a reference of the step's own: a producer that another step
// replaces meanwhile stays alive until this step is done with it, and so
// does its chain.
struct Overlay
{
    mlt_transition transition = nullptr;
    mlt_producer producer = nullptr;
    const OverlayChain *chain = nullptr;
};

// On the filter: the chain of the overlay that encloses it, absent at the
// top. On an overlay producer: the chain inside it.
const char *const chainName = "_overlay_chain";

const OverlayChain *chainOf(mlt_properties properties)
{
    return static_cast<const OverlayChain *>(mlt_properties_get_data(properties, chainName, nullptr));
}

void destroyChain(void *chain)
{
    delete static_cast<OverlayChain *>(chain);
}

void keepChain(mlt_properties properties, OverlayChain *chain)
{
    mlt_properties_set_data(properties, chainName, chain, 0, destroyChain, nullptr);
}

bool sameText(const char *a, const char *b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

mlt_profile profileOf(mlt_filter filter)
{
    return mlt_service_profile(MLT_FILTER_SERVICE(filter));
}

// Hands the properties named with the prefix to the service, without the
// prefix. Only values that differ are set: setting a property again, even
// to the same text, drops what the service parsed from it (a keyframed
// rectangle, say) while renders on other threads may be reading it.
void passChanged(mlt_properties service, mlt_properties from, const char *prefix)
{
    const size_t prefixLength = std::strlen(prefix);
    const int count = mlt_properties_count(from);
    for (int i = 0; i < count; ++i) {
        const char *name = mlt_properties_get_name(from, i);
        if (!name || std::strncmp(name, prefix, prefixLength) != 0)
            continue;
        const char *value = mlt_properties_get_value(from, i);
        if (!sameText(mlt_properties_get(service, name + prefixLength), value))
            mlt_properties_set(service, name + prefixLength, value);
    }
}

mlt_transition findOrMakeTransition(mlt_filter filter)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    auto transition = static_cast<mlt_transition>(mlt_properties_get_data(properties, "affine", nullptr));
    if (transition)
        return transition;
    transition = mlt_factory_transition(profileOf(filter), "affine", nullptr);
    if (transition)
        mlt_properties_set_data(properties, "affine", transition, 0,
                                reinterpret_cast<mlt_destructor>(mlt_transition_close), nullptr);
    return transition;
}

void configureTransition(mlt_filter filter, mlt_transition transition)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties transitionProperties = MLT_TRANSITION_PROPERTIES(transition);
    passChanged(transitionProperties, properties, "affine.");
    // Without an out point of its own the transition spans the clip, so
    // that keyframes counted from the end land on the clip's last frame.
    if (!mlt_properties_get(properties, "affine.out"))
        mlt_properties_set_int(transitionProperties, "out", mlt_properties_get_int(properties, "_out"));
    mlt_properties_set_int(transitionProperties, "refresh", 1);
}

// A refused overlay stays refused while "resource" stays the same: its
// chain does not change, and so neither does the answer.
bool refusedBefore(mlt_properties properties, const char *resource)
{
    const char *refused = mlt_properties_get(properties, "_refused_resource");
    return refused && sameText(refused, resource);
}

void refuse(mlt_properties properties, const char *resource, OverlayRefusal refusal)
{
    mlt_properties_set(properties, "_refused_resource", resource);
    reportRefusedOverlay(resource, refusal);
}

// Opens the overlay producer inside the chain that encloses the filter, so
// that the filters of a project opened here know how deep they are, which
// projects lie above them and what their tree may still open. Null when it
// cannot be opened, or when it leads back up the chain, nests too deep or
// finds the tree's budget spent, which is then said on stderr once.
mlt_producer openOverlayProducer(mlt_filter filter, const char *resource)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    if (refusedBefore(properties, resource))
        return nullptr;
    const OverlayChain *enclosing = chainOf(properties);
    const std::string identity = overlayIdentity(resource);
    const OverlayRefusal refusal = overlayRefusal(enclosing, identity);
    if (refusal != OverlayRefusal::None) {
        refuse(properties, resource, refusal);
        return nullptr;
    }

    std::unique_ptr<OverlayChain> inside(chainInside(enclosing, identity));
    if (!inside)
        return nullptr;
    // Counted before it opens, since opening is what the budget bounds; a
    // producer that cannot be made gives its place back for the next try.
    if (!inside->budget->take()) {
        refuse(properties, resource, OverlayRefusal::OverBudget);
        return nullptr;
    }
    mlt_producer producer = nullptr;
    {
        OverlayChainScope scope(inside.get());
        producer = mlt_factory_producer(profileOf(filter), mlt_properties_get(properties, "factory"), resource);
    }
    if (!producer) {
        inside->budget->giveBack();
        return nullptr;
    }
    keepChain(MLT_PRODUCER_PROPERTIES(producer), inside.release());
    return producer;
}

// The overlay producer is made on the first step and again once "resource"
// differs from the one it was made with. Storing the new one releases the
// filter's reference to the old one. Null when none can be made: this step
// then shows no overlay and the next one tries again.
mlt_producer findOrMakeProducer(mlt_filter filter)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    auto producer = static_cast<mlt_producer>(mlt_properties_get_data(properties, "producer", nullptr));
    const char *resource = mlt_properties_get(properties, "resource");
    const char *madeWith = mlt_properties_get(properties, "_old_resource");
    const bool resourceChanged = madeWith && !sameText(madeWith, resource);
    if (producer && !resourceChanged)
        return producer;

    producer = openOverlayProducer(filter, resource);
    if (!producer)
        return nullptr;
    mlt_properties_set_data(properties, "producer", producer, 0,
                            reinterpret_cast<mlt_destructor>(mlt_producer_close), nullptr);
    mlt_properties_set(MLT_PRODUCER_PROPERTIES(producer), "eof", "loop");
    mlt_properties_set(properties, "_old_resource", resource);
    return producer;
}

Overlay takeOverlay(mlt_filter filter)
{
    Overlay overlay;
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    overlay.transition = findOrMakeTransition(filter);
    if (overlay.transition) {
        configureTransition(filter, overlay.transition);
        mlt_properties_inc_ref(MLT_TRANSITION_PROPERTIES(overlay.transition));
    }
    overlay.producer = findOrMakeProducer(filter);
    if (overlay.producer) {
        passChanged(MLT_PRODUCER_PROPERTIES(overlay.producer), MLT_FILTER_PROPERTIES(filter), "producer.");
        mlt_properties_inc_ref(MLT_PRODUCER_PROPERTIES(overlay.producer));
        overlay.chain = chainOf(MLT_PRODUCER_PROPERTIES(overlay.producer));
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return overlay;
}

void releaseOverlay(const Overlay &overlay)
{
    if (overlay.transition)
        mlt_transition_close(overlay.transition);
    if (overlay.producer)
        mlt_producer_close(overlay.producer);
}

mlt_frame overlayFrameAt(mlt_filter filter, mlt_producer producer, mlt_position position)
{
    std::lock_guard<std::mutex> guard(locksOf(filter).seek);
    mlt_producer_seek(producer, position);
    mlt_frame overlayFrame = nullptr;
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &overlayFrame, 0) != 0) {
        if (overlayFrame)
            mlt_frame_close(overlayFrame);
        return nullptr;
    }
    return overlayFrame;
}

void setAspectIfUnknown(mlt_frame frame, double sampleAspectRatio)
{
    if (mlt_frame_get_aspect_ratio(frame) == 0)
        mlt_frame_set_aspect_ratio(frame, sampleAspectRatio);
}

void prepareFrames(mlt_filter filter, const Overlay &overlay, mlt_frame aFrame, mlt_frame bFrame)
{
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties aProperties = MLT_FRAME_PROPERTIES(aFrame);
    mlt_properties bProperties = MLT_FRAME_PROPERTIES(bFrame);

    const bool deinterlace = mlt_properties_get_int(aProperties, "consumer_deinterlace")
                             || mlt_properties_get_int(properties, "deinterlace");
    mlt_properties_set_int(bProperties, "consumer_deinterlace", deinterlace);

    const double sampleAspectRatio = mlt_profile_sar(mlt_service_profile(MLT_PRODUCER_SERVICE(overlay.producer)));
    setAspectIfUnknown(bFrame, sampleAspectRatio);
    setAspectIfUnknown(aFrame, sampleAspectRatio);

    if (mlt_properties_get_int(properties, "distort")) {
        mlt_properties_set_int(MLT_TRANSITION_PROPERTIES(overlay.transition), "distort", 1);
        mlt_properties_set_int(aProperties, "distort", 1);
        mlt_properties_set_int(bProperties, "distort", 1);
    }
}

// The frame is the background and the overlay lies on top. The transition
// draws into the a-frame's image, which is the frame's own buffer, so the
// image stays the frame's after the a-frame is closed.
int layOverlayOverFrame(mlt_filter filter, mlt_transition transition, mlt_frame aFrame, mlt_frame bFrame,
                        uint8_t **image, mlt_image_format *format, int *width, int *height)
{
    mlt_properties_set(MLT_FRAME_PROPERTIES(aFrame), "rescale.interp", "bilinear");
    mlt_service_apply_filters(MLT_FILTER_SERVICE(filter), bFrame, 0);
    mlt_transition_process(transition, aFrame, bFrame);
    return mlt_frame_get_image(aFrame, image, format, width, height, 1);
}

std::string reverseInterpolation(mlt_frame aFrame)
{
    const char *interpolation = mlt_properties_get(MLT_FRAME_PROPERTIES(aFrame), "rescale.interp");
    if (!interpolation || std::strcmp(interpolation, "none") == 0)
        return "bilinear";
    return interpolation;
}

// The b-frame owns the pixels that the frame shows from now on, so the
// frame holds a reference to it under the first free "_b_frame" name.
void keepOverlayFrame(mlt_frame frame, mlt_frame bFrame)
{
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    char name[32] = "_b_frame";
    for (int i = 0; mlt_properties_get_data(properties, name, nullptr); ++i)
        std::snprintf(name, sizeof name, "_b_frame%d", i);
    mlt_properties_inc_ref(MLT_FRAME_PROPERTIES(bFrame));
    mlt_properties_set_data(properties, name, bFrame, 0, reinterpret_cast<mlt_destructor>(mlt_frame_close),
                            nullptr);
}

void takeOverOverlayImage(mlt_frame frame, mlt_frame bFrame, uint8_t *image, int width, int height)
{
    mlt_frame_set_image(frame, image, width * height * 4, nullptr);
    if (uint8_t *alpha = mlt_frame_get_alpha(bFrame))
        mlt_frame_set_alpha(frame, alpha, width * height, nullptr);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "width", width);
    mlt_properties_set_int(properties, "height", height);
    mlt_properties_set_int(properties, "progressive", 1);
    keepOverlayFrame(frame, bFrame);
}

// The overlay's picture is the background and the frame lies on top; the
// frame then shows the b-frame's image at the b-frame's size.
int layFrameOverOverlay(mlt_filter filter, mlt_transition transition, mlt_frame frame, mlt_frame aFrame,
                        mlt_frame bFrame, uint8_t **image, mlt_image_format *format, int *width, int *height)
{
    const std::string interpolation = reverseInterpolation(aFrame);
    std::unique_lock<std::mutex> composing(locksOf(filter).reverseComposite);
    mlt_transition_process(transition, bFrame, aFrame);
    for (mlt_frame each : {aFrame, bFrame}) {
        mlt_properties_set_int(MLT_FRAME_PROPERTIES(each), "consumer_deinterlace", 1);
        mlt_properties_set(MLT_FRAME_PROPERTIES(each), "rescale.interp", interpolation.c_str());
    }
    mlt_service_apply_filters(MLT_FILTER_SERVICE(filter), bFrame, 0);
    const int error = mlt_frame_get_image(bFrame, image, format, width, height, 1);
    composing.unlock();
    if (error || !*image)
        return error;
    takeOverOverlayImage(frame, bFrame, *image, *width, *height);
    return 0;
}

int composite(mlt_filter filter, const Overlay &overlay, mlt_frame frame, uint8_t **image,
              mlt_image_format *format, int *width, int *height)
{
    mlt_frame aFrame = mlt_frame_clone(frame, 0);
    if (!aFrame)
        return 0;
    const mlt_position position = mlt_filter_get_position(filter, frame);
    mlt_frame_set_position(aFrame, position);
    // Producers that open what they show only when asked for a frame or an
    // image do so inside the overlay's chain too.
    OverlayChainScope scope(overlay.chain);
    mlt_frame bFrame = overlayFrameAt(filter, overlay.producer, position);
    if (!bFrame) {
        mlt_frame_close(aFrame);
        return 0;
    }
    mlt_frame_set_position(bFrame, position);
    prepareFrames(filter, overlay, aFrame, bFrame);

    *format = mlt_image_rgba;
    const int result = mlt_properties_get_int(MLT_FILTER_PROPERTIES(filter), "reverse")
                           ? layFrameOverOverlay(filter, overlay.transition, frame, aFrame, bFrame, image,
                                                 format, width, height)
                           : layOverlayOverFrame(filter, overlay.transition, aFrame, bFrame, image, format,
                                                 width, height);
    mlt_frame_close(aFrame);
    mlt_frame_close(bFrame);
    return result;
}

// MLT answers an image step that fails with a test image of its own: it
// marks the frame "test_image" and reports success. Nothing is laid over
// such an image, as over any other failure of the frame's own image.
bool ownImageFailed(mlt_frame frame, bool hadTestImage)
{
    return !hadTestImage && mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "test_image");
}

void destroyLocks(void *locks)
{
    delete static_cast<FilterLocks *>(locks);
}

} // namespace

int watermark_affine_get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width,
                               int *height, int)
{
    auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    const Overlay overlay = takeOverlay(filter);
    const bool hadTestImage = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "test_image");

    *format = mlt_image_rgba;
    int result = mlt_frame_get_image(frame, image, format, width, height, 0);
    if (result == 0 && !ownImageFailed(frame, hadTestImage) && overlay.transition && overlay.producer)
        result = composite(filter, overlay, frame, image, format, width, height);

    releaseOverlay(overlay);
    return result;
}

mlt_frame watermark_affine_process(mlt_filter filter, mlt_frame frame)
{
    mlt_properties_set_int(MLT_FILTER_PROPERTIES(filter), "_out",
                           mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "out"));
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, watermark_affine_get_image);
    return frame;
}

mlt_filter filter_watermark_affine_init(mlt_profile, mlt_service_type, const char *, char *arg)
{
    mlt_filter filter = mlt_filter_new();
    if (!filter)
        return nullptr;
    auto *locks = new (std::nothrow) FilterLocks;
    if (!locks) {
        mlt_filter_close(filter);
        return nullptr;
    }
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_data(properties, locksName, locks, 0, destroyLocks, nullptr);
    filter->process = watermark_affine_process;
    mlt_properties_set(properties, "factory", mlt_environment("MLT_PRODUCER"));
    if (arg)
        mlt_properties_set(properties, "resource", arg);
    mlt_properties_set_int(properties, "_filter_private", 1);
    // A filter made inside an overlay must know it, or it would open
    // overlays as if at the top: it is not made at all without its chain.
    if (const OverlayChain *enclosing = currentOverlayChain()) {
        OverlayChain *chain = copyOfChain(*enclosing);
        if (!chain) {
            mlt_filter_close(filter);
            return nullptr;
        }
        keepChain(properties, chain);
    }
    return filter;
}
