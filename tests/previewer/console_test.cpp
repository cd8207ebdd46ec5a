/*
 * Tests the console's key input: keyPending looks without taking, readKey takes one byte or gives
 * -1, and quitKeyPressed takes one key and answers whether it was a lower-case q. The pipe cases
 * put standard input on a pipe whose write end the fixture holds, so typing and end of input are
 * under the test's control. The terminal cases fork a child onto a pseudo-terminal; the parent
 * checks through its own descriptor on that terminal that line mode and echo are off while the
 * child waits, and back on however the child ends.
 */
#include "console.h"
#include "crashhandler.h"

#include <QByteArray>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// The console keeps its state for the whole process: every case runs in a
// process of its own, as CTest runs them.
namespace {

// Standard input from a pipe, as the editor starts the engine.
class ConsolePipe : public testing::Test
{
protected:
    // The read end becomes standard input and its first descriptor is closed, so once ends[1] is
    // closed reads see end of file.
    void SetUp() override
    {
        ASSERT_EQ(::pipe(ends), 0);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
    }

    void TearDown() override { endInput(); }

    void type(const QByteArray &keys)
    {
        ASSERT_EQ(::write(ends[1], keys.constData(), size_t(keys.size())), keys.size());
    }

    // Marking the end as -1 lets TearDown call this again after a test has already ended the
    // input.
    void endInput()
    {
        if (ends[1] >= 0)
            ::close(ends[1]);
        ends[1] = -1;
    }

    int ends[2] = {-1, -1};
};

TEST_F(ConsolePipe, ReadsOneByteAsOneKeyWithoutWaiting)
{
    EXPECT_FALSE(keyPending());
    // With nothing typed, readKey returns -1 at once instead of blocking.
    EXPECT_EQ(readKey(), -1);

    type("ab");
    EXPECT_TRUE(keyPending());
    EXPECT_TRUE(keyPending());  // looking does not use the key up
    EXPECT_EQ(readKey(), 'a');
    EXPECT_EQ(readKey(), 'b');
    EXPECT_FALSE(keyPending());

    type("c");
    EXPECT_EQ(readKey(), 'c');
}

TEST_F(ConsolePipe, EndOfInputIsNoKey)
{
    type("x");
    endInput();
    EXPECT_EQ(readKey(), 'x');
    // Asked a thousand times, end of file still gives no key and never counts as q.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FALSE(keyPending());
        ASSERT_EQ(readKey(), -1);
        ASSERT_FALSE(quitKeyPressed());
    }
}

struct QuitCase
{
    const char *typed;
    // One expected answer for each call, in order; each call takes up one key.
    std::vector<bool> answers;  // of successive quitKeyPressed calls
};

std::ostream &operator<<(std::ostream &os, const QuitCase &c) { return os << '"' << c.typed << '"'; }

class ConsoleQuitKey : public ConsolePipe, public testing::WithParamInterface<QuitCase> {};

TEST_P(ConsoleQuitKey, OnlyTheLowerCaseQAsksToStopAndEachCallTakesOneKey)
{
    type(GetParam().typed);
    endInput();
    for (bool answer : GetParam().answers)
        EXPECT_EQ(quitKeyPressed(), answer);
}

// "\n" is a key of its own, so the q behind it answers on the second call; "Q" never does, and
// empty input answers false.
INSTANTIATE_TEST_SUITE_P(Keys, ConsoleQuitKey,
                         testing::Values(QuitCase{"q", {true, false}}, QuitCase{"Q", {false, false}},
                                         QuitCase{"abq", {false, false, true, false}},
                                         QuitCase{"\nq", {false, true}}, QuitCase{"", {false}}));

// --- on a terminal ----------------------------------------------------------

enum class WayOut { Exit, CrashSignal, Abort, Interrupt };

struct TerminalCase
{
    const char *name;
    WayOut wayOut;
    int signal;  // that ends the child, or 0 when it exits with status 0
};

std::ostream &operator<<(std::ostream &os, const TerminalCase &c) { return os << c.name; }

// True only when both canonical line mode and echo are set, the state a new pseudo-terminal starts
// in.
bool lineModeAndEcho(const termios &settings)
{
    return (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO);
}

// Differs from 0 and from the 4 the child exits with when its way out returns, so a child that
// never saw q cannot pass as a normal end.
constexpr int childSawNoQ = 3;

// Waits on either side end after this; it only stops a hang.
constexpr int hangLimitSeconds = 120;

// In the child: the terminal becomes its controlling terminal and standard
// input; it waits for a single q and then leaves the way the case says.
[[noreturn]] void childOnTerminal(const char *terminalPath, int readyPipe, WayOut wayOut)
{
    // No core files from the SIGSEGV and SIGABRT cases; setsid starts a new session so that
    // opening the terminal path makes it the child's controlling terminal.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::setsid();
    const int terminal = ::open(terminalPath, O_RDWR);
    ::dup2(terminal, STDIN_FILENO);
    installCrashHandlers();

    // Called once so the console sets the terminal up before the ready byte; the parent reads the
    // settings only after that byte.
    keyPending();
    ::write(readyPipe, "r", 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(hangLimitSeconds);
    while (!quitKeyPressed()) {
        if (std::chrono::steady_clock::now() > deadline)
            ::_exit(childSawNoQ);
        ::usleep(1000);
    }
    // If a raised signal does not end the child, break falls through to _exit(4).
    switch (wayOut) {
    case WayOut::Exit:
        std::exit(0);
    case WayOut::CrashSignal:
        std::raise(SIGSEGV);
        break;
    case WayOut::Abort:
        std::abort();
    case WayOut::Interrupt:
        std::raise(SIGINT);
        break;
    }
    ::_exit(4);
}

class ConsoleTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(ConsoleTerminal, TakesSingleKeysAndGivesTheTerminalBackOnTheWayOut)
{
    // The master is opened with O_NOCTTY so it does not become the test process's controlling
    // terminal; the observer on the terminal side reads its settings from outside the child.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QByteArray terminalPath = ::ptsname(master);
    const int observer = ::open(terminalPath.constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(observer, &before), 0);
    ASSERT_TRUE(lineModeAndEcho(before));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0)
        childOnTerminal(terminalPath.constData(), ready[1], GetParam().wayOut);
    ::close(ready[1]);

    char byte = 0;
    pollfd readyPoll{ready[0], POLLIN, 0};
    // Bounded by the same hang limit, so a child that never gets ready fails the test instead of
    // hanging it.
    ASSERT_EQ(::poll(&readyPoll, 1, hangLimitSeconds * 1000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    termios during{};
    ASSERT_EQ(::tcgetattr(observer, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);

    // In line mode a q without Enter would never reach the child, so its ending also shows
    // single-key input.
    ASSERT_EQ(::write(master, "q", 1), 1);  // no Enter after it
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // The way out must still end the child on the expected signal, not turn it into an exit.
    if (GetParam().signal) {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), GetParam().signal);
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    termios after{};
    // Read after the child is gone: the settings it left behind must have line mode and echo back.
    ASSERT_EQ(::tcgetattr(observer, &after), 0);
    EXPECT_TRUE(lineModeAndEcho(after));
    ::close(observer);
    ::close(master);
    ::close(ready[0]);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, ConsoleTerminal,
                         testing::Values(TerminalCase{"normalEnd", WayOut::Exit, 0},
                                         TerminalCase{"crashSignal", WayOut::CrashSignal, SIGSEGV},
                                         TerminalCase{"abort", WayOut::Abort, SIGABRT},
                                         TerminalCase{"interrupt", WayOut::Interrupt, SIGINT}),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.name; });

} // namespace
