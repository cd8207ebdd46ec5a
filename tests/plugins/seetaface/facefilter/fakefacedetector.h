#pragma once

#include "seetaface/facedetector.h"

#include <string>
#include <vector>

// A stand-in for the face detector: it finds the faces a test gives it and
// records every call the filter makes.
struct FakeFaceKit
{
    bool failBuild = false;
    std::vector<FaceBox> faces;  // found in every image

    std::vector<std::string> calls;  // "build <model>", "set <property> <value>", "detect WxHxC", "destroy"
    struct SeenImage
    {
        int width, height, channels;
        std::vector<uint8_t> pixels;  // rows packed
    };
    std::vector<SeenImage> images;
};

// The one stand-in of the process, cleared by each test.
FakeFaceKit &fakeFaceKit();
