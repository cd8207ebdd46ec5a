/*
 * Tests how a resource is opened into the global main producer and project profile, and how the
 * thumbnail and audio producers are derived from it. The usual order is setProfile, then
 * openProducer, then setUpThumbnailProfile, thumbnailServiceName and openThumbnailProducer or
 * openAudioProducer. A LoadRecorder lists each opening of the resource as "abnormal" or "loader",
 * which shows whether the clip was probed before it was loaded. Cases cover plain clips, an
 * odd-sized clip, a project with its own profile and a resource that cannot be opened.
 */
#include "engineglobals.h"
#include "load_recorder.h"
#include "mediafixtures.h"
#include "mltproject.h"
#include "mltstartup.h"
#include "producers.h"
#include "profiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mlt++/MltFilter.h>

namespace {

// Lists the mlt_service of every attached filter in attachment order; each wrapper from filter(i)
// is freed at the end of its loop step.
QStringList filterServices(Mlt::Producer &producer)
{
    QStringList services;
    for (int i = 0; i < producer.filter_count(); ++i) {
        std::unique_ptr<Mlt::Filter> filter(producer.filter(i));
        services << QString::fromUtf8(filter->get("mlt_service"));
    }
    return services;
}

// The loader's normalising filters show that the resource went through it.
bool openedThroughNormalisingLoader(Mlt::Producer &producer)
{
    // Finding the fieldorder filter is enough to tell the loader path apart from a plain opening.
    return filterServices(producer).contains("fieldorder");
}

// A one-second 25 fps test pattern at 853x481 is odd in both dimensions, so it exercises the
// rounding up to 854x482.
QString oddSizedClip()
{
    return makeMedia("odd-853x481.mkv", {"-f", "lavfi", "-i", "testsrc=size=853x481:rate=25:duration=1",
                                         "-c:v", "ffv1", "-pix_fmt", "yuv444p"});
}

struct OpeningCase
{
    const char *name;
    const char *profile;           // profile argument
    enum { Clip, OddClip, Project } resource;
    int width, height, fpsNum;     // project profile afterwards
    bool isExplicit;
    bool throughNormalisingLoader; // the main producer was opened (again) through the loader
    QStringList openings;          // of the resource by openProducer: "abnormal" or "loader"
    const char *mainService;
    const char *thumbnailService;
    int thumbnailWidth;
};

std::ostream &operator<<(std::ostream &os, const OpeningCase &c) { return os << c.name; }

class ProducerOpening : public testing::TestWithParam<OpeningCase>
{
protected:
    static void SetUpTestSuite() { startMlt(); }

    QString resourceFor(const OpeningCase &c)
    {
        // The same 1920x1080, 25 fps, two-second clip also feeds the project, whose profile
        // element of 1281x721 at 30 fps differs from the clip and whose tavero:hash property
        // identifies it as the main producer.
        const QString clip = testPatternClip(1920, 1080, 25, 2);
        switch (c.resource) {
        case OpeningCase::Clip: return clip;
        case OpeningCase::OddClip: return oddSizedClip();
        case OpeningCase::Project:
            return writeProject(folder.path(), "project.mlt",
                                {clip, 50, profileElement(1281, 721, 30, 1, "HD 30"), {}, {},
                                 "<property name=\"tavero:hash\">project</property>"});
        }
        // Reached only for an unknown enum value; the test asserts that the resource is not empty.
        return QString();
    }

