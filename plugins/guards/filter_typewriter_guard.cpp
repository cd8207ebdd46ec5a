#include "filter_typewriter_guard.h"

#include "servicewrapping.h"

#include <atomic>

// MLT's typewriter step locks its filter and looks on the frame for the
// producer that the Qt module's title producer leaves on each frame it
// makes, and in that producer for the title's XML: "_xmldata" when the
// producer has a resource (read from the file, missing when the file is
// missing or empty), "xmldata" when it has none. Where it finds both, it
// types the text and unlocks. Where it does not (a still, a video, a colour
// clip, a title without its file), it hands the frame on untouched but keeps
// the lock, and the next frame through the filter waits for it for ever.
//
// Every typewriter filter is made with a step of the engine's above its
// own, which looks for the same at the same point of the frame: where MLT's
// step would keep its lock, it takes that step off the frame, which goes on
// as without the filter. Every other frame is left to MLT.

namespace {

using Process = FilterProcess;

std::atomic<mlt_register_callback> makeTypewriter{nullptr};
std::atomic<Process> typewriterProcess{nullptr};

// What MLT's step needs to type a frame, and so to release its lock.
bool hasTitleText(mlt_frame frame)
{
    const auto title = static_cast<mlt_properties>(
        mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "producer_kdenlivetitle", nullptr));
    if (!title)
        return false;
    const char *resource = mlt_properties_get(title, "resource");
    return mlt_properties_get(title, resource && *resource ? "_xmldata" : "xmldata") != nullptr;
}

// Beneath this step lie MLT's step and the filter it pops.
int skipUntypableFrames(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                        int writable)
{
    if (!hasTitleText(frame)) {
        mlt_frame_pop_get_image(frame);
        mlt_frame_pop_service(frame);
    }
    return mlt_frame_get_image(frame, image, format, width, height, writable);
}

// MLT's process pushes the filter and its step; a frame where it pushed
// anything else is left as it is.
mlt_frame guardedTypewriterProcess(mlt_filter filter, mlt_frame frame)
{
    const int count = mlt_deque_count(frame->stack_image);
    typewriterProcess.load()(filter, frame);
    if (mlt_deque_count(frame->stack_image) == count + 2
        && mlt_deque_peek(frame->stack_image, count) == static_cast<void *>(filter))
        mlt_frame_push_get_image(frame, skipUntypableFrames);
    return frame;
}

} // namespace

void guardTypewriters(mlt_repository repository)
{
    wrapServiceConstructor(repository, mlt_service_filter_type, "typewriter", makeTypewriter,
                           makeWithEnginesProcess<makeTypewriter, typewriterProcess, guardedTypewriterProcess>);
}
