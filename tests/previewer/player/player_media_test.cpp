/*
 * Tests how the player opens, closes and adopts media, and how it classifies what it holds. Each
 * test builds clips or MLT XML documents with the fixtures, drives a PlayerProbe, and then checks
 * the project and preview profiles, the current and saved producer handles, the URL to save and
 * the editor's project settings. Listeners on the MLT factory's event object record or disturb the
 * loads that open makes. Each listener must be constructed before the open it watches and
 * disconnects in its destructor. Parameterised suites pair one table of cases with one test body,
 * and each case's name both prints in failures and names the test. Some tests rely on state that
 * carries over from one open to the next in the same player.
 */
#include "load_recorder.h"
#include "player_fixtures.h"
#include "player_probe.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <mlt++/MltPlaylist.h>
#include <mlt++/MltTractor.h>

namespace {

// Sets the size and the explicit flag together, so a case can mark a profile as chosen by the user
// (explicit) or only as a starting value that open may replace.
void setSize(Mlt::Profile &profile, int width, int height, bool isExplicit)
{
    profile.set_width(width);
    profile.set_height(height);
    profile.set_explicit(isExplicit);
}

// ---- open: profiles and loads ----

struct OpenCase
{
    const char *name;
    // Which fixture mediaFor makes for the case.
    enum { OddClip, Clip25, Clip30, ProjectAt720p30 } media;
    // What applySetting does to the player's profiles before open.
    enum { Automatic, Explicit853x481, ManualNotExplicit } profileSetting;
    // The factory requests for the URL, in order, as LoadRecorder names them.
    QStringList loads;
    // The project profile's size expected after open.
    int width, height;
    // Expected for both the project profile and the preview profile.
    double fps;
    bool isExplicit;
    // The preview profile's size, which can differ from the project's when the project size is
    // odd.
    int previewWidth, previewHeight;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
std::ostream &operator<<(std::ostream &os, const OpenCase &c) { return os << c.name; }

class PlayerOpenProfile : public testing::TestWithParam<OpenCase>
{
protected:
    // Files are written into the fixture's folder, which lives as long as the test.
    QString mediaFor(const OpenCase &c)
    {
        switch (c.media) {
        case OpenCase::OddClip: return oddSizedClip();
        case OpenCase::Clip25: return shortClip();
        case OpenCase::Clip30: return clipAt30Fps();
        case OpenCase::ProjectAt720p30:
            // The document's own profile (1280x720 at 30/1) differs from the 25 fps clip inside
            // it, so the expected profile can only have come from the document.
            return writeProject(folder.path(), "project.mlt",
                                {shortClip(), 50, profileElement(1280, 720, 30, 1), {}, {}, {}});
        }
        // Reached only if media holds a value outside the enum.
        return QString();
    }

    void applySetting(const OpenCase &c)
    {
        // A preview profile that no open would produce shows that it was rewritten.
        setSize(player.consumerProfile(), 100, 100, false);
        switch (c.profileSetting) {
        case OpenCase::Automatic: break;
        // An explicit 853x481 project profile, which the cases expect open to keep unchanged.
        case OpenCase::Explicit853x481: setSize(player.projectProfile(), 853, 481, true); break;
        // A manual profile that is not explicit: open may still change its rate, as the
        // ManualLoadsAgainAtNewRate case shows.
        case OpenCase::ManualNotExplicit: player.automaticProfile() = false; break;
        }
    }

