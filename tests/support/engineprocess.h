#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// Runs the built engine as a child process, the way the editor does:
// standard input from a pipe (never a terminal), its own data location
// and working folder, and every byte of its output captured.
struct EngineRunOptions
{
    QString dataHome;          // becomes XDG_DATA_HOME
    QString workingFolder;     // the child's current folder
    QByteArray input;          // written to standard input
    bool closeInput = true;    // end standard input once it is written
    int timeoutSeconds = 300;  // the child is killed after this
    qint64 memoryLimitBytes = 0;  // the child's address-space limit (RLIMIT_AS); 0: none
    std::vector<std::pair<QByteArray, QByteArray>> environment;  // extra variables
};

struct EngineRunResult
{
    QByteArray out;
    QByteArray err;
    int exitStatus = -1;      // 0..255 as the shell sees it, when it exited
    int signal = 0;           // the signal that ended it, when one did
    bool timedOut = false;

    bool exited() const { return signal == 0 && !timedOut; }
};

// Path of the built engine, beside the test executable.
QString enginePath();

EngineRunResult runProgram(const QString &program, const QStringList &arguments,
                           const EngineRunOptions &options);

EngineRunResult runEngine(const QStringList &arguments, const EngineRunOptions &options);

// The first line of the banner for the given program path.
QByteArray bannerLineFor(const QString &programPath);

// What the engine wrote after its three banner lines.
QByteArray outputAfterBanner(const QByteArray &out);
