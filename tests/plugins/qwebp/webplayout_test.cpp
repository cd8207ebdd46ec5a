/*
 * Tests `readWebpLayout`, the reader of a WebP file's layout, in four ways. For ordinary files it
 * must agree with Qt's WebP handler on the picture count, size and delays. For crafted files whose
 * stated sizes disagree it must report the largest of them. For data that is not WebP it must
 * report nothing. For every prefix of a cut animation its picture count must rise steadily. Test
 * files come from ffmpeg through `makeMedia`, or are built chunk by chunk with the `webpbytes`
 * helpers, so each case controls exactly which sizes the bytes state.
 */
#include "coreapplication.h"
#include "mediafixtures.h"
#include "pngbytes.h"
#include "qwebp_fixtures.h"
#include "webpbytes.h"
#include "qwebp/webplayout.h"

#include <QBuffer>
#include <QImageReader>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace {

// What Qt's WebP handler makes of the bytes: the size and delay of every
// picture it decodes.
struct QtReading
{
    // Taken from `imageCount`, and it sets how many pictures the loop reads, so `sizes` and
    // `delays` always hold `count` entries each.
    int count = 0;
    std::vector<QSize> sizes;
    std::vector<int> delays;
};

// Takes the bytes by value because `QBuffer` needs a non-const array; the buffer points at this
// local copy, which outlives every read below.
QtReading readWithQt(QByteArray bytes)
{
    ensureCoreApplication();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "webp");
    // With detection off, only the handler named "webp" is tried, so bare chunks and bare
    // bitstreams reach it instead of being rejected by a content check.
    reader.setAutoDetectImageFormat(false);
    QtReading reading;
    reading.count = reader.imageCount();
    for (int i = 0; i < reading.count; ++i) {
        QImage picture;
        reader.read(&picture);
        reading.sizes.push_back(picture.size());
        // Read right after each picture, so delay i is paired with picture i, in the order that
        // `layout.delays` is compared against.
        reading.delays.push_back(reader.nextImageDelay());
    }
    return reading;
}

// One 63x47 frame of the ffmpeg test pattern, encoded by libwebp, the lossy encoder.
QByteArray lossyStill()
{
    return fileBytes(makeMedia("lossy-still.webp", {"-f", "lavfi", "-i", "testsrc=s=63x47:r=1:d=1", "-frames:v",
                                                    "1", "-c:v", "libwebp"}));
}

// Lossy pixels with a separate alpha chunk.
QByteArray lossyTranslucentStill()
{
    // `geq` keeps each colour channel and sets alpha to 4*X; on a width of 63 that runs from 0 up
    // to 248, so every column has its own alpha and none is clamped.
    return fileBytes(makeMedia("lossy-translucent-still.webp",
                               {"-f", "lavfi", "-i", "testsrc=s=63x47:r=1:d=1,format=rgba,geq=r='r(X\\,Y)':"
                                                     "g='g(X\\,Y)':b='b(X\\,Y)':a='4*X'",
                                "-frames:v", "1", "-c:v", "libwebp"}));
}

// Lossy frames that cover only the part of the canvas that changed.
QByteArray lossyAnimation()
{
    return fileBytes(makeMedia("lossy-animation.webp", {"-f", "lavfi", "-i", "testsrc2=s=96x64:r=10:d=1",
                                                        "-c:v", "libwebp_anim", "-loop", "0"}));
}

// libwebp also reads a bitstream without its container, in its chunk or
// alone.
QByteArray bareChunk()
{
    // Dropping the first 12 bytes (`RIFF`, its size and `WEBP`) leaves the file's first chunk with
    // its own header, which here is the bitstream of the lossless still.
    return fileBytes(opaqueStill()).mid(12);
}

QByteArray bareBitstream()
{
    // Dropping 8 more bytes (the chunk's tag and size) leaves only the bitstream.
    return fileBytes(opaqueStill()).mid(20);
}

struct OrdinaryFile
{
    const char *name;
    QByteArray (*bytes)();
};

void PrintTo(const OrdinaryFile &c, std::ostream *os)
{
    *os << c.name;
}

class WebpLayoutOfOrdinaryFiles : public testing::TestWithParam<OrdinaryFile>
{
};