    // Members are destroyed in reverse order, so the player releases its producers before the
    // folder and its files are removed.
    QTemporaryDir folder;
    PlayerProbe player;
};

TEST_P(PlayerOpenProfile, LoadsAndSetsTheProfiles)
{
    const OpenCase &c = GetParam();
    // The media exists before the recorder starts listening, so only the requests that open makes
    // for this URL are counted.
    const QString url = mediaFor(c);
    ASSERT_FALSE(url.isEmpty());
    // The preview profile is set to 100x100 here, after mediaFor, so that each expected preview
    // size proves open rewrote it.
    applySetting(c);

    LoadRecorder recorder(url);
    // Open returns 0 in every case of this table.
    EXPECT_EQ(player.open(url, "saved.mlt"), 0);

    ASSERT_TRUE(player.currentProducer() && player.currentProducer()->is_valid());
    // Compared as ordered lists, so a probe load followed by a real load differs from the same two
    // loads in the other order.
    EXPECT_EQ(recorder.loads, c.loads);
    Mlt::Profile &profile = player.projectProfile();
    EXPECT_EQ(profile.width(), c.width);
    EXPECT_EQ(profile.height(), c.height);
    EXPECT_DOUBLE_EQ(profile.fps(), c.fps);
    EXPECT_EQ(profile.is_explicit(), c.isExplicit);
    Mlt::Profile &preview = player.consumerProfile();
    EXPECT_EQ(preview.width(), c.previewWidth);
    EXPECT_EQ(preview.height(), c.previewHeight);
    EXPECT_DOUBLE_EQ(preview.fps(), c.fps);
    // In every case of this table, open leaves the preview profile explicit.
    EXPECT_TRUE(preview.is_explicit());
}

// With an automatic profile, the media is first loaded without the normalising filters to read its
// profile, then loaded for real; loadOnce is the single real load when the profile is already
// fixed.
const QStringList probeThenLoad{"abnormal", "loader"};
const QStringList loadOnce{"loader"};

// For example, the odd 853x481 clip with an automatic profile gives a non-explicit 854x482 project
// profile. An explicit 853x481 profile is kept, while the preview is rounded up to 854x482. A
// manual 25 fps profile with a 30 fps clip loads twice and ends at 30 fps. The 720p30 project
// needs only the probe load and takes the document's explicit profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerOpenProfile,
    testing::Values(
        OpenCase{"AutomaticFromOddSizedClip", OpenCase::OddClip, OpenCase::Automatic, probeThenLoad,
                 854, 482, 25, false, 854, 482},
        OpenCase{"AutomaticFromClipAt30Fps", OpenCase::Clip30, OpenCase::Automatic, probeThenLoad,
                 320, 180, 30, false, 320, 180},
        OpenCase{"ExplicitKeptForOddSizedClip", OpenCase::OddClip, OpenCase::Explicit853x481, loadOnce,
                 853, 481, 25, true, 854, 482},
        OpenCase{"ExplicitKeptForClipAt30Fps", OpenCase::Clip30, OpenCase::Explicit853x481, loadOnce,
                 853, 481, 25, true, 854, 482},
        OpenCase{"ManualTakesMediaAtSameRate", OpenCase::Clip25, OpenCase::ManualNotExplicit, loadOnce,
                 320, 180, 25, false, 320, 180},
        OpenCase{"ManualLoadsAgainAtNewRate", OpenCase::Clip30, OpenCase::ManualNotExplicit,
                 QStringList{"loader", "loader"}, 320, 180, 30, false, 320, 180},
        OpenCase{"AutomaticTakesProjectProfile", OpenCase::ProjectAt720p30, OpenCase::Automatic,
                 QStringList{"abnormal"}, 1280, 720, 30, true, 1280, 720}),
    [](const testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

TEST(PlayerOpen, RelaxesAvformatClipsAndKeepsTheirCreationTime)
{
    PlayerProbe player;
    const QString clip = shortClip();
    // A reference producer made straight from the clip, without the player, to compare the
    // player's producer against.
    Mlt::Producer direct(player.projectProfile(), clip.toUtf8().constData());
    ASSERT_TRUE(direct.is_valid());
    // A plain load carries no creation_time property, so finding one later shows that open set it.
    ASSERT_FALSE(direct.property_exists("creation_time"));

    player.open(clip, QString());

    Mlt::Producer &media = *player.currentProducer();
    // Open swaps in the avformat-novalidate service and turns mute_on_pause off.
    EXPECT_STREQ(media.get("mlt_service"), "avformat-novalidate");
    EXPECT_EQ(media.get_int("mute_on_pause"), 0);
    EXPECT_TRUE(player.isFileProducer(&media));
    ASSERT_TRUE(media.property_exists("creation_time"));
    // A nonzero time makes the equality below mean more than two unset values.
    EXPECT_NE(direct.get_creation_time(), 0);
    EXPECT_EQ(media.get_creation_time(), direct.get_creation_time());
}

TEST(PlayerOpen, LeavesTheCreationTimeOfProjectsUnset)
{
    QTemporaryDir folder;
    PlayerProbe player;
    // The project written here has no editor mark and no explicit profile.
    player.open(writeProject(folder.path(), "project.mlt", {shortClip(), 50, {}, {}, {}, {}}), QString());

    ASSERT_TRUE(player.currentProducer()->is_valid());
    EXPECT_FALSE(player.isFileProducer(player.currentProducer()));
    EXPECT_FALSE(player.currentProducer()->property_exists("creation_time"));
}

TEST(PlayerOpen, KeepsEverythingButAnInvalidProducerWhenTheUrlDoesNotLoad)
{
    QTemporaryDir folder;
    PlayerProbe player;
    player.open(shortClip(), QString());
    // Set after the first open, so the failing open below can be shown to leave them alone.
    player.projectAudioChannels() = 6;
    player.projectFolderPath() = "/earlier";
    const int width = player.projectProfile().width();
    const int previewWidth = player.consumerProfile().width();

    // Open still returns 0 when the URL does not load.
    EXPECT_EQ(player.open(folder.filePath("missing.mlt"), "saved.mlt"), 0);

    // The player holds an invalid producer rather than no producer.
    ASSERT_NE(player.currentProducer(), nullptr);
    EXPECT_FALSE(player.currentProducer()->is_valid());
    EXPECT_EQ(player.projectProfile().width(), width);
    EXPECT_EQ(player.consumerProfile().width(), previewWidth);
    EXPECT_EQ(player.projectAudioChannels(), 6);
    EXPECT_EQ(player.projectFolderPath(), "/earlier");
    // Everything that describes the current media reports empty or false for the invalid producer.
    EXPECT_TRUE(player.urlToSave().isEmpty());
    EXPECT_TRUE(player.resource().isEmpty());
    EXPECT_FALSE(player.isSeekable());
    EXPECT_FALSE(player.isProject());
    EXPECT_FALSE(player.isPlaylist());
}

TEST(PlayerOpen, ClosesTheCurrentMediaFirst)
{
    PlayerProbe player;
    player.open(shortClip(), QString());
    mlt_producer first = player.currentProducer()->get_producer();
    // Cleared so that only the second open's calls are checked.
    player.calls.clear();

    player.open(clipAt30Fps(), QString());

    ASSERT_FALSE(player.calls.empty());
    // The first thing the second open does is close, with the argument 0.
    EXPECT_EQ(player.calls.front(), (PlayerProbe::Call{"close", 0}));
    // Closing kept the first plain clip as the saved handle.
    EXPECT_EQ(player.saved()->get_producer(), first);
}

// Holds a reference of its own on every producer that the loader makes for
// one URL, so that a test can tell whether anyone else still holds them.
class MadeProducers
{
public:
    // Listens for finished creations, unlike LoadRecorder, which sees the requests.
    explicit MadeProducers(const QString &url)
        : url(url.toUtf8())
    {
        mlt_events_listen(mlt_factory_event_object(), this, "producer-create-done", record);
    }
    ~MadeProducers()
    {
        // Disconnects before releasing, so no producer is recorded while the list is being closed.
        mlt_events_disconnect(mlt_factory_event_object(), this);
        for (mlt_producer producer : made)
            mlt_producer_close(producer);
    }

    // The references on the producer made by the load of that number other
    // than this object's own.
    int otherReferences(size_t load) const
    {
        // Subtracts this object's own reference: a count of 1 means no one else holds the producer
        // and gives 0. A load that never happened gives -1.
        return load < made.size() ? mlt_properties_ref_count(MLT_PRODUCER_PROPERTIES(made[load])) - 1 : -1;
    }
    size_t count() const { return made.size(); }

private:
    static void record(mlt_properties, void *self, mlt_event_data data)
    {
        auto *keeper = static_cast<MadeProducers *>(self);
        const auto *done = static_cast<mlt_factory_event_data *>(mlt_event_data_to_object(data));
        const auto *input = static_cast<const char *>(done->input);
        // Skips other URLs, requests without a name, and creations that produced nothing.
        if (!input || keeper->url != input || !done->name || !done->service)
            return;
        if (qstrcmp(done->name, "abnormal") != 0 && qstrcmp(done->name, "loader") != 0)
            return;
        // The system's MLT passes the address of the new producer's handle.
        const mlt_producer producer = *static_cast<mlt_producer *>(done->service);
        if (!producer)
            return;
        // The extra reference keeps the producer alive after the player closes it, so its count
        // can still be read in otherOtherReferences checks and is released only in the destructor.
        mlt_properties_inc_ref(MLT_PRODUCER_PROPERTIES(producer));
        keeper->made.push_back(producer);
    }

    QByteArray url;
    // In the order the loads finished, so an index picks one load of an open.
    std::vector<mlt_producer> made;
};

struct ReplacementCase
{
    const char *name;
    bool project;        // else a plain clip, its profile taken from it
    size_t load;         // of the first open's loads, the one to watch
    bool secondOpen;     // whether another open follows
    bool letGo;          // nothing but the test holds the watched producer afterwards
};

std::ostream &operator<<(std::ostream &os, const ReplacementCase &c) { return os << c.name; }

class PlayerOpenReplacement : public testing::TestWithParam<ReplacementCase>
{
protected:
    // The "tavero" mark makes the document an editor project.
    QString mediaFor(const ReplacementCase &c)
    {
        if (c.project)
            return writeProject(folder.path(), "project.mlt",
                                {shortClip(), 50, {}, {}, {}, taveroProperty("tavero", "1")});
        return shortClip();
    }

    QTemporaryDir folder;
    PlayerProbe player;
};

// Every producer that open replaces is let go, but for the handle that close
// keeps on a plain clip.
TEST_P(PlayerOpenReplacement, LetsTheReplacedProducerGo)
{
    const ReplacementCase &c = GetParam();
    const QString url = mediaFor(c);
    MadeProducers made(url);
    player.open(url, QString());
    // Makes sure the watched load happened before its references are read.
    ASSERT_GT(made.count(), c.load);
    if (c.secondOpen)
        player.open(clipAt30Fps(), QString());
    // The count is streamed so that a failure shows how many references remain.
    EXPECT_EQ(made.otherReferences(c.load) == 0, c.letGo) << made.otherReferences(c.load);
}

// For a clip with an automatic profile, load 0 is the probe and is released, while load 1 is the
// current producer and is still held. A project is loaded once, and the next open releases it. A
// clip replaced by another open stays referenced through the saved handle.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerOpenReplacement,
    testing::Values(
        // The first load only takes the profile from the media.
        ReplacementCase{"FirstLoadOfAnAutomaticProfile", false, 0, false, true},
        ReplacementCase{"SecondLoadIsTheMedia", false, 1, false, false},
        ReplacementCase{"ProjectReplacedByAnotherOpen", true, 0, true, true},
        ReplacementCase{"ClipReplacedByAnotherOpenLivesOnInTheSavedHandle", false, 1, true, false}),
    [](const testing::TestParamInfo<ReplacementCase> &info) { return std::string(info.param.name); });

// Moves a file away when the loader is asked for it, so that the load that
// open makes after taking the profile from the media fails.
class LoaderMissesFile
{
public:
    // Works for the file of a playlist document too, since the path is compared with the request's
    // input.
    explicit LoaderMissesFile(const QString &path)
        : path(path)
    {
        mlt_events_listen(mlt_factory_event_object(), this, "producer-create-request", onRequest);
    }
    ~LoaderMissesFile() { mlt_events_disconnect(mlt_factory_event_object(), this); }

private:
    // Renames the file when the "loader" request arrives, before the factory reads it. The earlier
    // "abnormal" probe load of the same URL has already succeeded by then.
    static void onRequest(mlt_properties, void *self, mlt_event_data data)
    {
        auto *breaker = static_cast<LoaderMissesFile *>(self);
        const auto *request = static_cast<mlt_factory_event_data *>(mlt_event_data_to_object(data));
        const auto *input = static_cast<const char *>(request->input);
        // The UTF-8 form is built for each request; other names and URLs leave the file in place.
        if (input && request->name && qstrcmp(request->name, "loader") == 0
            && breaker->path.toUtf8() == input)
            QFile::rename(breaker->path, breaker->path + ".gone");
    }

