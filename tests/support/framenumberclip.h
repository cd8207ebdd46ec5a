#pragma once

#include "mediafixtures.h"

#include <QImage>
#include <QRect>

// A 1920 x 1080 clip at 25 frames per second whose frame n shows n in
// binary: twelve upright bands, the most significant bit at the left, white
// for 1 and black for 0. Black and white survive the encoder, the colour
// conversions and the scaling down to a thumbnail.
inline QString frameNumberClip(int frameCount)
{
    return makeMedia(
        QStringLiteral("frame-numbers-%1.mp4").arg(frameCount),
        {"-f", "lavfi", "-i", "color=c=black:s=12x2:r=25",
         "-vf", "geq=lum='if(bitand(N\\,pow(2\\,11-X))\\,235\\,16)':cb=128:cr=128,"
                "scale=1920:1080:flags=neighbor,format=yuv420p",
         "-frames:v", QString::number(frameCount), "-c:v", "libx264", "-preset", "ultrafast",
         "-g", "50", "-pix_fmt", "yuv420p"});
}

constexpr int frameNumberBands = 12;

// The frame number that the area of an image shows, or -1 when any band is
// neither clearly black nor clearly white (a red, transparent or foreign
// picture, say).
inline int frameNumberShown(const QImage &image, const QRect &area)
{
    int number = 0;
    const int y = area.top() + area.height() / 2;
    for (int band = 0; band < frameNumberBands; ++band) {
        const int x = area.left() + (2 * band + 1) * area.width() / (2 * frameNumberBands);
        if (!image.valid(x, y))
            return -1;
        const QRgb pixel = image.pixel(x, y);
        const int low = qMin(qRed(pixel), qMin(qGreen(pixel), qBlue(pixel)));
        const int high = qMax(qRed(pixel), qMax(qGreen(pixel), qBlue(pixel)));
        if (qAlpha(pixel) != 255)
            return -1;
        if (low > 160)
            number = number * 2 + 1;
        else if (high < 96)
            number = number * 2;
        else
            return -1;
    }
    return number;
}