// The producer counts on the layout for what Qt's handler would say after
// decoding: the number of pictures, their size and their delays.
TEST_P(WebpLayoutOfOrdinaryFiles, AgreesWithWhatQtDecodes)
{
    const QByteArray bytes = GetParam().bytes();
    ASSERT_FALSE(bytes.isEmpty());
    const QtReading qt = readWithQt(bytes);
    ASSERT_GT(qt.count, 0);

    const WebpLayout layout = readWebpLayout(bytes);

    EXPECT_TRUE(layout.recognised);
    EXPECT_EQ(layout.pictureCount(), qt.count);
    EXPECT_EQ(layout.delays, qt.delays);
    // The layout keeps one `pictureSize`, so every picture Qt decodes must have that same size,
    // animations included.
    for (const QSize &size : qt.sizes)
        EXPECT_EQ(layout.pictureSize, size);
    // Compared by area: the largest stated size can never be smaller than the size of the pictures
    // shown.
    EXPECT_GE(layout.largestSize.width() * layout.largestSize.height(),
              layout.pictureSize.width() * layout.pictureSize.height());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpLayoutOfOrdinaryFiles,
    testing::Values(OrdinaryFile{"LosslessStill", [] { return fileBytes(opaqueStill()); }},
                    OrdinaryFile{"LosslessTranslucentStill", [] { return fileBytes(translucentStill()); }},
                    OrdinaryFile{"LossyStill", lossyStill},
                    OrdinaryFile{"LossyTranslucentStill", lossyTranslucentStill},
                    OrdinaryFile{"ThreePictureAnimation", [] { return fileBytes(threePictureAnimation()); }},
                    OrdinaryFile{"ShortPictureAnimation", [] { return fileBytes(shortPictureAnimation()); }},
                    OrdinaryFile{"LossyAnimation", lossyAnimation},
                    OrdinaryFile{"BareChunk", bareChunk}, OrdinaryFile{"BareBitstream", bareBitstream}),
    CaseName());

QByteArray smallBitstream()
{
    // A small, valid lossless bitstream, used as filler so that crafted files have a real picture
    // beside the sizes under test.
    return chunkOf(fileBytes(checkerStill()), "VP8L");
}

// A lossy key frame header stating the size, and nothing after it.
QByteArray lossyHeaderChunk(int width, int height)
{
    // Six fixed leading bytes, then width and height as 14-bit little-endian values; the top two
    // bits of each high byte stay zero. For example, 16383 becomes 0xff then 0x3f, the largest
    // size this field can state.
    QByteArray payload("\x10\x02\x00\x9d\x01\x2a", 6);
    for (int value : {width, height}) {
        payload.append(char(value & 0xff));
        payload.append(char((value >> 8) & 0x3f));
    }
    return riffChunk("VP8 ", payload);
}

// A container that says it ends before its last chunk.
QByteArray chunkPastTheStatedEnd()
{
    // The container's stated length covers only the small bitstream.
    QByteArray bytes = webpContainer(smallBitstream());
    // This chunk lies past that stated end, yet the case expects its 16000x16000 to count as the
    // largest size.
    return bytes + losslessHeaderChunk(16000, 16000);
}

struct StatedSize
{
    const char *name;
    QByteArray (*bytes)();
    // The largest size the layout must report for the case's bytes.
    QSize largest;
};

void PrintTo(const StatedSize &c, std::ostream *os)
{
    *os << c.name;
}

class WebpLayoutOfCraftedFiles : public testing::TestWithParam<StatedSize>
{
};

