/*
 * Opens the record stream on the call site's logger with its location.
 */
#include "logmessage.h"

QDebug LogMessage::stream() const
{
    return logger->stream(level, file, line, function, category);
}