    QString path;
};

TEST(PlayerOpen, AFailedSecondLoadChangesNothingAfterIt)
{
    QTemporaryDir folder;
    PlayerProbe player;
    // A document the editor would save, and that leaves the profile automatic.
    const QString url = writePlaylistDocument(folder.path(), "list.mlt", shortClip());
    MadeProducers made(url);
    // Both listeners are attached before open; made records the probe load that still succeeds.
    LoaderMissesFile breaker(url);

    player.open(url, "/saved.mlt");

    // Only the probe produced a producer, since the renamed file makes the real load produce
    // nothing.
    ASSERT_EQ(made.count(), 1u);
    // The probe producer was released even though the load after it failed.
    EXPECT_EQ(made.otherReferences(0), 0);
    ASSERT_NE(player.currentProducer(), nullptr);
    EXPECT_FALSE(player.currentProducer()->is_valid());
    // A failed second load records no URL to save and leaves no saved handle.
    EXPECT_TRUE(player.urlToSave().isEmpty());
    EXPECT_EQ(player.saved(), nullptr);
}

// ---- open: the editor's project settings ----

struct ProjectSettingsCase
{
    const char *name;
    const char *fileName;           // empty: a plain clip
    // XML inserted into the project's tractor, such as the CHANNELS and FOLDER properties.
    const char *tractorProperties;
    // When false, the URL names a project file that does not exist.
    bool writeFile;
    // The player's channel count expected after open; it starts at 5.
    int audioChannels;              // afterwards
    // Whether the project folder becomes the file's folder, is emptied, or keeps the "/earlier"
    // value set before open.
    enum { ProjectFolder, Emptied, Kept } folder;
};

std::ostream &operator<<(std::ostream &os, const ProjectSettingsCase &c) { return os << c.name; }

class PlayerOpenProjectSettings : public testing::TestWithParam<ProjectSettingsCase> {};

TEST_P(PlayerOpenProjectSettings, AreTakenFromMltProjects)
{
    const ProjectSettingsCase &c = GetParam();
    QTemporaryDir folder;
    // A subfolder, so the expected project folder is distinct from the temporary root.
    ASSERT_TRUE(QDir(folder.path()).mkpath("projects"));
    const QString projectFolder = folder.filePath("projects");
    QString url = QDir(projectFolder).filePath(c.fileName);
    // An empty file name stands for a plain clip instead of a project path.
    if (qstrlen(c.fileName) == 0)
        url = shortClip();
    else if (c.writeFile)
        writeProject(projectFolder, c.fileName, {shortClip(), 50, {}, {}, {}, c.tractorProperties});

    PlayerProbe player;
    // Set before open so the cases can tell settings that were read from ones that were kept.
    player.projectAudioChannels() = 5;
    player.projectFolderPath() = "/earlier";
    player.open(url, QString());

    // Only the cases that wrote a file load a valid producer.
    EXPECT_EQ(player.currentProducer()->is_valid(), c.writeFile);
    EXPECT_EQ(player.projectAudioChannels(), c.audioChannels);
    switch (c.folder) {
    case ProjectSettingsCase::ProjectFolder: EXPECT_EQ(player.projectFolderPath(), projectFolder); break;
    case ProjectSettingsCase::Emptied: EXPECT_EQ(player.projectFolderPath(), QString()); break;
    case ProjectSettingsCase::Kept: EXPECT_EQ(player.projectFolderPath(), "/earlier"); break;
    }
}

// The # operator turns the argument into text, so CHANNELS(6) writes a channels property whose
// value is 6.
#define CHANNELS(n) "<property name=\"tavero:projectAudioChannels\">" #n "</property>"
#define FOLDER(n) "<property name=\"tavero:projectFolder\">" #n "</property>"

// Zero channels become 2 while -3 is kept as is. A folder flag of 1 gives the project's folder,
// and 0 or an absent flag empties it. A ".MLT" ending, a plain clip and a project that does not
// load leave both settings as they were.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerOpenProjectSettings,
    testing::Values(
        ProjectSettingsCase{"ChannelsAndFolder", "p.mlt", CHANNELS(6) FOLDER(1), true, 6,
                            ProjectSettingsCase::ProjectFolder},
        ProjectSettingsCase{"NeitherSetting", "p.mlt", "", true, 2, ProjectSettingsCase::Emptied},
        ProjectSettingsCase{"ZeroChannelsAndFolder", "p.mlt", CHANNELS(0) FOLDER(0), true, 2,
                            ProjectSettingsCase::Emptied},
        ProjectSettingsCase{"NegativeChannels", "p.mlt", CHANNELS(-3), true, -3, ProjectSettingsCase::Emptied},
        ProjectSettingsCase{"UpperCaseEnding", "p.MLT", CHANNELS(6) FOLDER(1), true, 5,
                            ProjectSettingsCase::Kept},
        ProjectSettingsCase{"PlainClip", "", "", true, 5, ProjectSettingsCase::Kept},
        ProjectSettingsCase{"ProjectThatDoesNotLoad", "missing.mlt", "", false, 5,
                            ProjectSettingsCase::Kept}),
    [](const testing::TestParamInfo<ProjectSettingsCase> &info) { return std::string(info.param.name); });

// ---- open: the URL to save ----

enum class Document { EditorTractor, PlainTractor, Playlist, Clip, Missing };

// Each kind of document that the URL-to-save and kind tests open. Missing returns a path that is
// never written.
QString writeDocument(const QString &folder, Document document)
{
    switch (document) {
    case Document::EditorTractor:
        return writeProject(folder, "editor.mlt", {shortClip(), 50, {}, {}, {}, taveroProperty("tavero", "1")});
    case Document::PlainTractor: return writeProject(folder, "plain.mlt", {shortClip(), 50, {}, {}, {}, {}});
    case Document::Playlist: return writePlaylistDocument(folder, "playlist.mlt", shortClip());
    case Document::Clip: return shortClip();
    case Document::Missing: return QDir(folder).filePath("missing.mlt");
    }
    return QString();
}

struct UrlToSaveCase
{
    const char *name;
    Document document;
    // Whether open records the save URL it was given.
    bool recorded;
};

std::ostream &operator<<(std::ostream &os, const UrlToSaveCase &c) { return os << c.name; }

class PlayerUrlToSave : public testing::TestWithParam<UrlToSaveCase> {};

TEST_P(PlayerUrlToSave, IsRecordedForDocumentsTheEditorSaves)
{
    QTemporaryDir folder;
    PlayerProbe player;
    player.open(writeDocument(folder.path(), GetParam().document), "/projects/saved.mlt");
    EXPECT_EQ(player.urlToSave(), GetParam().recorded ? "/projects/saved.mlt" : "");
}

// Only a tractor with the editor's mark and a playlist record the URL. An unmarked tractor, a clip
// and a document that fails to load do not.
INSTANTIATE_TEST_SUITE_P(Cases, PlayerUrlToSave,
                         testing::Values(UrlToSaveCase{"EditorTractor", Document::EditorTractor, true},
                                         UrlToSaveCase{"TractorWithoutMark", Document::PlainTractor, false},
                                         UrlToSaveCase{"Playlist", Document::Playlist, true},
                                         UrlToSaveCase{"Clip", Document::Clip, false},
                                         UrlToSaveCase{"NotLoading", Document::Missing, false}),
                         [](const testing::TestParamInfo<UrlToSaveCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(PlayerUrlToSave, IsNeverReplacedOnceRecorded)
{
    QTemporaryDir folder;
    PlayerProbe player;
    // The clip records nothing, the playlist records "/first.mlt", and the later editor tractor
    // does not replace it.
    player.open(writeDocument(folder.path(), Document::Clip), "/clip.mlt");
    player.open(writeDocument(folder.path(), Document::Playlist), "/first.mlt");
    player.open(writeDocument(folder.path(), Document::EditorTractor), "/second.mlt");
    EXPECT_EQ(player.urlToSave(), "/first.mlt");
}

// ---- close ----

TEST(PlayerClose, StopsTheConsumerAndSavesAPlainClip)
{
    PlayerProbe player;
    player.open(shortClip(), QString());
    // A "null" consumer plays without output, so the test can check that close stops it.
    Mlt::Consumer &consumer = player.useConsumer("null");
    ASSERT_TRUE(consumer.is_valid());
    consumer.start();
    mlt_producer clip = player.currentProducer()->get_producer();
    // Read before close to show that close leaves the URL and the profile unchanged.
    const QString urlBefore = player.urlToSave();
    const int widthBefore = player.projectProfile().width();

    player.close();

    EXPECT_TRUE(consumer.is_stopped());
    EXPECT_EQ(player.currentProducer(), nullptr);
    ASSERT_NE(player.saved(), nullptr);
    EXPECT_EQ(player.saved()->get_producer(), clip);
    EXPECT_TRUE(player.saved()->is_valid());
    EXPECT_EQ(player.projectProfile().width(), widthBefore);
    EXPECT_EQ(player.urlToSave(), urlBefore);
    // Close stops the consumer but keeps it as the player's current consumer.
    EXPECT_EQ(player.currentConsumer(), &consumer);
}

TEST(PlayerClose, KeepsTheLastPlainClipPastProjectsAndPlaylists)
{
    QTemporaryDir folder;
    // Carries both the editor mark and the virtual mark.
    const QString virtualTractor = writeProject(
        folder.path(), "virtual.mlt",
        {shortClip(), 50, {}, {}, {}, taveroProperty("tavero", "1") + taveroProperty("tavero:virtual", "1")});
    struct Step
    {
        QString url;
        bool becomesSaved;
    };
    // Only the plain clip and the virtual tractor replace the saved handle. After the editor
    // tractor, the playlist and the missing document, the earlier clip stays saved.
    const std::vector<Step> steps{
        {shortClip(), true},
        {writeDocument(folder.path(), Document::EditorTractor), false},
        {writeDocument(folder.path(), Document::Playlist), false},
        {writeDocument(folder.path(), Document::Missing), false},
        {virtualTractor, true},
    };

    PlayerProbe player;
    // Stays null until a step becomes the saved handle; the first step does this.
    mlt_producer expected = nullptr;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.url.toStdString());
        player.open(step.url, QString());
        if (step.becomesSaved)
            expected = player.currentProducer()->get_producer();
        player.close();
        ASSERT_NE(player.saved(), nullptr);
        // Checked after every step, so a close that drops the saved clip fails at that step.
        EXPECT_EQ(player.saved()->get_producer(), expected);
    }
}

TEST(PlayerClose, WithNothingOpenChangesNothing)
{
    PlayerProbe player;
    // Close on a new player leaves both the current and the saved handles null.
    player.close();
    EXPECT_EQ(player.currentProducer(), nullptr);
    EXPECT_EQ(player.saved(), nullptr);
}

// ---- setProducer ----

// A producer handle that counts its releases.
class CountedProducer : public Mlt::Producer
{
public:
    // The default base constructor gives an invalid producer, which the invalid cases need.
    CountedProducer(int &releases) : releases(releases) {}
    CountedProducer(int &releases, Mlt::Profile &profile)
        : Mlt::Producer(profile, "color", "blue"), releases(releases) {}
    // Counts destructions of this handle object, not of the MLT producer it wraps.
    ~CountedProducer() override { ++releases; }

private:
    // A reference, so the counter must outlive every handle that uses it; here it is a local of
    // the test.
    int &releases;
};

struct SetProducerCase
{
    const char *name;
    // The producer passed to setProducer, and whether the player already held that same handle.
    enum { NewValid, None, NewInvalid, HeldValid, HeldInvalid } given;
    // setProducer's return value.
    int result;
    // Whether setProducer closed first, which also stops the running consumer.
    bool closes;
    bool adopts;     // the player holds the given handle afterwards
    int releases;    // of the given handle, by the call
};

std::ostream &operator<<(std::ostream &os, const SetProducerCase &c) { return os << c.name; }

class PlayerSetProducer : public testing::TestWithParam<SetProducerCase> {};

TEST_P(PlayerSetProducer, AdoptsOnlyValidProducersAndOwnsEveryHandle)
{
    const SetProducerCase &c = GetParam();
    PlayerProbe player;
    int releases = 0;
    Mlt::Producer *given = nullptr;
    switch (c.given) {
    case SetProducerCase::NewValid: given = new CountedProducer(releases, player.projectProfile()); break;
    case SetProducerCase::None: break;
    case SetProducerCase::NewInvalid: given = new CountedProducer(releases); break;
    case SetProducerCase::HeldValid: given = new CountedProducer(releases, player.projectProfile()); break;
    case SetProducerCase::HeldInvalid: given = new CountedProducer(releases); break;
    }
    // The held cases put the handle straight into the player's slot, so setProducer receives the
    // pointer it already owns. The other cases open a clip first.
    if (c.given == SetProducerCase::HeldValid || c.given == SetProducerCase::HeldInvalid)
        PlayerProbe::producerSlotOf(player).reset(given);
    else
        player.open(shortClip(), QString());
    Mlt::Consumer &consumer = player.useConsumer("null");
    consumer.start();
    // Cleared so that only calls made by setProducer count.
    player.calls.clear();

    EXPECT_EQ(player.setProducer(given), c.result);

    EXPECT_EQ(!player.calls.empty(), c.closes);
    // A call that closes stops the consumer; one that does not leaves it running.
    EXPECT_EQ(!consumer.is_stopped(), !c.closes);
    if (c.adopts)
        EXPECT_EQ(player.currentProducer(), given);
    else
        EXPECT_EQ(player.currentProducer(), nullptr);
    EXPECT_EQ(releases, c.releases);
    // Stopped before the player goes out of scope.
    consumer.stop();
}

// A held valid handle is kept without closing or releasing it. An invalid or null producer returns
// 1 and closes, and the player releases an invalid handle once. A new valid producer is adopted
// with 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerSetProducer,
    testing::Values(SetProducerCase{"NewValid", SetProducerCase::NewValid, 0, true, true, 0},
                    SetProducerCase{"None", SetProducerCase::None, 1, true, false, 0},
                    SetProducerCase{"NewInvalid", SetProducerCase::NewInvalid, 1, true, false, 1},
                    SetProducerCase{"HeldValid", SetProducerCase::HeldValid, 0, false, true, 0},
                    SetProducerCase{"HeldInvalid", SetProducerCase::HeldInvalid, 1, true, false, 1}),
    [](const testing::TestParamInfo<SetProducerCase> &info) { return std::string(info.param.name); });

