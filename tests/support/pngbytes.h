#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// The PNG file bytes of an image, as a stored row holds them.
inline QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
