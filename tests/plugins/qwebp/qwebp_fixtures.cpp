/*
 * Supports the qwebp tests by generating lossless WebP files with ffmpeg through makeMedia and
 * decoding a reference picture the same way. QwebpHarness opens the qwebp producer on a profile
 * whose frame rate is set before each open. It fetches frames at positions and runs either the
 * full image request or the producer's own step. deliveredBy records each image step's result in a
 * Delivered that keeps both the frame's buffer address and a copy of its bytes. The peak memory
 * helpers read and reset the process's resident high-water mark through /proc.
 */
#include "qwebp_fixtures.h"

#include "mediafixtures.h"
#include "mltstartup.h"
#include "qwebp/producer_qwebp.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString losslessWebp(const QString &name, const QString &source, const QString &codec)
{
    // Lossless encoding keeps pixels exact, and output stops after 100 frames.
    return makeMedia(name, {"-f", "lavfi", "-i", source, "-frames:v", "100", "-c:v", codec, "-lossless", "1",
                            "-loop", "0"});
}

} // namespace

QString threePictureAnimation()
{
    return threePictureAnimation(64, 48, 100);
}

QString threePictureAnimation(int width, int height, int delayMs)
{
    // The rate of 1000/delay frames a second makes each picture last delayMs. For 100 ms that is
    // rate 10 over 0.3 s, so three pictures, with geq making picture 0 red, 1 green and 2 blue.
    // The file name carries the parameters, so different requests produce different files.
    return losslessWebp(QStringLiteral("three-pictures-%1x%2-%3ms.webp").arg(width).arg(height).arg(delayMs),
                        QStringLiteral("nullsrc=s=%1x%2:r=1000/%3:d=%4,format=rgb24,"
                                       "geq=r='255*eq(N\\,0)':g='255*eq(N\\,1)':b='255*eq(N\\,2)'")
                            .arg(width)
                            .arg(height)
                            .arg(delayMs)
                            .arg(3 * delayMs / 1000.0),
                        "libwebp_anim");
}

QString shortPictureAnimation()
{
    // A rate of 100 over 0.06 s makes six pictures whose red value is 40 times the picture number.
    return losslessWebp("short-pictures.webp",
                        "nullsrc=s=64x48:r=100:d=0.06,format=rgb24,geq=r='40*N':g=0:b=0", "libwebp_anim");
}

QString opaqueStill()
{
    return losslessWebp("opaque-still.webp", "testsrc=s=63x47:r=1:d=1", "libwebp");
}

QString translucentStill()
{
    // Alpha is 4*X, reaching 248 at the last column, X=62.
    return losslessWebp("translucent-still.webp",
                        "testsrc=s=63x47:r=1:d=1,format=rgba,"
                        "geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='4*X'",
                        "libwebp");
}

QString checkerStill()
{
    // mod(X+Y,2) alternates pure black and white at every pixel.
    return losslessWebp("checker-still.webp",
                        "nullsrc=s=16x16:r=1:d=1,format=rgb24,"
                        "geq=r='255*mod(X+Y\\,2)':g='255*mod(X+Y\\,2)':b='255*mod(X+Y\\,2)'",
                        "libwebp");
}

QImage ffmpegPicture(const QString &path)
{
    // An empty path from makeMedia means decoding failed and yields a null QImage.
    const QString png = makeMedia(QFileInfo(path).completeBaseName() + "-decoded.png",
                                  {"-i", path, "-frames:v", "1", "-pix_fmt", "rgba"});
    return png.isEmpty() ? QImage() : QImage(png).convertToFormat(QImage::Format_ARGB32);
}

QRgb Delivered::pixel(int x, int y) const
{
    if (format == mlt_image_rgba) {
        // Rows are packed at width*4 bytes, without the scan-line padding Qt uses.
        const uint8_t *p = bytes.data() + (size_t(y) * width + x) * 4;
        return qRgba(p[0], p[1], p[2], p[3]);
    }
    // Any format other than rgba is read as packed 3-byte rgb.
    const uint8_t *p = bytes.data() + (size_t(y) * width + x) * 3;
    return qRgb(p[0], p[1], p[2]);
}