TEST(PlayerSetProducer, SavesTheClipItReplaces)
{
    PlayerProbe player;
    player.open(shortClip(), QString());
    mlt_producer clip = player.currentProducer()->get_producer();

    // Adopting a new producer saves the clip it replaces, as close does.
    EXPECT_EQ(player.setProducer(new Mlt::Producer(player.projectProfile(), "color", "red")), 0);

    ASSERT_NE(player.saved(), nullptr);
    EXPECT_EQ(player.saved()->get_producer(), clip);
    EXPECT_STREQ(player.currentProducer()->get("mlt_service"), "color");
}

// ---- classification ----

struct SeekableCase
{
    const char *name;
    const char *service;        // mlt_service given to a colour producer
    const char *forceSeekable;  // absent when null
    int seekable;               // absent when negative
    const char *type;           // mlt_type, left as made when null
    bool expected;
};

std::ostream &operator<<(std::ostream &os, const SeekableCase &c) { return os << c.name; }

class PlayerIsSeekable : public testing::TestWithParam<SeekableCase> {};

// The case names give the order in which the player is expected to check: force_seekable, then
// seekable, then mlt_type, then the service.
TEST_P(PlayerIsSeekable, FollowsForcingThenSeekableThenTypeThenService)
{
    const SeekableCase &c = GetParam();
    PlayerProbe player;
    // Every case starts from the same colour producer, so only the properties set below decide the
    // result.
    auto *producer = new Mlt::Producer(player.projectProfile(), "color", "black");
    producer->set("mlt_service", c.service);
    if (c.forceSeekable)
        producer->set("force_seekable", c.forceSeekable);
    if (c.seekable >= 0)
        producer->set("seekable", c.seekable);
    if (c.type)
        producer->set("mlt_type", c.type);

    // Checked on the given pointer before setProducer takes the producer, then again on the
    // player's current one.
    EXPECT_EQ(player.isSeekable(producer), c.expected);
    ASSERT_EQ(player.setProducer(producer), 0);
    EXPECT_EQ(player.isSeekable(), c.expected);
}

