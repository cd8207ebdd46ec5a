/*
 * Tests startMlt, which points MLT's environment settings at folders beside the executable and, on
 * a headless first start, creates an offscreen application object. Each case sets or clears
 * environment variables before calling startMlt, then reads the settings back through
 * mlt_environment or loads profiles by name or path. TearDown clears the variables the cases set,
 * so one case's environment does not carry into the next. The FirstStart cases vary DISPLAY to
 * show when startMlt makes a QGuiApplication itself.
 */
#include "mltstartup.h"
#include "run.h"

#include <QGuiApplication>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mlt++/MltProfile.h>

namespace {

// Reads a setting from MLT's own environment table; an unset name gives an empty string.
QString setting(const char *name) { return QString::fromUtf8(mlt_environment(name)); }

// Writes a 24 fps, 16:9 profile file of the given size; the ASSERT aborts only this helper, not
// the calling test.
void writeProfile(const QString &path, int width, int height)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("description=probe\nframe_rate_num=24\nframe_rate_den=1\nwidth=%1\n"
                              "height=%2\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                              "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n")
                   .arg(width)
                   .arg(height)
                   .toUtf8());
}

// Each case sets the environment that the engine would inherit.
class MltStartup : public testing::Test
{
protected:
    void TearDown() override
    {
        for (const char *name : {"MLT_DATA", "MLT_PROFILES_PATH", "MLT_PRESETS_PATH", "MLT_PROFILE"})
            ::unsetenv(name);
    }

    const QString exe = executableFolder();
    QTemporaryDir folder;
};

TEST_F(MltStartup, SettingsPointBesideTheExecutableAfterEveryStart)
{
    ::unsetenv("MLT_DATA");
    // startMlt runs twice so that a second start must not change what the first one set.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_NE(startMlt(), nullptr);
        // Without MLT_DATA, the data, presets, profiles and application folders all derive from
        // the executable's folder.
        EXPECT_EQ(setting("MLT_DATA"), exe + "/plugins/mlt");
        EXPECT_EQ(setting("MLT_PROFILES_PATH"), exe + "/opts/profiles");
        EXPECT_EQ(setting("MLT_APPDIR"), exe);
        EXPECT_EQ(setting("MLT_PRESETS_PATH"), exe + "/plugins/mlt/presets");
        EXPECT_EQ(setting("MLT_PRODUCER"), "loader");
        EXPECT_EQ(setting("MLT_CONSUMER"), "sdl2");
        EXPECT_EQ(setting("MLT_NORMALISATION"), "PAL");
        EXPECT_EQ(setting("MLT_PROFILE"), "dv_pal");
    }
    // The bundled profile folder must contain the named profiles that other tests rely on.
    EXPECT_TRUE(QFile::exists(exe + "/opts/profiles/atsc_720p_60"));
    EXPECT_TRUE(QFile::exists(exe + "/opts/profiles/atsc_1080p_25"));
    EXPECT_TRUE(QFile::exists(exe + "/opts/profiles/dv_pal"));
}

TEST_F(MltStartup, DataFolderFromTheEnvironmentIsTakenAsItIs)
{
    ::setenv("MLT_DATA", "/opt/elsewhere/mlt", 1);
    // An inherited MLT_DATA is kept, and the presets folder is derived from it, while the profile
    // folder still comes from beside the executable.
    startMlt();
    EXPECT_EQ(setting("MLT_DATA"), "/opt/elsewhere/mlt");
    EXPECT_EQ(setting("MLT_PRESETS_PATH"), "/opt/elsewhere/mlt/presets");
    EXPECT_EQ(setting("MLT_PROFILES_PATH"), exe + "/opts/profiles");
}

TEST_F(MltStartup, PresetsFolderFromTheEnvironmentIsTakenAsItIs)
{
    ::setenv("MLT_PRESETS_PATH", "/opt/presets", 1);
    startMlt();
    EXPECT_EQ(setting("MLT_PRESETS_PATH"), "/opt/presets");
}

TEST_F(MltStartup, InheritedProfileFolderIsIgnored)
{
    // A decoy of the default profile, at another size.
    writeProfile(folder.filePath("atsc_1080p_25"), 640, 360);
    ::setenv("MLT_PROFILES_PATH", folder.path().toLocal8Bit().constData(), 1);
    startMlt();
    EXPECT_EQ(setting("MLT_PROFILES_PATH"), exe + "/opts/profiles");
    Mlt::Profile profile("atsc_1080p_25");
    EXPECT_EQ(profile.width(), 1920);
}

TEST_F(MltStartup, ProfileNamesAreLookedUpInOrder)
{
    const QString file = folder.filePath("probe_profile");
    writeProfile(file, 640, 360);
    startMlt();

    // A path to a profile file is read from there.
    EXPECT_EQ(Mlt::Profile(file.toLocal8Bit().constData()).width(), 640);
    // A name is read from the profile folder.
    EXPECT_EQ(Mlt::Profile("atsc_720p_60").width(), 1280);
    // An unknown name falls back to dv_pal from the profile folder...
    EXPECT_EQ(Mlt::Profile("no_such_profile").width(), 720);
    // ...or to the profile that the environment names.
    ::setenv("MLT_PROFILE", file.toLocal8Bit().constData(), 1);
    EXPECT_EQ(Mlt::Profile("no_such_profile").width(), 640);
}

struct DisplayCase
{
    const char *name;
    const char *display;  // nullptr: unset
    bool makesApplication;
};

std::ostream &operator<<(std::ostream &os, const DisplayCase &c) { return os << c.name; }

class FirstStart : public testing::TestWithParam<DisplayCase> {};

// MLT's Qt module works headless only when the process has an application
// object; with a display the module makes its own.
TEST_P(FirstStart, GivesAHeadlessProcessAnOffscreenApplication)
{
    const DisplayCase &c = GetParam();
    ::unsetenv("WAYLAND_DISPLAY");
    if (c.display)
        ::setenv("DISPLAY", c.display, 1);
    else
        ::unsetenv("DISPLAY");
    // The data location is taken before any application object exists, so it can be compared with
    // the one after.
    const QString dataLocation = writableDataLocation();

    startMlt();

    // An application is created only when no display is given, and it must use the offscreen
    // platform.
    ASSERT_EQ(QCoreApplication::instance() != nullptr, c.makesApplication);
    if (c.makesApplication) {
        EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
        // No name part may join the data location once the object exists.
        EXPECT_EQ(writableDataLocation(), dataLocation);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, FirstStart,
                         testing::Values(DisplayCase{"None", nullptr, true},
                                         DisplayCase{"Empty", "", true},
                                         DisplayCase{"Set", ":99", false}),
                         [](const testing::TestParamInfo<DisplayCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
