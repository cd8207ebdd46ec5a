/*
 * Turns per-frame channel levels into byte-sized values and packs them, four to a pixel, into an
 * ARGB image two rows high.
 */
#include "audiolevelpacking.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace {

int valueAsByte(double value)
{
    // Values are rounded, then clamped: 256, which any level capped at 1.0 reaches, becomes 255.
    return qBound(0L, std::lround(value), 255L);
}

double valueAt(const QVector<double> &values, int index)
{
    // The last value fills indexes past the end. The list is never empty here, since
    // packAudioLevels returns before packing when the width is 0.
    return index < values.size() ? values.at(index) : values.constLast();
}

QRgb packedPixel(const QVector<double> &values, int pixel)
{
    const int first = 4 * pixel;
    return qRgba(valueAsByte(valueAt(values, first)), valueAsByte(valueAt(values, first + 1)),
                 valueAsByte(valueAt(values, first + 2)), valueAsByte(valueAt(values, first + 3)));
}

} // namespace

double audioLevelValue(double level)
{
    // For example, level 0.5 gives 0.45 * 256 = 115.2, and every level from about 1.11 up gives
    // 256.
    return std::min(level * 0.9, 1.0) * 256.0;
}

void AudioLevelList::addFrame(double level0, double level1)
{
    m_values.append(audioLevelValue(level0));
    m_values.append(audioLevelValue(level1));
}

void AudioLevelList::addFrameWithoutAudio()
{
    if (m_values.isEmpty())
        return;
    const double last = m_values.constLast();
    m_values.append(last);
    m_values.append(last);
}

int audioLevelsImageWidth(int valueCount)
{
    // For example, 10 values give (13 / 4) / 2 = 1, a single column whose two pixels hold values 0
    // to 7; values 8 and 9 are dropped.
    return ((valueCount + 3) / 4) / 2;
}

QImage packAudioLevels(const QVector<double> &values, const std::function<bool()> &stopRequested)
{
    const int width = audioLevelsImageWidth(values.size());
    if (width <= 0)
        return QImage();

    QImage image(width, 2, QImage::Format_ARGB32);
    if (image.isNull())  // too large to allocate
        return image;
    image.fill(0);
    // Pixels run column by column: pixel 0 goes to (0,0), pixel 1 to (0,1) and pixel 2 to (1,0).
    for (int pixel = 0; pixel < 2 * width; ++pixel) {
        if (stopRequested && stopRequested())
            break;
        image.setPixel(pixel / 2, pixel % 2, packedPixel(values, pixel));
    }
    return image;
}
