#include "hangguard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

void mustFinishWithin(int seconds, const char *what, std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return;
    // Standard error may be redirected by the test.
    std::printf("FAILED: %s did not finish within %d seconds\n", what, seconds);
    std::fflush(stdout);
    std::_Exit(1);
}
