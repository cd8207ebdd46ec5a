#pragma once

#include <framework/mlt.h>

// MLT 7.12's avcolor_space converter lays a 4:2:2 picture of an odd width
// out as FFmpeg does, each row one chroma pair wide too many for MLT's
// layout of 2 * width bytes. Converting into 4:2:2 it writes the last row
// past the picture, where MLT's copies of the image (its stills, the
// engine's WebP pictures) do not reach; converting out of 4:2:2 it reads
// each row two bytes further on than the last, so that a picture laid out
// by MLT comes out sheared and its last row is read from past the picture.
// MLT asks for such conversions wherever a 4:2:2 step meets a picture of an
// odd width: its deinterlacer takes every clip of a project in 4:2:2,
// stills come at whatever size they are asked for, and a letterbox in a
// transition or a clip's own size may well be odd.
//
// Every avcolor_space filter is made with a step that gives each frame the
// engine's conversion: between packed rgb or rgba and 4:2:2 of an odd width
// it has MLT's converter convert the picture one pixel wider, the last
// column repeated, and hands it over in MLT's layout, the last pixel of a
// 4:2:2 row with its U alone; the V it lacks is taken from the pair before
// it. Every other conversion is MLT's own.
void guardOddWidthConversions(mlt_repository repository);