// force_seekable "0" wins over seekable 1, and an empty force_seekable string also gives false.
// Only mlt_type "mlt_producer" counts as seekable. The service names are matched exactly and with
// case: "frei0r." with its dot, tone, count, noise and color.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerIsSeekable,
    testing::Values(SeekableCase{"Color", "color", nullptr, -1, nullptr, true},
                    SeekableCase{"ForcedOffOverSeekable", "color", "0", 1, nullptr, false},
                    SeekableCase{"ForcedWithText", "color", "", -1, nullptr, false},
                    SeekableCase{"ForcedOn", "avformat", "1", -1, nullptr, true},
                    SeekableCase{"Seekable", "avformat", nullptr, 1, nullptr, true},
                    SeekableCase{"NotSeekable", "avformat", nullptr, 0, nullptr, false},
                    SeekableCase{"ProducerType", "avformat", nullptr, -1, "mlt_producer", true},
                    SeekableCase{"OtherType", "avformat", nullptr, -1, "producer", false},
                    SeekableCase{"Frei0r", "frei0r.plasma", nullptr, -1, nullptr, true},
                    SeekableCase{"Frei0rWithoutDot", "frei0rplasma", nullptr, -1, nullptr, false},
                    SeekableCase{"Tone", "tone", nullptr, -1, nullptr, true},
                    SeekableCase{"Count", "count", nullptr, -1, nullptr, true},
                    SeekableCase{"Noise", "noise", nullptr, -1, nullptr, true},
                    SeekableCase{"ColourSpelledOut", "colour", nullptr, -1, nullptr, false},
                    SeekableCase{"CapitalColor", "Color", nullptr, -1, nullptr, false}),
    [](const testing::TestParamInfo<SeekableCase> &info) { return std::string(info.param.name); });

