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

// A pool image in MLT's 4:2:0 layout of a picture given in rows of whole
// 4:2:2 pairs, `stride` bytes apart.
uint8_t *poolYuv420pFromPairs(const uint8_t *pairs, int stride, int width, int height, int *size);

// The alpha channel of an rgba picture, rows `stride` bytes apart, as a
// pool plane; null when there is no memory.
uint8_t *poolAlphaOfRgba(const uint8_t *rgba, int stride, int width, int height);

// Whether every pixel of an rgba picture, rows `stride` bytes apart, is
// opaque.
bool isOpaqueRgba(const uint8_t *rgba, int stride, int width, int height);

// The size the frame states for its image buffer when `image` is that
// buffer: 0 when it states none, -1 when the frame's image is another.
int heldImageSize(mlt_frame frame, const uint8_t *image);

// Whether the frame's image buffer holds a picture of the size in the
// format, by the size the frame states for the buffer. MLT's own steps
// often state none (0), and a picture that is not the frame's image has
// none: such a buffer is taken at the picture's size, as MLT takes it.
bool bufferHoldsPicture(mlt_frame frame, const uint8_t *image, mlt_image_format format, int width, int height);

// The formats laid out by poolPictureAt.
bool isResizableLayout(mlt_image_format format);

// A pool image (with room after it) of a picture in MLT's layout of rgba,
// rgb, 4:2:2 or 4:2:0, grown or cut to another size: columns and rows past
// its own repeat its last ones, and those past the new size are left out.
// In 4:2:2 the last pixel of an odd row takes the V of the pair before it.
// Null when there is no memory.
uint8_t *poolPictureAt(const uint8_t *data, mlt_image_format format, int width, int height, int newWidth,
                      int newHeight);