    QTemporaryDir folder;
};

TEST_P(ProducerOpening, ChoosesProfileAndServices)
{
    const OpeningCase &c = GetParam();
    const QString resource = resourceFor(c);
    ASSERT_FALSE(resource.isEmpty());

    setProfile(c.profile);
    LoadRecorder recorder(resource);
    openProducer(resource);
    ASSERT_TRUE(mainProducer->is_valid());
    // The recorded openings must match exactly, including their count and order.
    EXPECT_EQ(recorder.loads, c.openings);
    EXPECT_EQ(projectProfile.width(), c.width);
    EXPECT_EQ(projectProfile.height(), c.height);
    EXPECT_EQ(projectProfile.frame_rate_num(), c.fpsNum);
    EXPECT_EQ(bool(projectProfile.is_explicit()), c.isExplicit);
    EXPECT_EQ(openedThroughNormalisingLoader(*mainProducer), c.throughNormalisingLoader);
    EXPECT_STREQ(mainProducer->get("mlt_service"), c.mainService);
    // Only a project carries tavero:hash; for a clip get returns null, which EXPECT_STREQ accepts
    // as equal to nullptr.
    EXPECT_STREQ(mainProducer->get("tavero:hash"), c.resource == OpeningCase::Project ? "project" : nullptr);

    Mlt::Profile thumbnailProfile(thumbnailBaseProfileName);
    // The thumbnail width follows from the project size at 45 rows: 1920x1080 gives 80, while
    // 854x482 and 1281x721 give 79 because the fraction is dropped.
    EXPECT_EQ(setUpThumbnailProfile(thumbnailProfile), c.thumbnailWidth);
    const QString service = thumbnailServiceName(*mainProducer);
    EXPECT_EQ(service, c.thumbnailService);
    const auto thumbnails = openThumbnailProducer(thumbnailProfile, service, *mainProducer);
    ASSERT_TRUE(thumbnails->is_valid());
    // Every thumbnail producer carries these three filters in this order, whatever the main
    // service is.
    EXPECT_EQ(filterServices(*thumbnails), QStringList({"swscale", "resize", "avcolor_space"}));
}

// The clip is first opened to learn its profile and then opened again through the loader.
const QStringList probeThenLoad{"abnormal", "loader"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ProducerOpening,
    testing::Values(
        // The clip is read once without normalising to learn its profile, then again with it.
        OpeningCase{"automatic_on_a_clip", "", OpeningCase::Clip, 1920, 1080, 25, false, true, probeThenLoad,
                    "avformat-novalidate", "avformat", 80},
        OpeningCase{"automatic_on_an_odd_clip", "", OpeningCase::OddClip, 854, 482, 25, false, true, probeThenLoad,
                    "avformat-novalidate", "avformat", 79},
        // The project's profile element makes the profile explicit: no second opening,
        // and its size is kept as written.
        OpeningCase{"automatic_on_a_project", "", OpeningCase::Project, 1281, 721, 30, true, false, {"abnormal"},
                    "xml", "xml", 79},
        OpeningCase{"named_on_a_clip", "atsc_720p_60", OpeningCase::Clip, 1280, 720, 60, true, true, {"loader"},
                    "avformat-novalidate", "avformat", 80},
        // The project's profile replaces the named one, as written, and the
        // project itself is the main producer, with the editor's properties.
        OpeningCase{"named_on_a_project_of_another_profile", "atsc_720p_60", OpeningCase::Project,
                    1281, 721, 30, true, false, {"loader"}, "xml", "xml", 79}),
    [](const testing::TestParamInfo<OpeningCase> &info) { return std::string(info.param.name); });

// An avformat clip gets mute_on_pause set to 0 explicitly; the test requires the property to
// exist, not merely to read as 0.
TEST_F(ProducerOpening, AvformatClipIsNotMutedWhilePaused)
{
    setProfile("");
    openProducer(testPatternClip(1920, 1080, 25, 2));
    ASSERT_TRUE(mainProducer->is_valid());
    EXPECT_TRUE(mainProducer->property_exists("mute_on_pause"));
    EXPECT_EQ(mainProducer->get_int("mute_on_pause"), 0);
}

TEST_F(ProducerOpening, ProjectOpenedForThumbnailsKeepsTheWidthTakenBefore)
{
    setProfile("");
    openProducer(writeProject(folder.path(), "p.mlt",
                              {testPatternClip(1920, 1080, 25, 2), 50, profileElement(1024, 768, 25, 1), {}, {}, {}}));
    Mlt::Profile thumbnailProfile(thumbnailBaseProfileName);
    const int width = setUpThumbnailProfile(thumbnailProfile);
    const auto thumbnails = openThumbnailProducer(thumbnailProfile, "xml", *mainProducer);
    ASSERT_TRUE(thumbnails->is_valid());
    // The returned width was fixed when the thumbnail profile was set up; opening the project
    // through xml then overwrote the profile's own size without changing that value.
    EXPECT_EQ(width, 59);
    // The project wrote its own size into the thumbnail profile.
    EXPECT_EQ(thumbnailProfile.width(), 1024);
    EXPECT_EQ(thumbnailProfile.height(), 768);
}

TEST_F(ProducerOpening, ResourceThatCannotBeOpenedLeavesEverythingInvalid)
{
    setProfile("atsc_720p_60");
    // The failure is reported on stderr, and the message must name the file.
    testing::internal::CaptureStderr();
    openProducer(folder.filePath("missing.mp4"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing.mp4"), std::string::npos) << err;

    // The slot still holds a producer, only an invalid one, and the named profile chosen before
    // stays at 1280 wide and explicit.
    ASSERT_NE(mainProducer, nullptr);
    EXPECT_FALSE(mainProducer->is_valid());
    EXPECT_EQ(projectProfile.width(), 1280);
    EXPECT_TRUE(projectProfile.is_explicit());

    Mlt::Profile thumbnailProfile(thumbnailBaseProfileName);
    setUpThumbnailProfile(thumbnailProfile);
    const QString service = thumbnailServiceName(*mainProducer);
    // With no service name, neither the thumbnail nor the audio producer can be opened.
    EXPECT_TRUE(service.isEmpty());
    EXPECT_FALSE(openThumbnailProducer(thumbnailProfile, service, *mainProducer)->is_valid());
    EXPECT_FALSE(openAudioProducer(thumbnailProfile, service, *mainProducer)->is_valid());
}

TEST(ThumbnailServiceName, FollowsTheMainProducersService)
{
    startMlt();
    Mlt::Profile profile(thumbnailBaseProfileName);
    // avformat-novalidate maps to avformat and the xml variants map to xml; the match is
    // case-sensitive, so "XML-string" passes through unchanged, as do other names and the empty
    // string.
    const struct { const char *service, *thumbnailService; } cases[] = {
        {"avformat-novalidate", "avformat"}, {"avformat", "avformat"}, {"xml", "xml"},
        {"xml-string", "xml"}, {"xmlclip", "xml"}, {"XML-string", "XML-string"},
        {"color", "color"}, {"", ""}};
    for (const auto &c : cases) {
        // A color producer whose mlt_service is overwritten shows that only that property decides
        // the mapping.
        Mlt::Producer producer(profile, "color", "red");
        producer.set("mlt_service", c.service);
        EXPECT_EQ(thumbnailServiceName(producer), c.thumbnailService) << c.service;
    }
    Mlt::Producer notValid;
    // A producer with no underlying service yields an empty name.
    EXPECT_TRUE(thumbnailServiceName(notValid).isEmpty());
}

TEST(AudioProducer, HasLevelFiltersNoVideoAndTheMainAudioIndex)
{
    startMlt();
    Mlt::Profile profile(thumbnailBaseProfileName);
    // A main producer of another service carries no audio index of its own.
    Mlt::Producer main(profile, "color", "red");
    // Only the resource is copied from the main producer, so the audio producer opens the clip
    // itself.
    main.set("resource", testPatternClip(1920, 1080, 25, 2).toUtf8().constData());
    ASSERT_FALSE(main.property_exists("audio_index"));

    const auto withoutIndex = openAudioProducer(profile, "avformat", main);
    ASSERT_TRUE(withoutIndex->is_valid());
    EXPECT_EQ(filterServices(*withoutIndex), QStringList({"audiochannels", "audioconvert", "audiolevel"}));
    EXPECT_EQ(withoutIndex->get_int("video_index"), -1);
    EXPECT_EQ(withoutIndex->get_int("audio_index"), 1);  // the clip's own audio stream

    main.set("audio_index", "3");
    const auto withIndex = openAudioProducer(profile, "avformat", main);
    ASSERT_TRUE(withIndex->is_valid());
    // An audio_index on the main producer is carried over unchanged; video is always switched off
    // with -1.
    EXPECT_STREQ(withIndex->get("audio_index"), "3");
    EXPECT_EQ(withIndex->get_int("video_index"), -1);
}

} // namespace
