#include "facepainting.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cstddef>

namespace {

constexpr int channels = 3;

// The rectangle given by its margins, as columns [left, right) and rows
// [top, bottom), cut to the frame.
struct Span
{
    int left, right, top, bottom;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool isEmpty() const { return width() <= 0 || height() <= 0; }
};

Span spanInFrame(int width, int height, int left, int rightMargin, int top, int bottomMargin)
{
    return Span{std::max(left, 0), std::min(width - rightMargin, width), std::max(top, 0),
                std::min(height - bottomMargin, height)};
}

// One line of pixels, count long, from first onwards by step bytes. The
// accumulator holds the running value with four fractional bits; each pixel
// moves it a sixteenth of the way towards itself and takes its value. The
// first pixel stays as it is.
void smoothLine(uint8_t *first, std::ptrdiff_t step, int count)
{
    int accumulator[channels];
    for (int c = 0; c < channels; ++c)
        accumulator[c] = 16 * first[c];
    uint8_t *pixel = first;
    for (int i = 1; i < count; ++i) {
        pixel += step;
        for (int c = 0; c < channels; ++c) {
            accumulator[c] += (2 * (16 * pixel[c] - accumulator[c])) / 32;
            pixel[c] = uint8_t(accumulator[c] / 16);
        }
    }
}

} // namespace

void blur_rect(uint8_t *frame, int width, int height, int left, int rightMargin, int top, int bottomMargin)
{
    const Span span = spanInFrame(width, height, left, rightMargin, top, bottomMargin);
    if (!frame || span.isEmpty())
        return;
    const std::ptrdiff_t rowBytes = std::ptrdiff_t(width) * channels;
    const auto at = [&](int x, int y) { return frame + y * rowBytes + std::ptrdiff_t(x) * channels; };

    for (int x = span.left; x < span.right; ++x)
        smoothLine(at(x, span.top), rowBytes, span.height());
    for (int y = span.top; y < span.bottom; ++y)
        smoothLine(at(span.left, y), channels, span.width());
    for (int x = span.left; x < span.right; ++x)
        smoothLine(at(x, span.bottom - 1), -rowBytes, span.height());
    for (int y = span.top; y < span.bottom; ++y)
        smoothLine(at(span.right - 1, y), -channels, span.width());
}

void overlay_logo(uint8_t *frame, const char *logoPath, int width, int height, int left, int rightMargin,
                  int top, int bottomMargin)
{
    const Span span = spanInFrame(width, height, left, rightMargin, top, bottomMargin);
    if (!frame || !logoPath || span.isEmpty())
        return;
    const QImage logo(QString::fromUtf8(logoPath));
    if (logo.isNull())
        return;

    const QImage scaled = logo.scaled(span.width(), span.height(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage target(frame, width, height, width * channels, QImage::Format_RGB888);
    QPainter painter(&target);
    painter.drawImage(QPoint(span.left, span.top), scaled);
    painter.end();
}
