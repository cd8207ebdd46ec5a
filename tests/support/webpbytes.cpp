/*
 * Builds WebP files byte by byte as RIFF chunks, both well-formed and deliberately broken. It also
 * finds chunks in existing files and writes results into the fixture folder. Flat pictures come
 * from flatWebp and test patterns from makeMedia. Their VP8L bitstream is cut out with chunkOf and
 * rewrapped under canvas or frame headers that state other sizes. Cut fixtures keep a leading part
 * of a real file, with the cut placed by chunkOffset. Every builder returns an empty path when its
 * source file could not be made, or when a chunk was not found.
 */
#include "webpbytes.h"

#include "mediafixtures.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QtEndian>

namespace {

// Writes the lowest bytes of the value, least significant first: le(0x123456, 3) gives 56 34 12.
QByteArray le(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
    return out;
}

} // namespace

QByteArray riffChunk(const char *tag, const QByteArray &payload)
{
    // The size field counts only the payload. An odd payload gets one pad byte after it that is
    // not counted.
    QByteArray chunk = QByteArray(tag, 4) + le(quint32(payload.size()), 4) + payload;
    if (payload.size() % 2)
        chunk.append('\0');
    return chunk;
}

QByteArray webpContainer(const QByteArray &chunks)
{
    // The RIFF size covers the "WEBP" tag and all the chunks, hence the 4 added.
    return "RIFF" + le(quint32(4 + chunks.size()), 4) + "WEBP" + chunks;
}

QByteArray canvasChunk(int width, int height, bool animated, bool alpha)
{
    // One flag byte marks animation and alpha. Three zero bytes follow it, then width and height,
    // each stored minus one in three bytes (100 is stored as 99).
    const char flags = char((animated ? 0x02 : 0) | (alpha ? 0x10 : 0));
    return riffChunk("VP8X", QByteArray(1, flags) + QByteArray(3, '\0') + le(quint32(width - 1), 3)
                                 + le(quint32(height - 1), 3));
}

QByteArray animationChunk()
{
    return riffChunk("ANIM", QByteArray(6, '\0'));
}

QByteArray frameChunk(int width, int height, int delayMs, const QByteArray &chunks)
{
    // A frame at offset 0,0, with its size stored minus one and its delay in milliseconds, then a
    // zero byte. The frame's own chunks follow it inside the payload.
    return riffChunk("ANMF", le(0, 3) + le(0, 3) + le(quint32(width - 1), 3) + le(quint32(height - 1), 3)
                                 + le(quint32(delayMs), 3) + QByteArray(1, '\0') + chunks);
}

QByteArray losslessHeaderChunk(int width, int height, const QByteArray &after)
{
    // Width minus one fills the low 14 bits and height minus one the next 14, so 63 x 47 gives 62
    // | 46 << 14, plus the bit at 28.
    const quint32 bits = quint32(width - 1) | quint32(height - 1) << 14 | 1u << 28;
    return riffChunk("VP8L", QByteArray(1, '\x2f') + le(bits, 4) + after);
}

int chunkOffset(const QByteArray &file, const char *tag, int index)
{
    // Chunks start after the 12-byte RIFF and WEBP header. The walk stops when fewer than 8 bytes
    // are left for a chunk header.
    for (int offset = 12; offset + 8 <= file.size();) {
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + offset + 4);
        // index drops only on a tag match, so index 1 finds the second chunk with that tag.
        if (file.mid(offset, 4) == QByteArray(tag, 4) && index-- == 0)
            return offset;
        // Skips the header, the payload and any pad byte, using the size written in the file.
        offset += int(8 + size + (size & 1));
    }
    return -1;
}

