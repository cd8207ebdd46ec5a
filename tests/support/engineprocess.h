#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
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
    int timeoutSeconds = 300;  // the child is killed after this: a guard against a hang only
    // When above 0, the child is killed once its resident memory passes
    // this many bytes, so that a run that grows without end fails its test
    // instead of taking the machine down. Resident rather than address
    // space: the space that threads and allocator arenas reserve grows with
    // the number of cores.
    qint64 residentLimitBytes = 0;
    // Kill the child once it has read every byte of input (with closeInput
    // false): a child that takes one key at a time has then reached a known
    // point of its work, however fast the machine is.
    bool killOnceInputRead = false;
    std::vector<std::pair<QByteArray, QByteArray>> environment;  // extra variables
    // Called on the calling thread whenever the child has written more to
    // standard error, with all it wrote there so far: lets a test act at a
    // point of the run that the child reports.
    std::function<void(const QByteArray &errorSoFar)> onError;
};

struct EngineRunResult
{
    QByteArray out;
    QByteArray err;
    int exitStatus = -1;      // 0..255 as the shell sees it, when it exited
    int signal = 0;           // the signal that ended it, when one did
    bool timedOut = false;
    bool overMemory = false;  // killed for passing residentLimitBytes
    bool killedOnceInputRead = false;

    bool exited() const { return signal == 0 && !timedOut && !overMemory; }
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
