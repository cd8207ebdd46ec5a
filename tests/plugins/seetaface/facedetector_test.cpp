/*
 * Tests the face detector on a bundled photo with one face, on images that must give no boxes, and
 * on where it finds its model file. Each detector is built from a null-terminated list of model
 * paths. A relative path is tried in the working folder and then beside the executable, and the
 * first file that parses is used. If none parses, a FaceModelError names every place tried and
 * what was wrong there. ModelLookup moves the working folder into temporary folders and returns it
 * in TearDown. Its reached helper sorts each outcome: one face means the built model, any other
 * count the blind one, and the error means no model.
 */
#include "seetaface/facedetector.h"
#include "facemodelfiles.h"
#include "facephoto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The single relative model path the engine uses, ended by null as the detector expects.
const char *const engineModel[] = {"./opts/fd_2_00.dat", nullptr};

// Every detector here gets the same two leading values, and only the path list varies. The cast is
// needed because the setting holds a non-const array of paths.
DetectorModelSetting settingFor(const char *const *models)
{
    return DetectorModelSetting{1, 0, const_cast<const char **>(models)};
}

// Copies array.size boxes starting at array.data; a size of 0 gives an empty vector.
std::vector<FaceBox> boxesOf(const FaceBoxArray &array)
{
    return std::vector<FaceBox>(array.data, array.data + array.size);
}

QRect rectOf(const FaceBox &box)
{
    return QRect(box.x, box.y, box.width, box.height);
}

class PhotoDetection : public testing::Test
{
protected:
    // The photo is packed as three bytes per pixel, matching the three channels given to the
    // detector. A missing photo stops the test with the facePhotoMissing message.
    void SetUp() override
    {
        const QImage image = facePhoto();
        ASSERT_FALSE(image.isNull()) << facePhotoMissing;
        photo = packedRgb(image);
        bounds = image.rect();
    }

