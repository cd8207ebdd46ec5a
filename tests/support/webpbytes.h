#pragma once

#include <QByteArray>
#include <QString>

// WebP files put together chunk by chunk, for the files that no encoder
// writes: sizes that disagree, canvases far larger than their frames,
// damaged data. Bitstreams come from files that ffmpeg encoded.

// A RIFF chunk: tag, little-endian payload size, payload, padded to an even
// size.
QByteArray riffChunk(const char *tag, const QByteArray &payload);

// "RIFF", size, "WEBP" and the chunks.
QByteArray webpContainer(const QByteArray &chunks);

// A "VP8X" chunk stating the canvas size.
QByteArray canvasChunk(int width, int height, bool animated, bool alpha = true);

// An "ANIM" chunk: transparent background, endless loop.
QByteArray animationChunk();

// An "ANMF" chunk at the canvas's top left that states the frame's size
// and delay, around the given chunks (a bitstream).
QByteArray frameChunk(int width, int height, int delayMs, const QByteArray &chunks);

// A "VP8L" chunk that holds the header of a lossless bitstream stating the
// size, then the given bytes (none: the header alone): enough to ask for a
// picture, not enough to decode one.
QByteArray losslessHeaderChunk(int width, int height, const QByteArray &after = QByteArray());

// The first chunk with the tag in a WebP file's bytes, whole; empty when it
// has none.
QByteArray chunkOf(const QByteArray &file, const char *tag);

// Where the chunk with the tag that comes index-th (from 0) among the
// top-level chunks of a WebP file's bytes starts; -1 when there are fewer.
int chunkOffset(const QByteArray &file, const char *tag, int index);

QByteArray fileBytes(const QString &path);

// Writes the bytes into the fixture folder under the name, whole or not at
// all, and returns the path; empty when it could not be written.
QString writeFixture(const QString &name, const QByteArray &bytes);

// Crafted files around real bitstreams (ffmpeg's flat lossless pictures),
// written once into the fixture folder; each returns the path, or an empty
// text when a part could not be made.

// A still whose canvas says 100 x 100 around a bitstream of size x size.
QString stillAroundALargerBitstream(int size);

// An animation whose canvas is size x size, with one 16 x 16 frame.
QString animationOnALargeCanvas(int size);

// An animation on a 64 x 64 canvas with one frame that says 16 x 16 around
// a bitstream of size x size.
QString animationFrameAroundALargerBitstream(int size);

// Damaged files: real pictures of ffmpeg's test pattern (63 x 47, an
// animation of four pictures of 100 ms) cut short as an interrupted copy
// leaves them, and crafted bitstreams whose data is junk. None can be
// decoded; all but the one cut in its header state sizes that pass every
// check. Written into the fixture folder; each returns the path, or an
// empty text when a part could not be made.

// A still, lossless or lossy, cut halfway through its picture.
QString stillCutInItsPicture(bool lossless);

// A lossy animation cut before its first frame, within its "ANIM" chunk.
QString animationCutInItsHeader();

// A lossy animation cut halfway through the frame of the index (from 0).
QString animationCutInFrame(int index);

// A still whose "VP8L" bitstream states the size, then holds junk.
QString losslessHeaderOverJunk(int width, int height);

// A 63 x 47 animation whose first picture (40 ms) decodes and whose second
// (10 s) is a lossless header over junk.
QString animationWithASecondFrameOfJunk();
