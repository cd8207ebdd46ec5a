#pragma once

#include "engineprocess.h"

#include <QString>
#include <QStringList>

// A run of the engine under valgrind's memcheck, which sees the reads and
// writes past a buffer that FFmpeg's vector code makes: AddressSanitizer
// does not instrument FFmpeg and sees none of them.
struct MemcheckRun
{
    EngineRunResult result;   // of valgrind, which exits as the engine does
    QStringList invalidAccesses;  // each "Invalid read/write" valgrind reports, with its stack
    QString cannotRun;        // why valgrind could not run or follow the run to its end
    QString log;
};

// Runs the engine with the arguments in the data location under memcheck.
// Known errors of code outside the engine that never touch a picture (MLT's
// XML producer formats numbers it never set) are suppressed.
MemcheckRun runUnderMemcheck(const QStringList &arguments, EngineRunOptions options, const QString &dataHome);
