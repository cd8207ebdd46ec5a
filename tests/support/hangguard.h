#pragma once

#include <functional>

// Runs work on a thread of its own. If it has not finished within the given
// time, what it waits for is stuck and can no longer be torn down: the test
// program reports what hung and ends at once.
void mustFinishWithin(int seconds, const char *what, std::function<void()> work);

// The same, and the test program also ends at once when its resident memory
// passes the given number of bytes: work that grows without end fails its
// test instead of taking the machine down.
void mustFinishWithin(int seconds, long long residentLimitBytes, const char *what, std::function<void()> work);
