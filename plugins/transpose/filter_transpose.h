#pragma once

#include <framework/mlt.h>

// The rotation filter "transpose". Made without an argument it records its
// direction "dir" (1 clockwise, 2 counter-clockwise) on every frame and
// swaps the frame's media size; made with a non-zero number as argument
// (as MLT's loader makes its normalisers) it rotates the frame's image in
// the direction found on the frame.
mlt_filter filter_transpose_init(mlt_profile profile, mlt_service_type type, const char *id, char *arg);

mlt_frame transpose_process(mlt_filter filter, mlt_frame frame);

int transpose_get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width,
                        int *height, int writable);
