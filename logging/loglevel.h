#pragma once

#include <QtGlobal>

// Severity of a log record. The values are part of the record format and
// are compared as signed numbers, so they must not be reordered.
enum class LogLevel : qint32 {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
};
