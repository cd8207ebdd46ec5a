#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>

// A small face detector with plain records at its boundary: build it from a
// model setting, set a property, detect faces in an 8-bit image, destroy it.
// The model file is an object-detection cascade that OpenCV reads.

struct DetectorModelSetting
{
    int32_t device;         // 1: the processor; the only device there is
    int32_t deviceIndex;    // 0
    const char **models;    // model file paths, ended by a null entry
};

// Rows packed: width * channels bytes each; three channels in the order red,
// green, blue.
struct DetectorImage
{
    int32_t width;
    int32_t height;
    int32_t channels;
    uint8_t *data;
};

struct FaceBox
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    float score;
};

// Owned by the detector; valid until its next detection or its destruction.
struct FaceBoxArray
{
    FaceBox *data;
    int32_t size;
};

enum DetectorProperty : int32_t {
    MinFaceSize = 0,  // the smallest face searched, in pixels
};

// Thrown by the constructor when no model can be read; the text names every
// place tried and why each gave no model.
class FaceModelError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class FaceDetector
{
public:
    // Reads the first model of the setting. A relative path is looked for in
    // the working folder first, then beside the executable; the first file
    // that parses as a model is used. Throws FaceModelError when none does.
    explicit FaceDetector(const DetectorModelSetting &setting);
    ~FaceDetector();
    FaceDetector(const FaceDetector &) = delete;
    FaceDetector &operator=(const FaceDetector &) = delete;

    // Unknown properties are ignored.
    void set(DetectorProperty property, double value);

    // The faces in the image, in its own pixels and lying within it; none for
    // an image without width, height or pixels, or with other than three
    // channels.
    FaceBoxArray detect(const DetectorImage &image);

private:
    struct State;
    std::unique_ptr<State> state;
};
