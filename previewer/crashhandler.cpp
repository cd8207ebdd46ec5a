#include "crashhandler.h"

#include <csignal>
#include <initializer_list>

void onCrashSignal(int signalNumber)
{
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void installCrashHandlers()
{
    for (int signalNumber : {SIGSEGV, SIGILL, SIGABRT})
        std::signal(signalNumber, onCrashSignal);
}
