#include "webpcontent.h"

#include "webppicturereader.h"

#include <QFile>
#include <map>
#include <sys/stat.h>
#include <tuple>

namespace {

// What tells one state of a file from another without reading it.
struct FileState
{
    dev_t device;
    ino_t inode;
    off_t size;
    time_t modifiedSeconds;
    long modifiedNanoseconds;

    bool operator<(const FileState &other) const
    {
        return std::tie(device, inode, size, modifiedSeconds, modifiedNanoseconds)
               < std::tie(other.device, other.inode, other.size, other.modifiedSeconds, other.modifiedNanoseconds);
    }
};

// Of the open file itself: a file replaced under its name by another stays
// the one that was opened, as it does for every read from it.
bool stateOf(QFile &file, FileState &state)
{
    struct stat status;
    if (file.handle() < 0 || fstat(file.handle(), &status) != 0)
        return false;
    state = {status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    return true;
}

QByteArray readAll(QFile &file)
{
    return file.seek(0) ? file.readAll() : QByteArray();
}

bool exceedsDecodedLimit(const QSize &size)
{
    return size.isValid() && qint64(size.width()) * size.height() * webpDecodedBytesPerPixel > webpDecodedBytesLimit;
}

WebpContent::Verdict verdictOf(const WebpLayout &layout)
{
    if (!layout.recognised)
        return WebpContent::Verdict::NotWebp;
    if (exceedsDecodedLimit(layout.largestSize))
        return WebpContent::Verdict::TooLarge;
    if (layout.pictureCount() == 0)
        return WebpContent::Verdict::NoPicture;
    return WebpContent::Verdict::Decodable;
}

// Contents by file state, for as long as someone uses them.
class ContentRegistry
{
public:
    std::shared_ptr<WebpContent> find(const FileState &state)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = contents_.find(state);
        return found == contents_.end() ? nullptr : found->second.lock();
    }

    // Another user may have read the same state meanwhile: the first one
    // registered is the one shared.
    std::shared_ptr<WebpContent> add(const FileState &state, const std::shared_ptr<WebpContent> &content)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = contents_.begin(); it != contents_.end();)
            it = it->second.expired() ? contents_.erase(it) : std::next(it);
        std::weak_ptr<WebpContent> &entry = contents_[state];
        if (std::shared_ptr<WebpContent> registered = entry.lock())
            return registered;
        entry = content;
        return content;
    }

private:
    std::mutex mutex_;
    std::map<FileState, std::weak_ptr<WebpContent>> contents_;
};

ContentRegistry &registry()
{
    static ContentRegistry contents;
    return contents;
}

} // namespace

std::shared_ptr<WebpContent> WebpContent::of(QFile &file)
{
    FileState state{};
    // The state is taken before the bytes are read: a change while they are
    // read makes the next look read the file again.
    if (!stateOf(file, state))
        return std::make_shared<WebpContent>(readAll(file));
    if (std::shared_ptr<WebpContent> known = registry().find(state))
        return known;
    return registry().add(state, std::make_shared<WebpContent>(readAll(file)));
}

// Refused bytes are not kept: nothing may read them.
WebpContent::WebpContent(const QByteArray &bytes)
    : layout_(readWebpLayout(bytes)), verdict_(verdictOf(layout_))
{
    if (verdict_ == Verdict::Decodable)
        bytes_ = bytes;
}

QByteArray WebpContent::bytes() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

QImage WebpContent::stillPicture()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!stillDecoded_ && pictureCount() == 1) {
        WebpPictureReader reader;
        reader.start(bytes_);
        still_ = reader.next();
        stillDecoded_ = true;
        bytes_ = QByteArray();  // needed no more
    }
    return still_;
}
