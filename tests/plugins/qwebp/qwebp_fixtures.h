#pragma once

#include <QImage>
#include <QString>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// WebP files made with ffmpeg at test time, all lossless so that pixels
// can be compared exactly.
QString threePictureAnimation();   // 64x48: red, lime, blue, 100 ms each
QString threePictureAnimation(int width, int height, int delayMs);
QString shortPictureAnimation();   // 64x48: six pictures of 10 ms, red 0, 40, ... 200
QString opaqueStill();             // 63x47 test pattern without alpha
QString translucentStill();        // 63x47 test pattern, alpha rising from left to right
QString checkerStill();            // 16x16 black and white one-pixel checker

// The first picture that ffmpeg decodes from a file, as ARGB32.
QImage ffmpegPicture(const QString &path);

struct FrameCloser
{
    void operator()(mlt_frame frame) const { mlt_frame_close(frame); }
};
using FramePtr = std::unique_ptr<mlt_frame_s, FrameCloser>;

struct ProducerCloser
{
    void operator()(mlt_producer producer) const { mlt_producer_close(producer); }
};
using ProducerPtr = std::unique_ptr<mlt_producer_s, ProducerCloser>;

// What an image step delivered.
struct Delivered
{
    int error = 1;
    mlt_image_format format = mlt_image_none;
    int width = 0;
    int height = 0;
    const uint8_t *address = nullptr;  // the buffer as delivered, owned by the frame
    int size = 0;                      // the byte size the frame recorded for it
    std::vector<uint8_t> bytes;        // a copy of the image

    // A pixel of an rgba or packed rgb image.
    QRgb pixel(int x, int y) const;
    // The image as ARGB32, for comparisons.
    QImage toImage() const;
};

// MLT started with the engine's services, and one producer made by name
// through MLT's factory on a profile of the given frame rate.
class QwebpHarness
{
public:
    QwebpHarness();
    ~QwebpHarness();

    mlt_producer open(const QString &path, int fpsNum = 25, int fpsDen = 1);
    FramePtr frameAt(mlt_position position);
    static Delivered imageOf(mlt_frame frame, mlt_image_format format, int width, int height);
    // The producer's own image step alone, without the conversion that
    // MLT's frame adds after it.
    static Delivered producerImageOf(mlt_frame frame, mlt_image_format format, int width, int height);
    // A frame step and an image step at the position, as playback does.
    Delivered playAt(mlt_position position, mlt_image_format format, int width, int height);

    mlt_profile profile = nullptr;
    ProducerPtr producer;
};

// Names parameterised cases by their "name" field.
struct CaseName
{
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &info) const
    {
        return info.param.name;
    }
};

// The peak resident memory of this process since the last reset: what a
// step allocated at its most, though it has freed it since.
void resetPeakResident();
long long peakResidentBytes();

// 'R', 'G' or 'B' for the pure colours of the three-picture animation, '?'
// for anything else.
char colourLetter(QRgb pixel);
