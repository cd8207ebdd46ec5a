/*
 * Exercises FaceDetector end to end: finding the one face in a known photo, agreeing across
 * threads, giving no boxes for degenerate images, and finding its model file by relative path.
 * PhotoDetection packs the photo once per test in SetUp, and each facesInPhoto call builds a fresh
 * detector over those shared bytes. ModelLookup moves the process's working folder into a new
 * temporary folder before each case, so relative model paths resolve there first. The setting
 * points at a null-ended list of paths.
 */
#include "facedetector.h"
#include "facephoto.h"
#include "mltstartup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A null-ended list holding one relative path; ModelLookup's cases show how such a path is
// resolved against the working folder and the executable's folder.
const char *const engineModel[] = {"./opts/fd_2_00.dat", nullptr};

DetectorModelSetting settingFor(const char *const *models)
{
    // The cast only adds the const the setting's field lacks; the setting points at the caller's
    // array, so the array must outlive the setting's use.
    return DetectorModelSetting{1, 0, const_cast<const char **>(models)};
}

std::vector<FaceBox> boxesOf(const FaceBoxArray &array)
{
    // Copies array.size boxes starting at array.data; a size of 0 gives an empty vector.
    return std::vector<FaceBox>(array.data, array.data + array.size);
}

QRect rectOf(const FaceBox &box)
{
    return QRect(box.x, box.y, box.width, box.height);
}

class PhotoDetection : public testing::Test
{
protected:
    void SetUp() override
    {
        const QImage image = facePhoto();
        // An assertion failing in SetUp ends the test before its body runs, so no test detects on
        // an empty buffer.
        ASSERT_FALSE(image.isNull()) << facePhotoMissing;
        // facesInPhoto describes these bytes as 3 channels at bounds' width and height.
        photo = packedRgb(image);
        bounds = image.rect();
    }

    std::vector<FaceBox> facesInPhoto(int minFaceSize) const
    {
        // Each call builds its own detector, so the threads in DetectorsOnSeveralThreadsAgree
        // never share one, only the read-only photo bytes.
        FaceDetector detector(settingFor(engineModel));
        detector.set(MinFaceSize, minFaceSize);
        DetectorImage input{bounds.width(), bounds.height(), 3, const_cast<uint8_t *>(photo.data())};
        return boxesOf(detector.detect(input));
    }

    std::vector<uint8_t> photo;
    QRect bounds;
};

TEST_F(PhotoDetection, FindsTheOneFace)
{
    // With 80 the face is found and with 150 it is not, so its size lies between the two.
    const std::vector<FaceBox> faces = facesInPhoto(80);

    ASSERT_EQ(faces.size(), 1u);
    const QRect face = rectOf(faces[0]);
    const QRect expected = faceInPhoto();
    // Position may stray 8 pixels from faceInPhoto and size 10, e.g. a left edge of 100 passes
    // from 92 to 108.
    EXPECT_NEAR(face.left(), expected.left(), 8);
    EXPECT_NEAR(face.top(), expected.top(), 8);
    EXPECT_NEAR(face.width(), expected.width(), 10);
    EXPECT_NEAR(face.height(), expected.height(), 10);
    EXPECT_TRUE(bounds.contains(face));
}

TEST_F(PhotoDetection, SmallestFaceSizeLeavesSmallerFacesOut)
{
    EXPECT_TRUE(facesInPhoto(150).empty());
}

// The pool of parsed models lends each detector its own: detectors on
// several threads at once find what one detector alone finds.
TEST_F(PhotoDetection, DetectorsOnSeveralThreadsAgree)
{
    const std::vector<FaceBox> alone = facesInPhoto(80);
    ASSERT_EQ(alone.size(), 1u);

    std::vector<std::future<std::vector<QRect>>> runs;
    // 4 threads each run 3 detections, so each must return exactly 3 rectangles, all equal to the
    // lone detection's box.
    for (int thread = 0; thread < 4; ++thread)
        runs.push_back(std::async(std::launch::async, [this] {
            std::vector<QRect> found;
            for (int i = 0; i < 3; ++i)
                for (const FaceBox &box : facesInPhoto(80))
                    found.push_back(rectOf(box));
            return found;
        }));
    for (auto &run : runs)
        EXPECT_EQ(run.get(), std::vector<QRect>(3, rectOf(alone[0])));
}

struct EmptyImageCase
{
    const char *name;
    int width, height, channels;
    bool hasPixels;
};

void PrintTo(const EmptyImageCase &c, std::ostream *os)
{
    *os << c.name;
}

