#pragma once

#include <framework/mlt.h>

// The face filter "seetaface". On every frame it finds the faces in the
// image, in the whole frame or in a region given on a canvas, and blurs
// each one ("type" 0) or paints the picture "logo" over it (any other
// "type"). Region: "x", "y", "width", "height" on a canvas of
// "canvaswidth" x "canvasheight".
mlt_filter filter_seetaface_init(mlt_profile profile, mlt_service_type type, const char *id, char *arg);

mlt_frame seetaface_process(mlt_filter filter, mlt_frame frame);

int seetaface_get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height,
                        int writable);
