/*
 * Reads resident pages from /proc/<pid>/statm and multiplies them by the page size.
 */
#include "processmemory.h"

#include <fstream>
#include <string>
#include <unistd.h>

long long residentBytesOf(pid_t pid)
{
    long long size = 0, resident = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/statm") >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}
