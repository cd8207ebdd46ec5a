#pragma once

#include <cstdint>
#include <framework/mlt.h>

// Pictures that the engine makes in MLT's place, laid out and coloured as
// MLT's own conversions lay out and colour them, for the sizes that MLT's
// converters do not take soundly (odd or very narrow widths).

// The YUV that MLT writes when it converts an rgb picture of a frame: the
// matrix of the colour space of the frame's producer's profile (BT.709 and
// SMPTE 240M by name, BT.601 for every other number) in video range, or in
// full range when the consumer asks for "pc" or "jpeg". The frame is then
// said to be in that colour space and range.
struct YuvTarget
{
    int colorspace;  // as the frame states it afterwards
    bool fullRange;
};

YuvTarget yuvTargetOf(mlt_frame frame);

// States the colour space and range on the frame.
void stateYuvTarget(mlt_frame frame, const YuvTarget &target);

// The formats made from rgba; others are not.
bool isConvertibleFromRgba(mlt_image_format format);

// A pool image of the rgba picture in the format, in MLT's layout at the
// same size: rows of a packed 4:2:2 picture are 2 * width bytes, the last
// pixel of an odd row alone with its U; 4:2:0 planes are cut to whole
// chroma pairs, and bytes left after them hold neutral chroma. The rgba
// rows are `stride` bytes apart and are read only within the picture.
// Null when the format is not convertible or there is no memory.
uint8_t *poolImageFromRgba(const uint8_t *rgba, int stride, int width, int height, mlt_image_format format,
                           const YuvTarget &target, int *size);

// The same in whole chroma pairs: one column wider where the width is odd
// and, for 4:2:0, one row higher where the height is odd, the last column
// and row repeated. The size made is left in width and height.
uint8_t *poolWholePairsFromRgba(const uint8_t *rgba, int stride, int *width, int *height,
                                mlt_image_format format, const YuvTarget &target, int *size);

// A pool image in 4:2:0 of a packed 4:2:2 picture of an even width, one
// row higher where the height is odd (the last row repeated).
uint8_t *poolYuv420pFromYuv422(const uint8_t *yuv422, int width, int height, int *size);

// A pool copy of an alpha plane at a new size: rows and columns past the
// old size repeat its last row and column.
uint8_t *poolAlphaWidened(const uint8_t *alpha, int width, int height, int newWidth, int newHeight);