TEST(PlayerIsSeekable, IsFalseWithoutAValidProducerAndTrueForClips)
{
    PlayerProbe player;
    Mlt::Producer invalid;
    // With no producer, and with an invalid one, the answer is false.
    EXPECT_FALSE(player.isSeekable());
    EXPECT_FALSE(player.isSeekable(&invalid));
    player.open(shortClip(), QString());
    EXPECT_TRUE(player.isSeekable());
}

TEST(PlayerIsFileProducer, TakesImagesAvformatAndTimewarpServices)
{
    // Exact, case-sensitive names: "Avformat", "qimage2" and "pixbufs" are not file producers.
    const std::vector<std::pair<const char *, bool>> cases{
        {"pixbuf", true},   {"qimage", true},    {"avformat", true},  {"avformat-novalidate", true},
        {"timewarp", true}, {"timewarp2", true}, {"Avformat", false}, {"qimage2", false},
        {"pixbufs", false}, {"xml", false},      {"color", false},    {"", false},
    };
    PlayerProbe player;
    Mlt::Producer producer(player.projectProfile(), "color", "black");
    // One producer is reused, with only mlt_service changed for each entry.
    for (const auto &[service, expected] : cases) {
        producer.set("mlt_service", service);
        EXPECT_EQ(player.isFileProducer(&producer), expected) << service;
    }
    Mlt::Producer invalid;
    EXPECT_FALSE(player.isFileProducer(&invalid));
    // Both an invalid producer and a null pointer give false.
    EXPECT_FALSE(player.isFileProducer(nullptr));
}

