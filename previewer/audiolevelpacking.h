#pragma once

#include <QImage>
#include <QVector>
#include <functional>

// The audio-level image packs the levels of the first two channels of
// every frame, four values to a pixel, into an ARGB image two pixels high.

// The value kept for a channel level: the level scaled by 0.9, capped at
// 1.0, on a scale of 256.
double audioLevelValue(double level);

// The level values of a resource, two per frame that contributed.
class AudioLevelList
{
public:
    // Appends the values of channel 0 and channel 1.
    void addFrame(double level0, double level1);

    // A frame without audio repeats the last value for both channels, so
    // that gaps keep the level around them; at the start it adds nothing.
    void addFrameWithoutAudio();

    const QVector<double> &values() const { return m_values; }

private:
    QVector<double> m_values;
};

// Width of the image for a count of values: ((count + 3) / 4) / 2, so the
// values of up to the last two frames may be left out.
int audioLevelsImageWidth(int valueCount);

// Packs the values into the image: pixel p, at column p / 2 and row p % 2,
// holds values 4p to 4p + 3 as red, green, blue and alpha, each rounded to
// a byte; places past the end take the last value. stopRequested is asked
// before each pixel; once it says yes the remaining pixels stay 0. Gives a
// null image when the width is 0.
QImage packAudioLevels(const QVector<double> &values,
                       const std::function<bool()> &stopRequested = {});
