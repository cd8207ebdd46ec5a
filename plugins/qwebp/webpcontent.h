#pragma once

#include "webplayout.h"

#include <QByteArray>
#include <QImage>
#include <QtGlobal>
#include <memory>
#include <mutex>

class QFile;

// Qt 6's image reader refuses, by default, a picture that would take more
// than 256 MB once decoded; Qt 5's reader has no such limit, so the same
// rule is applied to WebP files before anything is decoded. Qt's WebP
// handler decodes into 32-bit pixels.
constexpr qint64 webpDecodedBytesLimit = 256LL * 1024 * 1024;
constexpr qint64 webpDecodedBytesPerPixel = 4;

// One state of a WebP file: its bytes as they were read, what they say
// about themselves and whether they may be decoded. Every user of a file
// that stays unchanged (the same file, size and modification time) shares
// one, so that a file is read and checked once per change, and a still is
// decoded once for all of its users and kept while any of them lives.
class WebpContent
{
public:
    enum class Verdict
    {
        NotWebp,    // none of the forms that libwebp reads
        TooLarge,   // a size it states passes the limit: never decoded
        NoPicture,  // WebP, but no picture can come of it
        Decodable,
    };

    // The content of the open file as it is now: the one already read when
    // the file has not changed since, else read from the file now.
    static std::shared_ptr<WebpContent> of(QFile &file);

    // Made from bytes alone, shared with no one.
    explicit WebpContent(const QByteArray &bytes);

    Verdict verdict() const { return verdict_; }
    const WebpLayout &layout() const { return layout_; }
    int pictureCount() const { return verdict_ == Verdict::Decodable ? layout_.pictureCount() : 0; }

    // The bytes, for a reader of an animation's pictures; none once the
    // content is refused.
    QByteArray bytes() const;

    // The picture of a still (a content of one picture), decoded at the
    // first call and kept for every later one; a null image when it cannot
    // be decoded, or when the content holds another number of pictures.
    QImage stillPicture();

private:
    WebpLayout layout_;
    Verdict verdict_;
    mutable std::mutex mutex_;
    QByteArray bytes_;
    bool stillDecoded_ = false;
    QImage still_;
};
