#pragma once

#include <sys/types.h>

// The resident memory of a running process, in bytes; 0 when it cannot be
// read (the process has ended, say).
long long residentBytesOf(pid_t pid);
