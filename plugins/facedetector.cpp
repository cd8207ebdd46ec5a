/*
 * Loads an OpenCV cascade classifier for a face detector, finds faces in packed RGB images and
 * returns their boxes clipped to the picture. Parsed classifiers are kept in a process-wide pool
 * keyed by resolved file path: the constructor borrows an idle one or parses the file, and the
 * destructor gives it back, so a classifier serves one detector at a time. Detection turns the
 * image into equalised grey and runs a multiscale search with the minimum face size set
 * beforehand. The boxes stay in the detector's state, which the returned array points into.
 */
#include "facedetector.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Classifier = std::unique_ptr<cv::CascadeClassifier>;

// Parsing a model takes far longer than a detection, and a detector is built
// for every frame: parsed models are kept by path and lent out one detector
// at a time, since a classifier must not detect on two threads at once.
class ModelPool
{
public:
    Classifier take(const std::string &path)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Indexing creates an empty list for a new path, so the first take for each path
            // parses the file.
            std::vector<Classifier> &idle = idleByPath[path];
            if (!idle.empty()) {
                Classifier classifier = std::move(idle.back());
                idle.pop_back();
                return classifier;
            }
        }
        // Parsing runs outside the lock, so two threads asking for one path at once each parse
        // their own classifier, and both later join the pool.
        return parse(path);
    }

    void giveBack(const std::string &path, Classifier classifier)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A path's list grows to the largest number of detectors that were alive on it at once.
        idleByPath[path].push_back(std::move(classifier));
    }

private:
    static Classifier parse(const std::string &path)
    {
        auto classifier = std::make_unique<cv::CascadeClassifier>();
        try {
            // A file that loads but holds no cascade, or that throws while loading, gives null.
            if (classifier->load(path) && !classifier->empty())
                return classifier;
        } catch (const cv::Exception &) {
        }
        return nullptr;
    }

    std::mutex mutex;
    std::map<std::string, std::vector<Classifier>> idleByPath;
};

// Never destroyed: detectors may still be at work on other threads while
// the process exits.
ModelPool &modelPool()
{
    static auto *pool = new ModelPool;
    return *pool;
}

fs::path executableFolder()
{
    std::error_code error;
    // On Linux /proc/self/exe links to the running binary; on failure the empty path means there
    // is no second place to look.
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

bool isReadableFile(const fs::path &path)
{
    std::error_code error;
    // The path must name a regular file that this process may read.
    return fs::is_regular_file(path, error) && access(path.c_str(), R_OK) == 0;
}

// The model's file as an absolute path, or an empty text when none is found.
std::string findModel(const char *name)
{
    if (!name || !*name)
        return {};
    const fs::path path(name);
    // The name as given, relative to the working directory, is tried before the executable's
    // folder.
    std::vector<fs::path> candidates{path};
    if (path.is_relative() && !executableFolder().empty())
        candidates.push_back(executableFolder() / path);
    for (const fs::path &candidate : candidates) {
        if (!isReadableFile(candidate))
            continue;
        std::error_code error;
        const fs::path absolute = fs::weakly_canonical(candidate, error);
        // The first readable candidate wins; weakly_canonical makes different spellings of one
        // file share a pool entry, and the path as found is used when it fails.
        return (error ? candidate : absolute).string();
    }
    return {};
}

FaceBox clippedBox(const cv::Rect &found, const cv::Size &image, int neighbours)
{
    // Intersected with the image rectangle; a box wholly outside becomes empty and findFaces drops
    // it.
    const cv::Rect box = found & cv::Rect(cv::Point(0, 0), image);
    // The last field carries the neighbour count the search found for the box.
    return FaceBox{box.x, box.y, box.width, box.height, float(neighbours)};
}

std::vector<FaceBox> findFaces(cv::CascadeClassifier &classifier, const DetectorImage &image, int minFaceSize)
{
    // Wraps the caller's bytes without copying; with no step given, OpenCV takes each row as width
    // times 3 bytes.
    const cv::Mat rgb(image.height, image.width, CV_8UC3, image.data);
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::equalizeHist(grey, grey);

    std::vector<cv::Rect> found;
    std::vector<int> neighbours;
    // Scale step 1.1 and 3 neighbours; a minimum face size of 0 sets no lower bound.
    classifier.detectMultiScale(grey, found, neighbours, 1.1, 3, 0, cv::Size(minFaceSize, minFaceSize));

    std::vector<FaceBox> faces;
    for (size_t i = 0; i < found.size(); ++i) {
        // A box without a neighbour count gets 0.
        const FaceBox box = clippedBox(found[i], rgb.size(), i < neighbours.size() ? neighbours[i] : 0);
        if (box.width > 0 && box.height > 0)
            faces.push_back(box);
    }
    return faces;
}

} // namespace

struct FaceDetector::State
{
    std::string modelPath;
    Classifier classifier;
    int minFaceSize = 0;
    std::vector<FaceBox> faces;
};

FaceDetector::FaceDetector(const DetectorModelSetting &setting) : state(std::make_unique<State>())
{
    // Only the first model name is used; with no list at all the error names "(none)".
    const char *name = setting.models ? setting.models[0] : nullptr;
    state->modelPath = findModel(name);
    if (!state->modelPath.empty())
        state->classifier = modelPool().take(state->modelPath);
    // Throws when no readable model is found or it cannot be parsed, so every constructed detector
    // holds a classifier.
    if (!state->classifier)
        throw FaceModelError(std::string("cannot read the face model ") + (name ? name : "(none)"));
}

FaceDetector::~FaceDetector()
{
    // The classifier goes back to the pool under the resolved path it was taken from.
    modelPool().giveBack(state->modelPath, std::move(state->classifier));
}

void FaceDetector::set(DetectorProperty property, double value)
{
    if (property == MinFaceSize)
        state->minFaceSize = int(std::clamp(value, 0.0, double(INT32_MAX)));
}

FaceBoxArray FaceDetector::detect(const DetectorImage &image)
{
    // The previous call's faces are dropped first, so an unusable image gives an empty array.
    state->faces.clear();
    // Only 3-channel images with data and positive sides are searched.
    if (image.data && image.width > 0 && image.height > 0 && image.channels == 3) {
        try {
            state->faces = findFaces(*state->classifier, image, state->minFaceSize);
        } catch (const cv::Exception &) {
            // The callers are C code that no exception may cross.
        }
    }
    // The array points into the state's vector: it stays valid until the next detect or the
    // detector's destruction.
    return FaceBoxArray{state->faces.data(), int32_t(state->faces.size())};
}
