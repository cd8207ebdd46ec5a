#pragma once

// Guard on the frame conversion of MLT 7.12's avcolor_space filter. It
// hands 4:2:2 and 4:2:0 pictures of an odd width to FFmpeg in MLT's layout,
// which FFmpeg reads a chroma pair wider: sheared, past their end and
// wrongly coloured; rows under 16 pixels overrun by FFmpeg's vectors.
// Drop once the conversion takes such widths soundly.

#include <framework/mlt.h>

void guardFrameConversions(mlt_repository repository);