class ImagesWithoutFaces : public testing::TestWithParam<EmptyImageCase>
{
};

TEST_P(ImagesWithoutFaces, GiveNoBoxes)
{
    const EmptyImageCase &c = GetParam();
    // 64 x 64 x 4 bytes cover the largest case described; every byte 128 makes PlainGrey a valid
    // but faceless picture.
    std::vector<uint8_t> pixels(64 * 64 * 4, 128);
    FaceDetector detector(settingFor(engineModel));
    const FaceBoxArray faces =
        detector.detect(DetectorImage{c.width, c.height, c.channels, c.hasPixels ? pixels.data() : nullptr});
    // Every case must end with zero boxes rather than a throw.
    EXPECT_EQ(faces.size, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, ImagesWithoutFaces,
                         testing::Values(EmptyImageCase{"NoWidth", 0, 64, 3, true},
                                         EmptyImageCase{"NoHeight", 64, 0, 3, true},
                                         EmptyImageCase{"NegativeSize", -4, -4, 3, true},
                                         EmptyImageCase{"NoPixels", 64, 64, 3, false},
                                         EmptyImageCase{"FourChannels", 64, 64, 4, true},
                                         EmptyImageCase{"PlainGrey", 64, 64, 3, true}),
                         [](const testing::TestParamInfo<EmptyImageCase> &info) {
                             return std::string(info.param.name);
                         });

// Which model a setting reaches, from a working folder that is not the
// executable's.
struct ModelCase
{
    const char *name;
    const char *model;           // the setting's first path; null for an empty list
    const char *ownModel;        // a file put in the working folder, or null
    const char *ownModelSource;  // "model" for a copy of the engine's model, else its text
    bool builds;
};

void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.name;
}

class ModelLookup : public testing::TestWithParam<ModelCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workingFolder.isValid());
        QDir(workingFolder.path()).mkpath("opts");
        // From here relative paths such as "./opts/own.dat" resolve inside the temporary folder,
        // whose opts folder was just made.
        ASSERT_EQ(chdir(QFile::encodeName(workingFolder.path()).constData()), 0);
    }

    void putOwnModel(const ModelCase &c)
    {
        const QString path = workingFolder.filePath(QString::fromUtf8(c.ownModel));
        if (QByteArray(c.ownModelSource) == "model") {
            // "model" copies the real model from the executable's opts folder, giving the working
            // folder a loadable file under another name.
            ASSERT_TRUE(QFile::copy(executableFolder() + "/opts/fd_2_00.dat", path));
            return;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Any other source is written as text; "" leaves an empty file.
        file.write(c.ownModelSource);
    }

    QTemporaryDir workingFolder;
};

TEST_P(ModelLookup, BuildsFromTheFirstModelFound)
{
    const ModelCase &c = GetParam();
    if (c.ownModel)
        putOwnModel(c);
    // A null c.model makes the list empty: its first entry is already the end marker.
    const char *models[] = {c.model, nullptr};

    if (c.builds)
        EXPECT_NO_THROW(FaceDetector detector(settingFor(models)));
    else
        EXPECT_THROW(FaceDetector detector(settingFor(models)), FaceModelError);
}

TEST(ModelSetting, WithoutModelsTheDetectorIsNotBuilt)
{
    // No list at all, unlike EmptyList, whose list exists but holds no path.
    EXPECT_THROW(FaceDetector detector(DetectorModelSetting{1, 0, nullptr}), FaceModelError);
}

// BesideTheExecutable builds with no such file in the working folder, so lookup falls back to the
// executable's folder; WorkingFolderComesFirst fails because an unloadable file of the same name
// in the working folder is taken before the good one.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelLookup,
    testing::Values(
        ModelCase{"BesideTheExecutable", "./opts/fd_2_00.dat", nullptr, nullptr, true},
        ModelCase{"InTheWorkingFolder", "./opts/own.dat", "opts/own.dat", "model", true},
        ModelCase{"WorkingFolderComesFirst", "./opts/fd_2_00.dat", "opts/fd_2_00.dat", "<opencv_storage>", false},
        ModelCase{"EmptyFile", "./opts/fd_2_00.dat", "opts/fd_2_00.dat", "", false},
        ModelCase{"Missing", "./opts/missing.dat", nullptr, nullptr, false},
        ModelCase{"Folder", "./opts", nullptr, nullptr, false},
        ModelCase{"EmptyList", nullptr, nullptr, nullptr, false}),
    [](const testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

} // namespace
