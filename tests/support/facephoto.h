#pragma once

// The photo with one face that the face filter's tests work on. The build
// fetches it (cmake/FacePhoto.cmake) into its fixture folder.

#include <QImage>
#include <QRect>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

inline QString facePhotoPath()
{
    return QStringLiteral(TAVERO_FACE_PHOTO);
}

// The photo in 8-bit RGB, or a null image when the build could not fetch it.
inline QImage facePhoto()
{
    return QImage(facePhotoPath()).convertToFormat(QImage::Format_RGB888);
}

constexpr const char *facePhotoMissing =
    "the face photo is missing; the build fetches it from Debian's python3-skimage package";

// Where the face lies in the photo, give or take a few pixels.
inline QRect faceInPhoto()
{
    return QRect(174, 64, 99, 99);
}

// The image's pixels with rows packed, three bytes a pixel.
inline std::vector<uint8_t> packedRgb(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const size_t rowBytes = size_t(rgb.width()) * 3;
    std::vector<uint8_t> pixels(rowBytes * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(pixels.data() + rowBytes * size_t(y), rgb.constScanLine(y), rowBytes);
    return pixels;
}
