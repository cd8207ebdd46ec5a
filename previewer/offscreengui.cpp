#include "offscreengui.h"

#include <QApplication>
#include <QCoreApplication>
#include <QtGlobal>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

void provideOffscreenGuiWhenHeadless()
{
    if (QCoreApplication::instance() || hasDisplay())
        return;
    // Qt keeps argc and argv for the life of the object. An empty program
    // name leaves the application name empty, so that the standard data
    // locations get no name part appended. The platform given here wins over
    // QT_QPA_PLATFORM, which could name one that needs a display.
    static char programName[] = "";
    static char platformOption[] = "-platform";
    static char platformName[] = "offscreen";
    static char *arguments[] = {programName, platformOption, platformName, nullptr};
    static int argumentCount = 3;
    new QApplication(argumentCount, arguments);  // never deleted, like the player
}
