/*
 * Remembers every written line in a locked set, so a repeated line is never written again.
 */
#include "reportonce.h"

#include <cstdio>
#include <mutex>
#include <set>

void reportOnce(const std::string &line)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    const std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(line).second)
        std::fputs(line.c_str(), stderr);
}
