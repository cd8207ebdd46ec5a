/*
 * Implements FaceDetector by logging each call as text in the one FakeFaceKit that fakeFaceKit()
 * returns. Construction logs the first model path and throws FaceModelError when failBuild is set.
 * detect keeps a packed copy of the pixels it is given and answers with the kit's faces, and the
 * destructor logs "destroy".
 */
#include "fakefacedetector.h"

FakeFaceKit &fakeFaceKit()
{
    static FakeFaceKit kit;
    return kit;
}

struct FaceDetector::State
{
    std::vector<FaceBox> faces;
};

FaceDetector::FaceDetector(const DetectorModelSetting &setting) : state(std::make_unique<State>())
{
    const char *model = setting.models ? setting.models[0] : nullptr;
    fakeFaceKit().calls.push_back(std::string("build ") + (model ? model : "(none)"));
    if (fakeFaceKit().failBuild)
        throw FaceModelError("cannot read the face model");
}

FaceDetector::~FaceDetector()
{
    fakeFaceKit().calls.push_back("destroy");
}

void FaceDetector::set(DetectorProperty property, double value)
{
    fakeFaceKit().calls.push_back("set " + std::to_string(int(property)) + " " + std::to_string(int(value)));
}

FaceBoxArray FaceDetector::detect(const DetectorImage &image)
{
    FakeFaceKit &kit = fakeFaceKit();
    kit.calls.push_back("detect " + std::to_string(image.width) + "x" + std::to_string(image.height) + "x"
                        + std::to_string(image.channels));
    const size_t size = size_t(image.width) * size_t(image.height) * size_t(image.channels);
    kit.images.push_back({image.width, image.height, image.channels,
                          std::vector<uint8_t>(image.data, image.data + size)});
    // Copying into state keeps the returned pointer valid until the next detect or destruction,
    // even if a test reassigns kit.faces.
    state->faces = kit.faces;
    return FaceBoxArray{state->faces.data(), int32_t(state->faces.size())};
}