QImage Delivered::toImage() const
{
    // A null image makes comparisons against an expected picture fail.
    if (error || bytes.empty() || (format != mlt_image_rgba && format != mlt_image_rgb))
        return QImage();
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, pixel(x, y));
    return image;
}

QwebpHarness::QwebpHarness()
{
    startMlt();
    profile = mlt_profile_init(nullptr);
}

QwebpHarness::~QwebpHarness()
{
    // The producer is closed before the profile it was made on.
    producer.reset();
    mlt_profile_close(profile);
}

mlt_producer QwebpHarness::open(const QString &path, int fpsNum, int fpsDen)
{
    // The rate must be set before the producer is created on this profile.
    profile->frame_rate_num = fpsNum;
    profile->frame_rate_den = fpsDen;
    // Resetting the pointer closes any previously opened producer.
    producer.reset(mlt_factory_producer(profile, "qwebp", path.toUtf8().constData()));
    return producer.get();
}

FramePtr QwebpHarness::frameAt(mlt_position position)
{
    mlt_producer_seek(producer.get(), position);
    mlt_frame frame = nullptr;
    mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer.get()), &frame, 0);
    return FramePtr(frame);
}

namespace {

using ImageStep = int (*)(mlt_frame, uint8_t **, mlt_image_format *, int *, int *, int);

Delivered deliveredBy(ImageStep step, mlt_frame frame, mlt_image_format format, int width, int height)
{
    Delivered delivered;
    uint8_t *image = nullptr;
    delivered.format = format;
    delivered.width = width;
    delivered.height = height;
    // The step overwrites the requested format and size with what it actually delivered.
    delivered.error = step(frame, &image, &delivered.format, &delivered.width, &delivered.height, 0);
    delivered.address = image;
    // The size comes from the frame's own record, so it can be checked independently of the copy's
    // length.
    mlt_properties_get_data(MLT_FRAME_PROPERTIES(frame), "image", &delivered.size);
    // The copy length is computed from the delivered format and dimensions, and only on success.
    if (!delivered.error && image)
        delivered.bytes.assign(image, image + mlt_image_format_size(delivered.format, delivered.width,
                                                                    delivered.height, nullptr));
    return delivered;
}

} // namespace

Delivered QwebpHarness::imageOf(mlt_frame frame, mlt_image_format format, int width, int height)
{
    return deliveredBy(mlt_frame_get_image, frame, format, width, height);
}

Delivered QwebpHarness::producerImageOf(mlt_frame frame, mlt_image_format format, int width, int height)
{
    // Removes the step on top of the frame's stack and calls qwebp_get_image in its place, so
    // nothing that mlt_frame_get_image adds takes part.
    mlt_frame_pop_get_image(frame);
    return deliveredBy(qwebp_get_image, frame, format, width, height);
}

Delivered QwebpHarness::playAt(mlt_position position, mlt_image_format format, int width, int height)
{
    const FramePtr frame = frameAt(position);
    // The frame closes on return, so only the copied bytes of the result stay usable, not its
    // address.
    return imageOf(frame.get(), format, width, height);
}

char colourLetter(QRgb pixel)
{
    switch (pixel) {
    // Only exact opaque colours match; any near colour gives '?'.
    case 0xffff0000: return 'R';
    case 0xff00ff00: return 'G';
    case 0xff0000ff: return 'B';
    default: return '?';
    }
}

void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // If /proc cannot be opened, the reset is silently skipped.
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

long long peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch peak =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    // The value is in kB: 2048 kB gives 2097152 bytes. A missing line or unreadable file gives 0.
    return peak.hasMatch() ? peak.captured(1).toLongLong() * 1024 : 0;
}
