#include "mediafixtures.h"
#include "qwebp_fixtures.h"
#include "webpbytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr long long pictureBytes = 8192LL * 8192 * 4;

class QwebpSharing : public testing::Test, public QwebpHarness
{
protected:
    ProducerPtr openAnother(const QString &path)
    {
        return ProducerPtr(mlt_factory_producer(profile, "qwebp", path.toUtf8().constData()));
    }

    static Delivered imageAt(mlt_producer producer, mlt_position position, int width, int height)
    {
        mlt_producer_seek(producer, position);
        mlt_frame frame = nullptr;
        mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0);
        const FramePtr owned(frame);
        return imageOf(frame, mlt_image_rgb, width, height);
    }
};

// A project shows one picture file through many producers: the engine's
// own, the thumbnails', one per clip. The file's picture is decoded once
// and shared while any of them lives, so memory follows the files, not
// the producers; a producer that is only made decodes nothing.
TEST_F(QwebpSharing, OneStillShownByFourProducersIsDecodedOnce)
{
    const QString still = flatWebp(8192, 8192);
    ASSERT_FALSE(still.isEmpty());

    resetPeakResident();
    const long long before = peakResidentBytes();
    std::vector<ProducerPtr> producers;
    for (int i = 0; i < 6; ++i)
        producers.push_back(openAnother(still));
    const long long afterOpening = peakResidentBytes() - before;
    std::vector<QImage> images;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(producers[size_t(i)]);
        images.push_back(imageAt(producers[size_t(i)].get(), i, 64, 36).toImage());
    }
    const long long grown = peakResidentBytes() - before;

    EXPECT_LT(afterOpening, pictureBytes / 4);
    // One picture and what its decoding takes on the way; four decodings
    // would keep four pictures.
    EXPECT_LT(grown, 2 * pictureBytes);
    for (const QImage &image : images) {
        ASSERT_EQ(image.size(), QSize(64, 36));
        EXPECT_EQ(image.pixel(32, 18), qRgb(0x33, 0x66, 0xcc));
    }
}

bool rewrite(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Sharing holds while the file stays as it was: a producer made after the
// file changed shows what it holds now, and one made before keeps showing
// the picture it read.
TEST_F(QwebpSharing, FileChangedOnDiskIsReadAgainByTheProducersMadeAfter)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("picture.webp");
    ASSERT_TRUE(rewrite(path, fileBytes(opaqueStill())));
    ASSERT_NE(open(path), nullptr);
    const QImage opaque = ffmpegPicture(opaqueStill());
    EXPECT_EQ(imageAt(producer.get(), 0, 63, 47).toImage(), opaque);

    ASSERT_TRUE(rewrite(path, fileBytes(checkerStill())));
    const ProducerPtr later = openAnother(path);
    ASSERT_TRUE(later);

    EXPECT_EQ(imageAt(later.get(), 0, 16, 16).toImage(), ffmpegPicture(checkerStill()));
    EXPECT_EQ(imageAt(producer.get(), 1, 63, 47).toImage(), opaque);
}

} // namespace