QByteArray chunkOf(const QByteArray &file, const char *tag)
{
    const int offset = chunkOffset(file, tag, 0);
    if (offset < 0)
        return QByteArray();
    const quint32 size = qFromLittleEndian<quint32>(file.constData() + offset + 4);
    // The whole chunk, header and pad included, so it can be copied into another file unchanged.
    return file.mid(offset, int(8 + size + (size & 1)));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFixture(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(fixtureFolder()).filePath(name);
    // QSaveFile writes to a temporary file and only replaces the target on commit, so a failure
    // leaves no partial fixture.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QString();
    return path;
}

namespace {

QByteArray flatBitstream(int size)
{
    // The VP8L chunk of a lossless square still of the given size.
    return chunkOf(fileBytes(flatWebp(size, size)), "VP8L");
}

QString craftedFixture(const QString &name, const QByteArray &bitstream, const QByteArray &bytes)
{
    // An empty bitstream means flatWebp or chunkOf failed, so no file is written.
    return bitstream.isEmpty() ? QString() : writeFixture(name, bytes);
}

} // namespace

QString stillAroundALargerBitstream(int size)
{
    const QByteArray bitstream = flatBitstream(size);
    // The canvas claims 100 x 100, but the bitstream inside is size x size.
    return craftedFixture(QStringLiteral("crafted-100x100-around-%1.webp").arg(size), bitstream,
                          webpContainer(canvasChunk(100, 100, false) + bitstream));
}

QString animationOnALargeCanvas(int size)
{
    // A 16 x 16 frame on a canvas of size x size.
    const QByteArray bitstream = flatBitstream(16);
    return craftedFixture(QStringLiteral("crafted-canvas-%1.webp").arg(size), bitstream,
                          webpContainer(canvasChunk(size, size, true) + animationChunk()
                                        + frameChunk(16, 16, 100, bitstream)));
}

QString animationFrameAroundALargerBitstream(int size)
{
    const QByteArray bitstream = flatBitstream(size);
    // The frame header claims 16 x 16 on a 64 x 64 canvas, but its bitstream is size x size.
    return craftedFixture(QStringLiteral("crafted-frame-around-%1.webp").arg(size), bitstream,
                          webpContainer(canvasChunk(64, 64, true) + animationChunk()
                                        + frameChunk(16, 16, 100, bitstream)));
}

namespace {

QString testPatternWebp(bool lossless, bool animated)
{
    // At 10 frames per second, 0.4 seconds gives 4 frames to the animation, of which the still
    // keeps one.
    QStringList arguments{"-f", "lavfi", "-i", "testsrc2=s=63x47:r=10:d=0.4"};
    if (animated)
        arguments << "-c:v" << "libwebp_anim" << "-loop" << "0";
    else
        arguments << "-frames:v" << "1" << "-c:v" << "libwebp";
    if (lossless)
        arguments << "-lossless" << "1";
    return makeMedia(QStringLiteral("pattern-%1-%2.webp")
                         .arg(animated ? "animation" : "still", lossless ? "lossless" : "lossy"),
                     arguments);
}

QString cutFixture(const QString &name, const QByteArray &bytes, int length)
{
    // A length of zero or less means the chunk was not found, so the fixture is not made.
    return bytes.isEmpty() || length <= 0 ? QString() : writeFixture(name, bytes.left(length));
}

QByteArray junk()
{
    return QByteArray(64, '\x5a');
}

} // namespace

QString stillCutInItsPicture(bool lossless)
{
    const QByteArray bytes = fileBytes(testPatternWebp(lossless, false));
    // Kept up to half the file, which ends the still partway through its picture data.
    return cutFixture(QStringLiteral("cut-still-%1.webp").arg(lossless ? "lossless" : "lossy"), bytes,
                      bytes.size() / 2);
}

QString animationCutInItsHeader()
{
    const QByteArray bytes = fileBytes(testPatternWebp(false, true));
    const int header = chunkOffset(bytes, "ANIM", 0);
    // 8 bytes of chunk header plus 2 of the 6 bytes of the animation header.
    return cutFixture(QStringLiteral("cut-animation-header.webp"), bytes, header < 0 ? 0 : header + 10);
}

QString animationCutInFrame(int index)
{
    const QByteArray bytes = fileBytes(testPatternWebp(false, true));
    const int frame = chunkOffset(bytes, "ANMF", index);
    // The frame's payload size as written in its header.
    const int frameSize = frame < 0 ? 0 : int(qFromLittleEndian<quint32>(bytes.constData() + frame + 4));
    return cutFixture(QStringLiteral("cut-animation-frame-%1.webp").arg(index), bytes,
                      frame < 0 ? 0 : frame + 8 + frameSize / 2);
}

QString losslessHeaderOverJunk(int width, int height)
{
    return writeFixture(QStringLiteral("junk-%1x%2.webp").arg(width).arg(height),
                        webpContainer(losslessHeaderChunk(width, height, junk())));
}

QString animationWithASecondFrameOfJunk()
{
    // The first frame is a real 63 x 47 picture shown for 40 ms. The second keeps the same header
    // over filler bytes and lasts 10000 ms.
    const QByteArray bitstream = chunkOf(fileBytes(flatWebp(63, 47)), "VP8L");
    return craftedFixture(QStringLiteral("animation-second-frame-junk.webp"), bitstream,
                          webpContainer(canvasChunk(63, 47, true) + animationChunk()
                                        + frameChunk(63, 47, 40, bitstream)
                                        + frameChunk(63, 47, 10000, losslessHeaderChunk(63, 47, junk()))));
}
