#include "webppicturereader.h"

#include <QImageReader>

WebpPictureReader::WebpPictureReader() = default;

WebpPictureReader::~WebpPictureReader() = default;

// The reader sticks to the WebP handler: data of another format yields no
// picture.
void WebpPictureReader::start(const QByteArray &bytes)
{
    reader_.reset();
    buffer_.close();
    bytes_ = bytes;
    buffer_.setBuffer(&bytes_);
    buffer_.open(QIODevice::ReadOnly);
    reader_ = std::make_unique<QImageReader>(&buffer_, QByteArrayLiteral("webp"));
    reader_->setAutoDetectImageFormat(false);
    next_ = 0;
}

QImage WebpPictureReader::next()
{
    QImage picture;
    if (reader_)
        reader_->read(&picture);
    ++next_;
    return picture;
}
