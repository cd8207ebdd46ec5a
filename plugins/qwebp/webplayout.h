#pragma once

#include <QByteArray>
#include <QSize>
#include <vector>

// What a WebP file says about itself, read from its chunks without decoding
// anything: the sizes it states and the pictures it holds.
//
// libwebp reads a RIFF container ("RIFF", size, "WEBP", chunks) and also a
// bare bitstream: a "VP8 " or "VP8L" chunk without the container, or the
// bitstream alone. Every size that any of these forms states is seen here,
// so that a limit checked against them holds for anything a decoder could
// allocate from the file:
// - the canvas of a "VP8X" chunk;
// - the frame of every "ANMF" chunk;
// - the header of every "VP8 " and "VP8L" bitstream, at the top level and
//   inside every frame.
struct WebpLayout
{
    // The data has one of the forms above. A file that has none is not WebP.
    bool recognised = false;
    bool animated = false;
    // The size of the decoded pictures: the canvas of an animation, which
    // every frame is drawn into, or the bitstream of a still.
    QSize pictureSize;
    // Of all the sizes stated, the one with the most pixels.
    QSize largestSize;
    // The display time of each picture in milliseconds, in file order: the
    // frames of an animation, or one 0 for a still. Empty when no picture
    // can come of the data.
    std::vector<int> delays;

    int pictureCount() const { return int(delays.size()); }
};

WebpLayout readWebpLayout(const QByteArray &data);