struct KindCase
{
    const char *name;
    // The XML kinds are loaded from written documents. The Object kinds are built in memory, and
    // Nothing leaves the player empty.
    enum { EditorTractor, PlainTractor, VirtualTractor, Playlist, EditorPlaylist, VirtualPlaylist, Clip,
           TractorObject, MarkedTractorObject, PlaylistObject, ColorNamedTractor, Nothing } media;
    bool project;
    bool playlist;
};

std::ostream &operator<<(std::ostream &os, const KindCase &c) { return os << c.name; }

class PlayerMediaKind : public testing::TestWithParam<KindCase>
{
protected:
    Mlt::Producer *makeProducer(const KindCase &c)
    {
        Mlt::Profile &profile = player.projectProfile();
        const QString mark = taveroProperty("tavero", "1");
        const QString virtualMark = taveroProperty("tavero:virtual", "1");
        // Loads each document through the project profile, like the player's own loads.
        auto load = [&](const QString &url) { return new Mlt::Producer(profile, url.toUtf8().constData()); };
        switch (c.media) {
        case KindCase::EditorTractor: return load(writeDocument(folder.path(), Document::EditorTractor));
        case KindCase::PlainTractor: return load(writeDocument(folder.path(), Document::PlainTractor));
        case KindCase::VirtualTractor:
            return load(writeProject(folder.path(), "v.mlt", {shortClip(), 50, {}, {}, {}, mark + virtualMark}));
        case KindCase::Playlist: return load(writeDocument(folder.path(), Document::Playlist));
        case KindCase::EditorPlaylist: return load(writePlaylistDocument(folder.path(), "e.mlt", shortClip(), mark));
        case KindCase::VirtualPlaylist:
            return load(writePlaylistDocument(folder.path(), "v.mlt", shortClip(), virtualMark));
        case KindCase::Clip: return load(shortClip());
        case KindCase::TractorObject: return new Mlt::Tractor(profile);
        // A tractor built in memory that has the mark set directly as a property.
        case KindCase::MarkedTractorObject: {
            auto *tractor = new Mlt::Tractor(profile);
            tractor->set("tavero", 1);
            return tractor;
        }
        case KindCase::PlaylistObject: return new Mlt::Playlist(profile);
        // A colour producer whose resource reads "<tractor>" and that has the mark property, which
        // the table expects to count as a project.
        case KindCase::ColorNamedTractor: {
            auto *color = new Mlt::Producer(profile, "color", "black");
            color->set("resource", "<tractor>");
            color->set("tavero", "");
            return color;
        }
        // Makes no producer, so setProducer is never called and both checks run on an empty
        // player.
        case KindCase::Nothing: return nullptr;
        }
        return nullptr;
    }

