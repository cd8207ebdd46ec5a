/*
 * Runs a piece of work on a detached thread and waits for it with a deadline, polling the
 * process's resident memory in one variant. On time-out or too much memory it prints a line to
 * stdout and ends the whole process with _Exit. A stuck thread is never joined or destroyed.
 */
#include "hangguard.h"

#include "processmemory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Standard error may be redirected by the test.
[[noreturn]] void failAtOnce(const std::string &message)
{
    // Printed to stdout and flushed by hand, because _Exit below flushes no stream.
    std::printf("FAILED: %s\n", message.c_str());
    std::fflush(stdout);
    // _Exit runs no destructors or atexit handlers, so nothing waits on the stuck thread or on
    // objects it still uses.
    std::_Exit(1);
}

std::future<void> runOnThreadOfItsOwn(std::function<void()> work)
{
    // The promise is shared with the thread, so it outlives this function and the caller's future
    // alike.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached: a thread that never returns must not be joined, or the caller would hang with it.
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return finished;
}

} // namespace

void mustFinishWithin(int seconds, const char *what, std::function<void()> work)
{
    std::future<void> finished = runOnThreadOfItsOwn(std::move(work));
    if (finished.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return;
    failAtOnce(std::string(what) + " did not finish within " + std::to_string(seconds) + " seconds");
}

void mustFinishWithin(int seconds, long long residentLimitBytes, const char *what, std::function<void()> work)
{
    std::future<void> finished = runOnThreadOfItsOwn(std::move(work));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Looked at often enough to stop growth of a gigabyte a second well
    // before it matters to the machine.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Checked before the deadline, so growth past the limit is reported as memory even at the
        // last poll.
        if (residentBytesOf(::getpid()) > residentLimitBytes)
            failAtOnce(std::string(what) + " passed " + std::to_string(residentLimitBytes >> 20)
                       + " MB of resident memory");
        if (std::chrono::steady_clock::now() >= deadline)
            failAtOnce(std::string(what) + " did not finish within " + std::to_string(seconds) + " seconds");
    }
}
