/*
 * Starts MLT against folders beside the executable. It finds the executable's folder through
 * /proc/self/exe and exports MLT's folder variables before the factory starts. After the factory
 * starts, it records the application folder and profile folder in MLT's own environment. Only a
 * first start, seen by MLT having no repository yet, provides the headless GUI object and
 * registers the engine's services.
 */
#include "mltstartup.h"

#include "engineservices.h"
#include "offscreengui.h"

#include <QByteArray>
#include <QFileInfo>
#include <clocale>
#include <filesystem>
#include <framework/mlt.h>
#include <system_error>

namespace {

QString dataFolder(const QString &exeFolder) { return exeFolder + "/plugins/mlt"; }
QString profileFolder(const QString &exeFolder) { return exeFolder + "/opts/profiles"; }
QString moduleFolder(const QString &exeFolder) { return exeFolder + "/mlt"; }

void setProcessLocaleFromEnvironment()
{
    const QByteArray lcAll = qgetenv("LC_ALL");
    // When LC_ALL is unset, the empty text lets setlocale take the locale from the other locale
    // variables of the environment.
    std::setlocale(LC_ALL, lcAll.isNull() ? "" : lcAll.constData());
}

// The system's MLT reads its folders from the environment at start-up.
void pointEnvironmentAtEngineFolders(const QString &exeFolder)
{
    // A MLT_DATA that is already set is kept, while the profile and module folders are overwritten
    // on every call.
    if (!qEnvironmentVariableIsSet("MLT_DATA"))
        qputenv("MLT_DATA", dataFolder(exeFolder).toLocal8Bit());
    qputenv("MLT_PROFILES_PATH", profileFolder(exeFolder).toLocal8Bit());
    qputenv("MLT_REPOSITORY", moduleFolder(exeFolder).toLocal8Bit());
}

// The system's MLT keeps no record of these two; the engine's start does.
void recordEngineSettings(const QString &exeFolder)
{
    mlt_environment_set("MLT_APPDIR", exeFolder.toLocal8Bit().constData());
    mlt_environment_set("MLT_PROFILES_PATH", profileFolder(exeFolder).toLocal8Bit().constData());
}

} // namespace

QString executableFolder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the folder is empty, and every folder derived from it then
    // starts at the root, such as "/plugins/mlt".
    if (error)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(exe.c_str())).absolutePath();
}

mlt_repository startMlt()
{
    const QString exeFolder = executableFolder();
    // This is read before mlt_factory_init makes the repository, so later calls skip the GUI
    // object and service registration.
    const bool firstStart = mlt_factory_repository() == nullptr;
    // Before the locale is set: making the application object resets it.
    if (firstStart)
        provideOffscreenGuiWhenHeadless();
    setProcessLocaleFromEnvironment();
    pointEnvironmentAtEngineFolders(exeFolder);
    mlt_repository repository = mlt_factory_init(nullptr);
    if (firstStart && repository)
        registerEngineServices(repository);
    recordEngineSettings(exeFolder);
    return repository;
}
