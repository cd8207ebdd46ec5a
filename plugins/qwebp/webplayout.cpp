#include "webplayout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr size_t tagSize = 4;
constexpr size_t chunkHeaderSize = 8;     // tag and payload size
constexpr size_t containerHeaderSize = 12; // "RIFF", size, "WEBP"
constexpr size_t canvasChunkSize = 10;     // "VP8X": flags, 3 reserved, width - 1, height - 1
constexpr size_t frameHeaderSize = 16;     // "ANMF": x / 2, y / 2, width - 1, height - 1, duration, flags
constexpr uint8_t animationFlag = 0x02;

uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t le24(const uint8_t *p)
{
    return le16(p) | uint32_t(p[2]) << 16;
}

uint32_t le32(const uint8_t *p)
{
    return le24(p) | uint32_t(p[3]) << 24;
}

bool hasTag(const uint8_t *p, size_t available, const char *tag)
{
    return available >= tagSize && std::memcmp(p, tag, tagSize) == 0;
}

qint64 area(const QSize &size)
{
    return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

// A lossy key frame: a 3-byte frame tag, the start code, then 14 bits of
// width and of height, each followed by 2 bits of scaling.
std::optional<QSize> lossySize(const uint8_t *p, size_t available)
{
    if (available < 10 || p[3] != 0x9d || p[4] != 0x01 || p[5] != 0x2a)
        return std::nullopt;
    return QSize(int(le16(p + 6) & 0x3fff), int(le16(p + 8) & 0x3fff));
}

// A lossless bitstream: the signature byte, then 14 bits of width - 1 and
// 14 bits of height - 1.
std::optional<QSize> losslessSize(const uint8_t *p, size_t available)
{
    if (available < 5 || p[0] != 0x2f)
        return std::nullopt;
    const uint32_t bits = le32(p + 1);
    return QSize(int(bits & 0x3fff) + 1, int((bits >> 14) & 0x3fff) + 1);
}

// A lossless bitstream with no container, as libwebp takes one: its
// signature and version 0.
bool isBareLosslessBitstream(const uint8_t *p, size_t available)
{
    return available >= 5 && p[0] == 0x2f && (p[4] >> 5) == 0;
}

std::optional<QSize> bitstreamSize(const uint8_t *tag, const uint8_t *payload, size_t available)
{
    if (hasTag(tag, tagSize, "VP8 "))
        return lossySize(payload, available);
    if (hasTag(tag, tagSize, "VP8L"))
        return losslessSize(payload, available);
    return std::nullopt;
}

struct Chunk
{
    const uint8_t *tag;
    const uint8_t *payload;
    size_t offset;     // of the chunk's header in the data
    size_t available;  // bytes of the payload that the data holds
};

// Visits every chunk whose header lies between begin and end, in order.
// Each payload is padded to an even size; a payload that runs past the end
// is visited with the bytes there are, and ends the walk.
template <typename Visit>
void walkChunks(const uint8_t *data, size_t begin, size_t end, Visit visit)
{
    size_t offset = begin;
    while (offset <= end && end - offset >= chunkHeaderSize) {
        const uint64_t stated = le32(data + offset + tagSize);
        const size_t payload = offset + chunkHeaderSize;
        visit(Chunk{data + offset, data + payload, offset, size_t(std::min<uint64_t>(stated, end - payload))});
        const uint64_t next = uint64_t(payload) + stated + (stated & 1);
        if (next > end)
            break;
        offset = size_t(next);
    }
}

class LayoutReader
{
public:
    LayoutReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    WebpLayout container()
    {
        layout_.recognised = true;
        // libwebp reads no chunk past the end that the container states;
        // frames there are not counted, though their sizes still are.
        pictureEnd_ = std::min<uint64_t>(size_, uint64_t(le32(data_ + tagSize)) + chunkHeaderSize);
        readChunks(containerHeaderSize);
        return finish();
    }

    WebpLayout bareChunks()
    {
        layout_.recognised = true;
        pictureEnd_ = size_;
        readChunks(0);
        return finish();
    }

    WebpLayout bareBitstream(const QSize &size)
    {
        layout_.recognised = true;
        state(size);
        stillSize_ = size;
        return finish();
    }

private:
    void state(const QSize &size)
    {
        if (area(size) > area(layout_.largestSize))
            layout_.largestSize = size;
    }

    bool countsForPictures(const Chunk &chunk) const { return chunk.offset < pictureEnd_; }

    void readChunks(size_t begin)
    {
        walkChunks(data_, begin, size_, [this](const Chunk &chunk) {
            if (hasTag(chunk.tag, tagSize, "VP8X"))
                readCanvas(chunk);
            else if (hasTag(chunk.tag, tagSize, "ANMF"))
                readFrame(chunk);
            else if (const std::optional<QSize> size = bitstreamSize(chunk.tag, chunk.payload, chunk.available)) {
                state(*size);
                if (countsForPictures(chunk) && !stillSize_.isValid())
                    stillSize_ = *size;
            }
        });
    }

    void readCanvas(const Chunk &chunk)
    {
        if (chunk.available < canvasChunkSize)
            return;
        const QSize canvas(int(le24(chunk.payload + 4)) + 1, int(le24(chunk.payload + 7)) + 1);
        state(canvas);
        if (countsForPictures(chunk) && !canvasSize_.isValid()) {
            canvasSize_ = canvas;
            layout_.animated = (chunk.payload[0] & animationFlag) != 0;
        }
    }

    // A frame states its own size, and so does each bitstream inside it.
    void readFrame(const Chunk &chunk)
    {
        if (chunk.available < frameHeaderSize)
            return;
        state(QSize(int(le24(chunk.payload + 6)) + 1, int(le24(chunk.payload + 9)) + 1));
        const size_t begin = size_t(chunk.payload - data_) + frameHeaderSize;
        walkChunks(data_, begin, begin - frameHeaderSize + chunk.available, [this](const Chunk &inner) {
            if (const std::optional<QSize> size = bitstreamSize(inner.tag, inner.payload, size_ - (inner.payload - data_)))
                state(*size);
        });
        if (countsForPictures(chunk))
            frameDelays_.push_back(int(le24(chunk.payload + 12)));
    }

    WebpLayout finish()
    {
        if (layout_.animated) {
            layout_.pictureSize = canvasSize_;
            layout_.delays = frameDelays_;
        } else if (!stillSize_.isEmpty()) {
            layout_.pictureSize = stillSize_;
            layout_.delays = {0};
        }
        return layout_;
    }

    const uint8_t *data_;
    size_t size_;
    size_t pictureEnd_ = 0;
    WebpLayout layout_;
    QSize canvasSize_;
    QSize stillSize_;
    std::vector<int> frameDelays_;
};

} // namespace

WebpLayout readWebpLayout(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const size_t size = size_t(bytes.size());
    LayoutReader reader(data, size);
    if (size >= containerHeaderSize && hasTag(data, size, "RIFF") && hasTag(data + 8, size - 8, "WEBP"))
        return reader.container();
    if (hasTag(data, size, "VP8 ") || hasTag(data, size, "VP8L") || hasTag(data, size, "ALPH"))
        return reader.bareChunks();
    if (isBareLosslessBitstream(data, size))
        return reader.bareBitstream(*losslessSize(data, size));
    if (const std::optional<QSize> lossy = lossySize(data, size))
        return reader.bareBitstream(*lossy);
    return WebpLayout();
}