    // Builds a fresh detector on every call, so each call borrows a model again. Faces smaller
    // than minFaceSize are left out, as the cases at 80 and 150 show.
    std::vector<FaceBox> facesInPhoto(int minFaceSize) const
    {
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
    const std::vector<FaceBox> faces = facesInPhoto(80);

    ASSERT_EQ(faces.size(), 1u);
    const QRect face = rectOf(faces[0]);
    const QRect expected = faceInPhoto();
    // Allows 8 pixels of drift in position and 10 in size against the known face rectangle.
    EXPECT_NEAR(face.left(), expected.left(), 8);
    EXPECT_NEAR(face.top(), expected.top(), 8);
    EXPECT_NEAR(face.width(), expected.width(), 10);
    EXPECT_NEAR(face.height(), expected.height(), 10);
    EXPECT_TRUE(bounds.contains(face));
}

TEST_F(PhotoDetection, SmallestFaceSizeLeavesSmallerFacesOut)
{
    // The face is found at 80 but not at 150, so its detected size lies between the two.
    EXPECT_TRUE(facesInPhoto(150).empty());
}

// The pool of parsed models lends each detector its own: detectors on
// several threads at once find what one detector alone finds.
TEST_F(PhotoDetection, DetectorsOnSeveralThreadsAgree)
{
    const std::vector<FaceBox> alone = facesInPhoto(80);
    ASSERT_EQ(alone.size(), 1u);

    // Four threads each run three detections at once. Each thread's list must be three copies of
    // the single-thread box, so any thread that got a wrong or missing result shows up as a
    // mismatch.
    std::vector<std::future<std::vector<QRect>>> runs;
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
    // A 64 by 64 four-channel grey buffer is big enough for every case, including the four-channel
    // one. The case fields alone decide the size and channels passed.
    std::vector<uint8_t> pixels(64 * 64 * 4, 128);
    FaceDetector detector(settingFor(engineModel));
    const FaceBoxArray faces =
        detector.detect(DetectorImage{c.width, c.height, c.channels, c.hasPixels ? pixels.data() : nullptr});
    // Every case must give zero boxes and must not throw.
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

// What a detector built from a setting finds in the photo, from a working
// folder that is not the executable's: the built model finds the face, the
// blind one nothing.
enum class Reaches { BuiltModel, BlindModel, NoModel };

// The names are indexed by the enumerator's value, so they must stay in the enum's order.
std::ostream &operator<<(std::ostream &os, Reaches reaches)
{
    const char *names[] = {"the built model", "the blind model", "no model"};
    return os << names[int(reaches)];
}

class ModelLookup : public testing::Test
{
protected:
    // Each test starts in firstFolder with the photo packed. TearDown returns to the folder
    // recorded when the fixture was built, so no later test runs inside a removed temporary
    // folder.
    void SetUp() override
    {
        const QImage image = facePhoto();
        ASSERT_FALSE(image.isNull()) << facePhotoMissing;
        photo = packedRgb(image);
        photoSize = image.size();
        ASSERT_TRUE(firstFolder.isValid());
        ASSERT_TRUE(secondFolder.isValid());
        enter(firstFolder);
    }
    void TearDown() override { QDir::setCurrent(startFolder); }

    void enter(const QTemporaryDir &folder) { ASSERT_TRUE(QDir::setCurrent(folder.path())); }

    // Writes a model file of the given kind at a path relative to the current working folder.
    void put(const char *file, ModelFile kind)
    {
        ASSERT_TRUE(putModelFile(QDir::current().filePath(QString::fromUtf8(file)), kind)) << file;
    }

    // Builds a detector from a one-path list and runs it on the photo. One box counts as the built
    // model, any other count as the blind model, and a FaceModelError as no model. The error text
    // goes to failure when the caller asks for it.
    Reaches reached(const char *model, std::string *failure = nullptr)
    {
        const char *models[] = {model, nullptr};
        try {
            FaceDetector detector(settingFor(models));
            detector.set(MinFaceSize, 80);
            DetectorImage input{photoSize.width(), photoSize.height(), 3, photo.data()};
            return detector.detect(input).size == 1 ? Reaches::BuiltModel : Reaches::BlindModel;
        } catch (const FaceModelError &error) {
            if (failure)
                *failure = error.what();
            return Reaches::NoModel;
        }
    }

    // Captured when the fixture is constructed, before SetUp changes the working folder.
    const QString startFolder = QDir::currentPath();
    QTemporaryDir firstFolder, secondFolder;
    std::vector<uint8_t> photo;
    QSize photoSize;
};

struct LookupCase
{
    const char *name;
    const char *model;  // the setting's first path; null for an empty list
    const char *file;   // put in the working folder, or null
    ModelFile kind;
    Reaches reaches;
};

void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.name;
}

class ModelPlaces : public ModelLookup, public testing::WithParamInterface<LookupCase>
{
};

// The working folder comes first, and a file there that gives no model
// hands over to the model beside the executable.
TEST_P(ModelPlaces, UseTheFirstModelThatParses)
{
    const LookupCase &c = GetParam();
    if (c.file)
        put(c.file, c.kind);

    std::string failure;
    EXPECT_EQ(reached(c.model, &failure), c.reaches) << failure;
}

// The same path as engineModel, used where a case names the engine's model.
constexpr const char *engineName = "./opts/fd_2_00.dat";

// For example, WorkingFolderComesFirst puts a blind model at opts/fd_2_00.dat in the working
// folder, and the detector uses it over the built one. Empty, truncated, random, non-cascade and
// folder files there fall through to the built model. FolderNamed names a folder in both places
// and gets no model.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelPlaces,
    testing::Values(
        LookupCase{"BesideTheExecutable", engineName, nullptr, ModelFile::Empty, Reaches::BuiltModel},
        LookupCase{"InTheWorkingFolder", "./opts/own.dat", "opts/own.dat", ModelFile::RealModel,
                   Reaches::BuiltModel},
        LookupCase{"WorkingFolderComesFirst", engineName, "opts/fd_2_00.dat", ModelFile::BlindModel,
                   Reaches::BlindModel},
        LookupCase{"EmptyHere", engineName, "opts/fd_2_00.dat", ModelFile::Empty, Reaches::BuiltModel},
        LookupCase{"TruncatedHere", engineName, "opts/fd_2_00.dat", ModelFile::Truncated, Reaches::BuiltModel},
        LookupCase{"RandomBytesHere", engineName, "opts/fd_2_00.dat", ModelFile::RandomBytes,
                   Reaches::BuiltModel},
        LookupCase{"NoCascadeHere", engineName, "opts/fd_2_00.dat", ModelFile::NotACascade,
                   Reaches::BuiltModel},
        LookupCase{"FolderHere", engineName, "opts/fd_2_00.dat", ModelFile::Folder, Reaches::BuiltModel},
        LookupCase{"MissingEverywhere", "./opts/missing.dat", nullptr, ModelFile::Empty, Reaches::NoModel},
        LookupCase{"FolderNamed", "./opts", "opts/x", ModelFile::Empty, Reaches::NoModel},
        LookupCase{"EmptyList", nullptr, nullptr, ModelFile::Empty, Reaches::NoModel}),
    [](const testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

// When no place gives a model, the error names each place, in the order
// tried, with what was wrong there.
struct FailureCase
{
    const char *name;
    const char *file;  // put in the working folder as opts/own.dat, or null
    ModelFile kind;
    const char *reasonHere;
    bool unreadable = false;
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class NoModelParses : public ModelLookup, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(NoModelParses, ErrorNamesEveryPlaceAndWhy)
{
    const FailureCase &c = GetParam();
    // The canonical path resolves links in the temporary path, so the expected text matches the
    // path the detector reports.
    const QString here = QDir::current().canonicalPath() + "/opts/own.dat";
    if (c.file)
        put(c.file, c.kind);
    // With all permissions cleared, the file should be unreadable. If access still succeeds, as it
    // can for a privileged user, the case cannot be shown and is skipped.
    if (c.unreadable) {
        ASSERT_TRUE(QFile::setPermissions(here, QFileDevice::Permissions()));
        if (access(QFile::encodeName(here).constData(), R_OK) == 0)
            GTEST_SKIP() << "this user reads files whatever their permissions";
    }
    // The second place tried: own.dat beside the built model, where no such file exists.
    const QString besideExecutable = QFileInfo(builtFaceModelPath()).absolutePath() + "/own.dat";

    std::string failure;
    ASSERT_EQ(reached("./opts/own.dat", &failure), Reaches::NoModel);
    // For the Empty case this reads "no face model could be read: <working folder>/opts/own.dat is
    // empty; <model folder>/own.dat is missing".
    const QString expected =
        QStringLiteral("no face model could be read: %1 %2; %3 is missing").arg(here, c.reasonHere, besideExecutable);
    EXPECT_EQ(QString::fromStdString(failure), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NoModelParses,
    testing::Values(FailureCase{"Missing", nullptr, ModelFile::Empty, "is missing"},
                    FailureCase{"Empty", "opts/own.dat", ModelFile::Empty, "is empty"},
                    FailureCase{"Truncated", "opts/own.dat", ModelFile::Truncated, "does not parse as a face cascade"},
                    FailureCase{"RandomBytes", "opts/own.dat", ModelFile::RandomBytes,
                                "does not parse as a face cascade"},
                    FailureCase{"NotACascade", "opts/own.dat", ModelFile::NotACascade,
                                "does not parse as a face cascade"},
                    FailureCase{"Folder", "opts/own.dat", ModelFile::Folder, "is not a file"},
                    FailureCase{"Unreadable", "opts/own.dat", ModelFile::BlindModel,
                                "cannot be read (Permission denied)", true}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(ModelLookup, WithoutModelsTheDetectorIsNotBuilt)
{
    // A null path list throws at construction instead of giving a detector that finds nothing.
    EXPECT_THROW(FaceDetector detector(DetectorModelSetting{1, 0, nullptr}), FaceModelError);
}

// Parsed models are kept by place: a file that did not parse is read again
// once it changes, and a model kept for one working folder is never lent for
// another.
TEST_F(ModelLookup, KeptModelsStayWithTheirPlace)
{
    // Random bytes in the working folder fall through to the built model. The second call must do
    // the same, so the failed parse does not become a kept model.
    put("opts/fd_2_00.dat", ModelFile::RandomBytes);
    EXPECT_EQ(reached(engineName), Reaches::BuiltModel);
    EXPECT_EQ(reached(engineName), Reaches::BuiltModel);

    // Rewriting the file makes it read again, and the detector now uses the blind model there.
    put("opts/fd_2_00.dat", ModelFile::BlindModel);
    EXPECT_EQ(reached(engineName), Reaches::BlindModel);

    // The second folder has no file of its own, so it gets the built model. A truncated file
    // written there also falls through to it.
    enter(secondFolder);
    EXPECT_EQ(reached(engineName), Reaches::BuiltModel);
    put("opts/fd_2_00.dat", ModelFile::Truncated);
    EXPECT_EQ(reached(engineName), Reaches::BuiltModel);

    // Back in the first folder, its blind model is still used, and nothing kept for the second
    // folder is lent here.
    enter(firstFolder);
    EXPECT_EQ(reached(engineName), Reaches::BlindModel);
}

} // namespace
