#pragma once

#include <string>

// Writes the line on standard error unless the same line was written before
// by this process: a run opens its resources several times, and each
// problem is worth saying once. The line brings its own newline.
void reportOnce(const std::string &line);
