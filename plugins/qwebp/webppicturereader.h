#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <memory>

class QImageReader;

// Decodes the pictures of a WebP file's bytes in file order with Qt's WebP
// handler. An animation's pictures are drawn one over the other on its
// canvas, so a picture can only come after every one before it.
class WebpPictureReader
{
public:
    WebpPictureReader();
    ~WebpPictureReader();
    WebpPictureReader(const WebpPictureReader &) = delete;
    WebpPictureReader &operator=(const WebpPictureReader &) = delete;

    // Starts again before the first picture of the bytes.
    void start(const QByteArray &bytes);

    // The next picture, or a null image when it cannot be decoded; the
    // pictures after it still follow.
    QImage next();

    // The index in the file of the picture that next() decodes.
    int nextIndex() const { return next_; }

private:
    QByteArray bytes_;
    QBuffer buffer_;
    std::unique_ptr<QImageReader> reader_;
    int next_ = 0;
};
