#pragma once

#include <cstdint>
#include <framework/mlt.h>

// Conversions of a packed rgba picture into MLT's own layouts, for pictures
// that MLT's converters do not take soundly (odd or very narrow widths).
// Every byte of the MLT image is written, as mlt_image_format_size counts
// them: rows of a packed 4:2:2 picture are 2 * width bytes, the last pixel
// of an odd row alone with its U; 4:2:0 planes are cut to whole chroma
// pairs, and bytes left after them hold neutral chroma.

// The formats converted to; others are not.
bool isConvertibleFromRgba(mlt_image_format format);

// A pool image of the picture in the format, or null when the format is
// not convertible or the pool has no memory.
uint8_t *poolImageFromRgba(const uint8_t *rgba, int width, int height, mlt_image_format format, int *size);
