#pragma once

#include "logger.h"

// What a log call site knows about itself. The texts are not copied: call
// sites pass literals that live for the whole process.
struct LogMessage
{
    Logger *logger;
    LogLevel level;
    const char *file;
    int line;
    const char *function;  // the compiler's full signature text
    const char *category;  // null for none

    // Opens a stream on the logger; its text becomes one record.
    QDebug stream() const;
};

// TAVERO_LOG(LogLevel::Error) << "Failed to get version." << error;
// writes one record to the process-wide logger, naming the enclosing function
// by the compiler's signature text (shortened only for the fallback line).
#define TAVERO_LOG(level) TAVERO_LOG_CATEGORY(level, nullptr)
#define TAVERO_LOG_CATEGORY(level, category)                                          \
    LogMessage{currentLogger(), (level), __FILE__, __LINE__, Q_FUNC_INFO, (category)} \
        .stream()
