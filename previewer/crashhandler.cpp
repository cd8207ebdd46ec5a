#include "crashhandler.h"

#include "console.h"

#include <csignal>
#include <initializer_list>

void onCrashSignal(int signalNumber)
{
    // The default action ends the process; the user's terminal must not
    // stay without echo after it.
    restoreConsole();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installCrashHandlers()
{
    for (int signalNumber : {SIGSEGV, SIGILL, SIGABRT})
        std::signal(signalNumber, onCrashSignal);
}
