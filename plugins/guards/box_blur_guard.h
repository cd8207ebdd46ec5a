#pragma once

#include <framework/mlt.h>

// MLT 7.12's box blur takes a radius up to half a side of the picture; at
// half an even side it reads past the rows (or columns) it has summed, so
// that the blurred picture holds memory that nothing wrote, and at more it
// is cut back to that half. An odd side is blurred soundly at any radius.
// Its filters ask for radii from their settings: box_blur from its own,
// pillar_echo 4 % of the picture's width by default, which reaches half the
// height of a panorama about 12 times wider than high.
//
// Every box_blur and pillar_echo filter is made with a step of the engine's
// beneath and above its own. Where the filter would blur a side of an even
// length by half that length or more, the step beneath hands it the picture
// one row (column) longer, the last repeated, which MLT blurs by the same
// radius, cut back as it would be; the step above takes the extra row
// (column) off again. Every other picture is left to MLT as it is.
void guardBoxBlurs(mlt_repository repository);

