#pragma once

#include <cstdint>

// Hide one rectangle of an 8-bit RGB frame in place. The frame is W x H
// pixels, rows packed (W * 3 bytes each). The rectangle is given as its left
// column, its right margin (W minus the column just after it), its top row
// and its bottom margin (H minus the row just below it); any part of it
// outside the frame is left out.

// Smooths the rectangle with four recursive passes: down each column, right
// along each row, up each column, left along each row.
void blur_rect(uint8_t *frame, int width, int height, int left, int rightMargin, int top, int bottomMargin);

// Paints the picture at logoPath (UTF-8) over the rectangle, scaled to fit it
// with its aspect ratio kept, from the rectangle's top-left corner; its alpha
// blends it over the frame. Without a readable picture nothing changes.
void overlay_logo(uint8_t *frame, const char *logoPath, int width, int height, int left, int rightMargin,
                  int top, int bottomMargin);
