/*
 * Entry point: sets the cache folder, installs the crash handlers and prints a banner, then runs a
 * job only when enough arguments follow the program path.
 */
#include "arguments.h"
#include "crashhandler.h"
#include "engineglobals.h"
#include "run.h"

#include <cstdio>

namespace {

void printBanner(const char *programPath)
{
    std::printf("%s 1.10\n"
                "Copyright (c) the Tavero preview engine developers.\n"
                "Thumbnails and audio levels for the editor <https://tavero.invalid/preview>\n",
                programPath);
}

} // namespace

int main(int argc, char **argv)
{
    cacheFolder = writableDataLocation() + "/Tavero/Cache";
    installCrashHandlers();
    printBanner(argv[0]);
    // argc counts the program path too, so with fewer job arguments after it the process ends with
    // status 0.
    if (argc - 1 < jobArgumentCount)
        return 0;
    return runJob(parseJobArguments(argv));
}