// A decoder allocates by whichever size it reads first, and the sizes of a
// crafted file need not agree: the canvas, each frame and each bitstream
// count alike, wherever they stand.
TEST_P(WebpLayoutOfCraftedFiles, SeesTheLargestSizeStated)
{
    const WebpLayout layout = readWebpLayout(GetParam().bytes());
    EXPECT_TRUE(layout.recognised);
    EXPECT_EQ(layout.largestSize, GetParam().largest);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WebpLayoutOfCraftedFiles,
    testing::Values(
        StatedSize{"CanvasOfAStill",
                   [] { return webpContainer(canvasChunk(30000, 20, false) + smallBitstream()); }, QSize(30000, 20)},
        StatedSize{"BitstreamLargerThanItsCanvas",
                   [] { return webpContainer(canvasChunk(100, 100, false) + losslessHeaderChunk(16000, 16000)); },
                   QSize(16000, 16000)},
        StatedSize{"CanvasOfAnAnimation",
                   [] {
                       return webpContainer(canvasChunk(23170, 23170, true) + animationChunk()
                                            + frameChunk(16, 16, 100, smallBitstream()));
                   },
                   QSize(23170, 23170)},
        StatedSize{"FrameLargerThanItsBitstream",
                   [] {
                       // The frame header states 20000x30 while its bitstream is the small
                       // checker, so the frame header's size wins here.
                       return webpContainer(canvasChunk(64, 64, true) + animationChunk()
                                            + frameChunk(20000, 30, 100, smallBitstream()));
                   },
                   QSize(20000, 30)},
        StatedSize{"BitstreamLargerThanItsFrame",
                   [] {
                       return webpContainer(canvasChunk(64, 64, true) + animationChunk()
                                            + frameChunk(16, 16, 100, losslessHeaderChunk(16000, 16000)));
                   },
                   QSize(16000, 16000)},
        StatedSize{"LaterFrame",
                   [] {
                       // Only the second frame states 9000x9000, so the layout must read past the
                       // first frame to find it.
                       return webpContainer(canvasChunk(64, 64, true) + animationChunk()
                                            + frameChunk(16, 16, 100, smallBitstream())
                                            + frameChunk(16, 16, 100, losslessHeaderChunk(9000, 9000)));
                   },
                   QSize(9000, 9000)},
        StatedSize{"LossyBitstream", [] { return webpContainer(lossyHeaderChunk(16383, 16383)); },
                   QSize(16383, 16383)},
        StatedSize{"SecondBitstream",
                   [] { return webpContainer(smallBitstream() + losslessHeaderChunk(12000, 12000)); },
                   QSize(12000, 12000)},
        StatedSize{"PastTheStatedEnd", chunkPastTheStatedEnd, QSize(16000, 16000)},
        StatedSize{"BareChunk", [] { return losslessHeaderChunk(16000, 16000); }, QSize(16000, 16000)},
        StatedSize{"BareBitstream", [] { return losslessHeaderChunk(16000, 16000).mid(8); },
                   QSize(16000, 16000)}),
    CaseName());

struct OtherData
{
    const char *name;
    QByteArray (*bytes)();
};

void PrintTo(const OtherData &c, std::ostream *os)
{
    *os << c.name;
}

class WebpLayoutOfOtherData : public testing::TestWithParam<OtherData>
{
};

TEST_P(WebpLayoutOfOtherData, IsNotRecognised)
{
    const WebpLayout layout = readWebpLayout(GetParam().bytes());
    // Data that is not recognised also reports no pictures, so a caller that checks only the count
    // still rejects it.
    EXPECT_FALSE(layout.recognised);
    EXPECT_EQ(layout.pictureCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Data, WebpLayoutOfOtherData,
    testing::Values(OtherData{"Empty", [] { return QByteArray(); }},
                    OtherData{"ContainerHeaderCut", [] { return QByteArray("RIFF\x20\0\0\0WEB", 11); }},
                    OtherData{"Text", [] { return QByteArray("RIFF and more, but no picture\n"); }},
                    OtherData{"OtherRiff", [] { return QByteArray("RIFF\x04\0\0\0AVI LIST\0\0\0\0", 20); }},
                    OtherData{"Png",
                              [] {
                                  QImage image(8, 8, QImage::Format_RGB32);
                                  image.fill(Qt::red);
                                  return pngBytes(image);
                              }}),
    CaseName());

// A file cut anywhere, as a crafted or half-written one is, is read as far
// as it goes: a picture counts once its frame's header is whole, and no
// picture is found that the whole file does not hold.
TEST(WebpLayoutOfCutFiles, CountsOnlyPicturesWhoseHeadersAreWhole)
{
    const QByteArray whole = fileBytes(threePictureAnimation());
    ASSERT_FALSE(whole.isEmpty());
    const int pictures = readWebpLayout(whole).pictureCount();
    ASSERT_EQ(pictures, 3);
    int previous = 0;
    // Starts at 12, the length of the container header; every prefix from there on must still be
    // recognised as WebP.
    for (int length = 12; length <= whole.size(); ++length) {
        const WebpLayout layout = readWebpLayout(whole.left(length));
        ASSERT_TRUE(layout.recognised) << "length " << length;
        // Adding bytes never loses a picture already counted, and no prefix ever counts more than
        // the whole file's 3.
        ASSERT_GE(layout.pictureCount(), previous) << "length " << length;
        ASSERT_LE(layout.pictureCount(), pictures) << "length " << length;
        previous = layout.pictureCount();
    }
    // The first 40 bytes hold no whole frame header, so no picture has been counted yet.
    EXPECT_EQ(readWebpLayout(whole.left(40)).pictureCount(), 0);
}

} // namespace
