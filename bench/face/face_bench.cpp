// Times the face filter on a 1920 x 1080 frame with one face beside
// OpenCV's own face detection of the same frame with the same model and the
// same smallest face size, in one run, and prints the ratio.
//
// The filter runs as MLT runs it: registered by the engine's MLT start,
// made by name, its image step called on a frame whose image comes from a
// source step that hands over a copy of the frame. The reference turns the
// same pixels grey, equalises them and detects, with a cascade it parsed
// once; the filter builds its detector anew for every frame.
//
// Usage: face_bench [frames per round] [rounds]     (default: 5 10)
// Rounds alternate between the two; the medians of all frames are compared.

#include "mltstartup.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <framework/mlt.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <time.h>
#include <vector>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr int minFaceSize = 80;

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The photo at twice its size in the middle of a grey frame, rows packed.
std::vector<uint8_t> frameWithOneFace(const QImage &photo)
{
    QImage frame(frameWidth, frameHeight, QImage::Format_RGB888);
    frame.fill(QColor(128, 128, 128));
    QPainter painter(&frame);
    const QImage large = photo.scaled(photo.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(QPoint((frameWidth - large.width()) / 2, (frameHeight - large.height()) / 2), large);
    painter.end();

    std::vector<uint8_t> pixels(size_t(frameWidth) * frameHeight * 3);
    for (int y = 0; y < frameHeight; ++y)
        std::memcpy(pixels.data() + size_t(y) * frameWidth * 3, frame.constScanLine(y), size_t(frameWidth) * 3);
    return pixels;
}

int deliverCopy(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height, int)
{
    const auto *source = static_cast<const std::vector<uint8_t> *>(mlt_frame_pop_service(frame));
    auto *copy = static_cast<uint8_t *>(mlt_pool_alloc(int(source->size())));
    std::memcpy(copy, source->data(), source->size());
    mlt_frame_set_image(frame, copy, int(source->size()), mlt_pool_release);
    *image = copy;
    *format = mlt_image_rgb;
    *width = frameWidth;
    *height = frameHeight;
    return 0;
}

// One frame through the filter; with a count, the number of bytes it
// changed.
void filterOneFrame(mlt_filter filter, const std::vector<uint8_t> &source, size_t *changed = nullptr)
{
    mlt_frame frame = mlt_frame_init(nullptr);
    mlt_frame_push_service(frame, const_cast<std::vector<uint8_t> *>(&source));
    mlt_frame_push_get_image(frame, deliverCopy);
    mlt_filter_process(filter, frame);
    mlt_image_format format = mlt_image_rgb;
    int width = frameWidth, height = frameHeight;
    uint8_t *image = nullptr;
    const int error = mlt_frame_get_image(frame, &image, &format, &width, &height, 0);
    if (changed && error == 0 && image)
        for (size_t i = 0; i < source.size(); ++i)
            *changed += image[i] != source[i];
    mlt_frame_close(frame);
}

size_t detectOneFrame(cv::CascadeClassifier &classifier, const std::vector<uint8_t> &source)
{
    const cv::Mat rgb(frameHeight, frameWidth, CV_8UC3, const_cast<uint8_t *>(source.data()));
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> faces;
    classifier.detectMultiScale(grey, faces, 1.1, 3, 0, cv::Size(minFaceSize, minFaceSize));
    return faces.size();
}

template <typename Step>
void timeFrames(int frames, std::vector<double> &seconds, Step step)
{
    for (int i = 0; i < frames; ++i) {
        const double start = now();
        step();
        seconds.push_back(now() - start);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const int framesPerRound = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 10;

    const QImage photo(QStringLiteral(TAVERO_FACE_PHOTO));
    if (photo.isNull()) {
        std::fprintf(stderr, "The face photo %s is missing; the build fetches it.\n", TAVERO_FACE_PHOTO);
        return 1;
    }
    const std::vector<uint8_t> source = frameWithOneFace(photo);

    if (!startMlt()) {
        std::fprintf(stderr, "MLT did not start.\n");
        return 1;
    }
    mlt_profile profile = mlt_profile_init(nullptr);
    mlt_filter filter = mlt_factory_filter(profile, "seetaface", nullptr);
    cv::CascadeClassifier classifier;
    const QByteArray model = (executableFolder() + "/opts/fd_2_00.dat").toLocal8Bit();
    if (!filter || !classifier.load(model.constData())) {
        std::fprintf(stderr, "No face filter or no face model (%s).\n", model.constData());
        return 1;
    }

    // Warm-up, and the check that both see the face.
    const size_t facesFound = detectOneFrame(classifier, source);
    size_t bytesChanged = 0;
    filterOneFrame(filter, source, &bytesChanged);
    std::printf("frame %dx%d, smallest face %d px: OpenCV finds %zu face(s); the filter changes %zu bytes\n",
                frameWidth, frameHeight, minFaceSize, facesFound, bytesChanged);
    if (facesFound != 1 || bytesChanged == 0) {
        std::fprintf(stderr, "Expected one face, found and hidden.\n");
        return 1;
    }

    std::vector<double> filterSeconds, openCvSeconds;
    for (int round = 0; round < rounds; ++round) {
        timeFrames(framesPerRound, filterSeconds, [&] { filterOneFrame(filter, source); });
        timeFrames(framesPerRound, openCvSeconds, [&] { detectOneFrame(classifier, source); });
    }

    const double filterMedian = median(filterSeconds);
    const double openCvMedian = median(openCvSeconds);
    std::printf("%-28s %10s\n", "per frame (median)", "ms");
    std::printf("%-28s %10.1f\n", "face filter", filterMedian * 1000);
    std::printf("%-28s %10.1f\n", "OpenCV detection", openCvMedian * 1000);
    std::printf("ratio filter / OpenCV: %.2f (goal <= 1.2), %d frames each\n", filterMedian / openCvMedian,
                framesPerRound * rounds);

    mlt_filter_close(filter);
    mlt_profile_close(profile);
    return 0;
}
