#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

int pendingKey = -1;
bool inputEnded = false;

termios savedTerminal;
volatile std::sig_atomic_t terminalSwitched = 0;

bool inputIsTerminal()
{
    static const bool terminal = ::isatty(STDIN_FILENO) == 1;
    return terminal;
}

// A process in the background is stopped when it reads from or sets up its
// controlling terminal; it takes no keys until it is brought to the
// foreground. Any other terminal has no foreground to ask about.
bool inputIsOurs()
{
    if (!inputIsTerminal())
        return true;
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

void restoreAndRaise(int signalNumber)
{
    restoreConsole();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Signals that end the process by default would leave the terminal
// without echo; handlers that someone else set are left alone.
void restoreConsoleOnInterrupts()
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current = {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(signalNumber, restoreAndRaise);
    }
}

void switchTerminalToSingleKeys()
{
    static bool tried = false;
    if (tried)
        return;
    tried = true;
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return;
    termios singleKeys = savedTerminal;
    singleKeys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    singleKeys.c_cc[VMIN] = 1;
    singleKeys.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &singleKeys) != 0)
        return;
    terminalSwitched = 1;
    std::atexit(restoreConsole);
    restoreConsoleOnInterrupts();
}

bool readable(short events)
{
    return events & (POLLIN | POLLHUP | POLLERR | POLLNVAL);
}

// Moves one byte from standard input into pendingKey when one is there.
void fetchKeyIfReady()
{
    if (pendingKey >= 0 || inputEnded || !inputIsOurs())
        return;
    if (inputIsTerminal())
        switchTerminalToSingleKeys();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0 || !readable(input.revents))
        return;
    if (input.revents & POLLNVAL) {
        inputEnded = true;
        return;
    }
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(STDIN_FILENO, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1)
        pendingKey = byte;
    else if (n == 0 || errno != EAGAIN)
        inputEnded = true;
}

} // namespace

bool keyPending()
{
    fetchKeyIfReady();
    return pendingKey >= 0;
}

int readKey()
{
    fetchKeyIfReady();
    const int key = pendingKey;
    pendingKey = -1;
    return key;
}

bool quitKeyPressed()
{
    return keyPending() && readKey() == 'q';
}

void restoreConsole()
{
    if (!terminalSwitched)
        return;
    terminalSwitched = 0;
    // A process sent to the background since would be stopped by the call.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignore, &previous);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    ::sigaction(SIGTTOU, &previous, nullptr);
}
