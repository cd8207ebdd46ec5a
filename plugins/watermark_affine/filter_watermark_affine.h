#pragma once

#include <framework/mlt.h>

// The overlay filter "watermark_affine". It lays the picture of a second
// producer, made from "factory" and "resource", over every frame through
// the "affine" transition; with "reverse" set it lays the frame over that
// picture instead. Properties prefixed "affine." go to the transition and
// properties prefixed "producer." to the overlay producer on every frame.
// The image is delivered in rgba. An overlay that leads back to a project
// further up its chain of overlays, nests too deep, or would take its tree
// of overlays past the budget of one top-level filter, is not made: the
// frame shows without it and stderr says so once.
mlt_filter filter_watermark_affine_init(mlt_profile profile, mlt_service_type type, const char *id, char *arg);

mlt_frame watermark_affine_process(mlt_filter filter, mlt_frame frame);

int watermark_affine_get_image(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width,
                               int *height, int writable);