    QTemporaryDir folder;
    PlayerProbe player;
};

TEST_P(PlayerMediaKind, TellsProjectsAndPlaylists)
{
    const KindCase &c = GetParam();
    Mlt::Producer *media = makeProducer(c);
    if (media) {
        ASSERT_TRUE(media->is_valid());
        ASSERT_EQ(player.setProducer(media), 0);
    }
    EXPECT_EQ(player.isProject(), c.project);
    EXPECT_EQ(player.isPlaylist(), c.playlist);
}

// Tractors count as projects only with the editor's mark and without the virtual one. Playlists
// count as playlists unless they carry the virtual mark, and a clip is neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerMediaKind,
    testing::Values(KindCase{"EditorTractor", KindCase::EditorTractor, true, false},
                    KindCase{"TractorWithoutMark", KindCase::PlainTractor, false, false},
                    KindCase{"VirtualTractor", KindCase::VirtualTractor, false, false},
                    KindCase{"Playlist", KindCase::Playlist, false, true},
                    KindCase{"MarkedPlaylist", KindCase::EditorPlaylist, false, true},
                    KindCase{"VirtualPlaylist", KindCase::VirtualPlaylist, false, false},
                    KindCase{"Clip", KindCase::Clip, false, false},
                    KindCase{"TractorObject", KindCase::TractorObject, false, false},
                    KindCase{"MarkedTractorObject", KindCase::MarkedTractorObject, true, false},
                    KindCase{"PlaylistObject", KindCase::PlaylistObject, false, true},
                    KindCase{"ColorNamedTractor", KindCase::ColorNamedTractor, true, false},
                    KindCase{"Nothing", KindCase::Nothing, false, false}),
    [](const testing::TestParamInfo<KindCase> &info) { return std::string(info.param.name); });

TEST(PlayerResource, IsTheUtf8ResourceOfTheProducer)
{
    QTemporaryDir folder;
    // A name with non-ASCII letters, so the check passes only if the resource is read as UTF-8.
    const QString clip = folder.filePath("clip é ü.mp4");
    ASSERT_TRUE(QFile::copy(shortClip(), clip));
    PlayerProbe player;
    // With nothing open, the resource is empty.
    EXPECT_EQ(player.resource(), QString());

    player.open(clip, QString());

    EXPECT_EQ(player.resource(), clip);
}

TEST(PlayerPreviewProfile, CopiesTheProjectProfileWithAnEvenSize)
{
    PlayerProbe player;
    Mlt::Profile &profile = player.projectProfile();
    profile.set_colorspace(601);
    profile.set_frame_rate(30000, 1001);
    // An odd, non-explicit project size, so the preview's rounding and its explicit flag both
    // show.
    setSize(profile, 853, 481, false);
    profile.set_progressive(0);
    profile.set_sample_aspect(10, 11);
    profile.set_display_aspect(4, 3);

    player.updatePreviewProfile();

    Mlt::Profile &preview = player.consumerProfile();
    EXPECT_EQ(preview.colorspace(), 601);
    EXPECT_EQ(preview.frame_rate_num(), 30000);
    EXPECT_EQ(preview.frame_rate_den(), 1001);
    // 853x481 rounds up to 854x482, while every other field is copied unchanged.
    EXPECT_EQ(preview.width(), 854);
    EXPECT_EQ(preview.height(), 482);
    EXPECT_EQ(preview.progressive(), 0);
    EXPECT_EQ(preview.sample_aspect_num(), 10);
    EXPECT_EQ(preview.sample_aspect_den(), 11);
    EXPECT_EQ(preview.display_aspect_num(), 4);
    EXPECT_EQ(preview.display_aspect_den(), 3);
    EXPECT_TRUE(preview.is_explicit());
    // The project profile itself keeps its odd size and stays non-explicit.
    EXPECT_EQ(profile.width(), 853);
    EXPECT_FALSE(profile.is_explicit());
}

} // namespace
