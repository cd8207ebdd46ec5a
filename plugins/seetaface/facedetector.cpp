#include "facedetector.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Enough of a file's identity to tell whether it changed since it was read.
struct FileStamp
{
    std::uintmax_t size = 0;
    fs::file_time_type modified;

    bool operator==(const FileStamp &other) const { return size == other.size && modified == other.modified; }
};

constexpr const char *notACascade = "does not parse as a face cascade";

// Parsing a model takes far longer than a detection, and a detector is built
// for every frame: parsed models are kept by path and lent out one detector
// at a time, since a classifier must not detect on two threads at once.
// A file that did not parse is remembered until it changes, so that every
// frame does not parse it again before falling back to the next place.
class ModelPool
{
public:
    // A classifier of the file, or null when it does not parse.
    Classifier take(const std::string &path, const FileStamp &stamp)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto rejected = rejectedByPath.find(path);
            if (rejected != rejectedByPath.end() && rejected->second == stamp)
                return nullptr;
            std::vector<Classifier> &idle = idleByPath[path];
            if (!idle.empty()) {
                Classifier classifier = std::move(idle.back());
                idle.pop_back();
                return classifier;
            }
        }
        Classifier classifier = parse(path);
        std::lock_guard<std::mutex> lock(mutex);
        if (classifier)
            rejectedByPath.erase(path);
        else
            rejectedByPath[path] = stamp;
        return classifier;
    }

    void giveBack(const std::string &path, Classifier classifier)
    {
        std::lock_guard<std::mutex> lock(mutex);
        idleByPath[path].push_back(std::move(classifier));
    }

private:
    static Classifier parse(const std::string &path)
    {
        auto classifier = std::make_unique<cv::CascadeClassifier>();
        try {
            if (classifier->load(path) && !classifier->empty())
                return classifier;
        } catch (const cv::Exception &) {
        }
        return nullptr;
    }

    std::mutex mutex;
    std::map<std::string, std::vector<Classifier>> idleByPath;
    std::map<std::string, FileStamp> rejectedByPath;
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
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe.parent_path();
}

// The places a model name points at, in the order they are tried: the name
// itself (a relative one in the working folder), then for a relative name
// the executable's folder. Each place appears once, as an absolute path.
std::vector<std::string> placesOf(const char *name)
{
    const fs::path path(name);
    const fs::path exeFolder = executableFolder();
    std::vector<fs::path> candidates{path};
    if (path.is_relative() && !exeFolder.empty())
        candidates.push_back(exeFolder / path);

    std::vector<std::string> places;
    for (const fs::path &candidate : candidates) {
        std::error_code error;
        fs::path place = fs::weakly_canonical(candidate, error);
        if (error)
            place = candidate;
        if (std::find(places.begin(), places.end(), place.string()) == places.end())
            places.push_back(place.string());
    }
    return places;
}

std::string cannotBeRead(const std::error_code &error)
{
    return "cannot be read (" + error.message() + ")";
}

// Why the place holds no file worth parsing, or an empty text when it does;
// its stamp is filled in then. Only regular files are opened: a pipe or a
// device would block or never end.
std::string whyNoModelFile(const std::string &place, FileStamp *stamp)
{
    std::error_code error;
    const fs::file_status status = fs::status(place, error);
    if (status.type() == fs::file_type::not_found)
        return "is missing";
    if (error)
        return cannotBeRead(error);
    if (!fs::is_regular_file(status))
        return "is not a file";
    if (access(place.c_str(), R_OK) != 0)
        return cannotBeRead(std::error_code(errno, std::generic_category()));
    stamp->size = fs::file_size(place, error);
    if (!error)
        stamp->modified = fs::last_write_time(place, error);
    if (error)
        return cannotBeRead(error);
    return stamp->size == 0 ? "is empty" : "";
}

struct FoundModel
{
    std::string path;
    Classifier classifier;
};

// The first place whose file parses as a model. When none does, throws an
// error that names each place and why it gave no model.
FoundModel firstModelOf(const char *name)
{
    if (!name || !*name)
        throw FaceModelError("no face model is named");
    std::string failures;
    for (const std::string &place : placesOf(name)) {
        FileStamp stamp;
        std::string failure = whyNoModelFile(place, &stamp);
        if (failure.empty()) {
            if (Classifier classifier = modelPool().take(place, stamp))
                return FoundModel{place, std::move(classifier)};
            failure = notACascade;
        }
        failures += (failures.empty() ? "" : "; ") + place + " " + failure;
    }
    throw FaceModelError("no face model could be read: " + failures);
}

FaceBox clippedBox(const cv::Rect &found, const cv::Size &image, int neighbours)
{
    const cv::Rect box = found & cv::Rect(cv::Point(0, 0), image);
    return FaceBox{box.x, box.y, box.width, box.height, float(neighbours)};
}

std::vector<FaceBox> findFaces(cv::CascadeClassifier &classifier, const DetectorImage &image, int minFaceSize)
{
    const cv::Mat rgb(image.height, image.width, CV_8UC3, image.data);
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::equalizeHist(grey, grey);

    std::vector<cv::Rect> found;
    std::vector<int> neighbours;
    classifier.detectMultiScale(grey, found, neighbours, 1.1, 3, 0, cv::Size(minFaceSize, minFaceSize));

    std::vector<FaceBox> faces;
    for (size_t i = 0; i < found.size(); ++i) {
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
    FoundModel model = firstModelOf(setting.models ? setting.models[0] : nullptr);
    state->modelPath = std::move(model.path);
    state->classifier = std::move(model.classifier);
}

FaceDetector::~FaceDetector()
{
    modelPool().giveBack(state->modelPath, std::move(state->classifier));
}

void FaceDetector::set(DetectorProperty property, double value)
{
    if (property == MinFaceSize)
        state->minFaceSize = int(std::clamp(value, 0.0, double(INT32_MAX)));
}

FaceBoxArray FaceDetector::detect(const DetectorImage &image)
{
    state->faces.clear();
    if (image.data && image.width > 0 && image.height > 0 && image.channels == 3) {
        try {
            state->faces = findFaces(*state->classifier, image, state->minFaceSize);
        } catch (const cv::Exception &) {
            // The callers are C code that no exception may cross.
        }
    }
    return FaceBoxArray{state->faces.data(), int32_t(state->faces.size())};
}
