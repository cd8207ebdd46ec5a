/*
 * Runs a program as a child process and collects what it writes to its standard streams through
 * three pipes. runProgram puts as much input as fits into the input pipe, then forks; in the
 * child, execChild connects the pipes to descriptors 0 to 2, applies the working folder and
 * environment, and execs. The parent loops on poll, draining output and error with drain and
 * feeding the rest of the input with writeMore. It kills the child on a deadline, on a
 * resident-memory limit, or, when asked, once all input has been read, and finally reaps it and
 * records its exit status or signal. outputAfterBanner strips the three banner lines the engine
 * prints first.
 */
#include "engineprocess.h"

#include "processmemory.h"

#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Owns both ends of one pipe, -1 marking a closed or failed end. O_CLOEXEC keeps ends that are not
// copied onto descriptors 0 to 2 out of the executed program, because dup2 clears the flag only on
// the copy.
struct Pipe
{
    int fd[2] = {-1, -1};
    Pipe() { if (::pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1; }
    ~Pipe() { closeEnd(0); closeEnd(1); }
    // Idempotent, so the destructor may close an end already closed by hand.
    void closeEnd(int end) { if (fd[end] >= 0) ::close(fd[end]); fd[end] = -1; }
};

// Runs only in the forked child. It exits through _exit, with 126 when the working folder cannot
// be entered and 127 when execv fails, so the copy of the test process never runs its exit
// handlers.
[[noreturn]] void execChild(const QByteArray &program, const std::vector<QByteArray> &args,
                            const EngineRunOptions &options, Pipe &in, Pipe &out, Pipe &err)
{
    ::dup2(in.fd[0], STDIN_FILENO);
    ::dup2(out.fd[1], STDOUT_FILENO);
    ::dup2(err.fd[1], STDERR_FILENO);
    if (!options.workingFolder.isEmpty() && ::chdir(options.workingFolder.toLocal8Bit().constData()) != 0)
        ::_exit(126);
    if (!options.dataHome.isEmpty())
        ::setenv("XDG_DATA_HOME", options.dataHome.toLocal8Bit().constData(), 1);
    for (const auto &variable : options.environment) {
        // A null value removes the variable, as EngineRunTest does for DISPLAY.
        if (variable.second.isNull())
            ::unsetenv(variable.first.constData());
        else
            ::setenv(variable.first.constData(), variable.second.constData(), 1);
    }
    // The pointers point into args, which outlives the execv call; execv needs the list to end
    // with a null pointer.
    std::vector<char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    ::execv(program.constData(), argv.data());
    ::_exit(127);
}

// Makes reads and writes on this descriptor return EAGAIN instead of blocking the poll loop.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes as much of the input as the pipe takes now; false once the pipe is broken.
bool writeMore(int fd, const QByteArray &input, qsizetype &written)
{
    // Interrupted writes are retried. A write of 0, or any error other than EAGAIN or EINTR (such
    // as EPIPE once the child has closed its end, with SIGPIPE ignored), reports the pipe as
    // broken.
    while (written < input.size()) {
        const ssize_t n = ::write(fd, input.constData() + written, size_t(input.size() - written));
        if (n > 0)
            written += n;
        else if (n < 0 && errno == EAGAIN)
            return true;
        else if (!(n < 0 && errno == EINTR))
            return false;
    }
    return true;
}

// Bytes written to the pipe that its reader has not taken yet.
int unreadBytes(int writeEnd)
{
    // -1 when the query fails, which never equals 0, so the child is not killed on a failed query.
    int count = 0;
    return ::ioctl(writeEnd, FIONREAD, &count) == 0 ? count : -1;
}

// Reads everything available now. It returns true only when the writer has closed its end; on
// EAGAIN it returns false, and the stream stays open for the next poll.
bool drain(int fd, QByteArray &into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) { into.append(buffer, int(n)); continue; }
        if (n < 0 && errno == EINTR) continue;
        return n == 0;  // true at the end of the stream
    }
}

} // namespace

// Finds the engine beside the running test executable by resolving /proc/self/exe.
QString enginePath()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return QFileInfo(QString::fromLocal8Bit(self.c_str())).absolutePath() + "/tavero-preview";
}

EngineRunResult runProgram(const QString &program, const QStringList &arguments,
                           const EngineRunOptions &options)
{
    const QByteArray programPath = program.toLocal8Bit();
    // The program path doubles as argv[0].
    std::vector<QByteArray> args{programPath};
    for (const QString &arg : arguments)
        args.push_back(arg.toLocal8Bit());

    EngineRunResult result;
    Pipe in, out, err;
    // The child may stop reading; a write to a closed pipe must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Input that fits the pipe is there before the child starts, so that the
    // child finds it at its first look however late this process is scheduled.
    setNonBlocking(in.fd[1]);
    qsizetype written = 0;
    writeMore(in.fd[1], options.input, written);
    // The child inherits every pipe end; execChild keeps only its three.
    const pid_t pid = ::fork();
    if (pid == 0)
        execChild(programPath, args, options, in, out, err);
    // The parent must close the child's ends: otherwise output and error never reach end of
    // stream, drain never returns true, and the loop below runs until the deadline.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    // When fork fails, the result keeps exitStatus -1 and nothing captured.
    if (pid < 0)
        return result;

    setNonBlocking(out.fd[0]);
    setNonBlocking(err.fd[0]);

    const auto allWritten = [&] { return written == options.input.size(); };
    // When all input already fits in the pipe, it is closed at once, and the child finds end of
    // input right after the last byte.
    if (allWritten() && options.closeInput)
        in.closeEnd(1);
    // Watching only makes sense while input stays open, since closing it ends the child's input
    // anyway.
    const bool watchInput = options.killOnceInputRead && !options.closeInput;
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    // Runs until both output and error reach end of stream, not until the child exits; waitpid
    // follows.
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (options.residentLimitBytes > 0 && residentBytesOf(pid) > options.residentLimitBytes) {
            result.overMemory = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Everything is written and the pipe holds no unread byte: the child has taken every byte.
        // For input "ab" with both bytes written and FIONREAD giving 0, the child is killed here.
        if (watchInput && in.fd[1] >= 0 && allWritten() && unreadBytes(in.fd[1]) == 0) {
            result.killedOnceInputRead = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const bool inputLeft = in.fd[1] >= 0 && !allWritten();
        // poll ignores an entry whose descriptor is -1, so the input entry drops out once all
        // input is written or input is closed.
        pollfd fds[3] = {{out.fd[0], short(outOpen ? POLLIN : 0), 0},
                         {err.fd[0], short(errOpen ? POLLIN : 0), 0},
                         {inputLeft ? in.fd[1] : -1, POLLOUT, 0}};
        // A pipe tells nobody when its reader takes a byte, so look again
        // soon; memory is sampled often enough to stop a run that grows by a
        // gigabyte a second well before it matters to the machine.
        const long long pollStep = watchInput ? 5 : options.residentLimitBytes > 0 ? 50 : 1000;
        // Waits no longer than the time left; for example, with 300 ms left while watching input,
        // it waits 5 ms.
        if (::poll(fds, 3, int(std::min<long long>(left, pollStep))) < 0 && errno != EINTR)
            break;
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            outOpen = !drain(out.fd[0], result.out);
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            // Recorded first, so onError is called only when this pass added bytes.
            const int before = result.err.size();
            errOpen = !drain(err.fd[0], result.err);
            if (options.onError && result.err.size() > before)
                options.onError(result.err);
        }
        // A broken input pipe is closed so the loop no longer polls it.
        if (inputLeft && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            if (!writeMore(in.fd[1], options.input, written))
                in.closeEnd(1);
            else if (allWritten() && options.closeInput)
                in.closeEnd(1);
        }
    }
    int status = 0;
    // Retries when a signal interrupts waitpid, and reaps a child just killed above.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal leaves exitStatus at -1 and sets signal instead.
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

EngineRunResult runEngine(const QStringList &arguments, const EngineRunOptions &options)
{
    return runProgram(enginePath(), arguments, options);
}

QByteArray bannerLineFor(const QString &programPath)
{
    return programPath.toLocal8Bit() + " 1.10\n";
}

QByteArray outputAfterBanner(const QByteArray &out)
{
    // Skips past three newlines. "x\ny\nz\nflash\n" gives "flash\n"; output with fewer than three
    // newlines gives an empty array.
    int at = 0;
    for (int line = 0; line < 3; ++line) {
        at = out.indexOf('\n', at);
        if (at < 0)
            return QByteArray();
        ++at;
    }
    return out.mid(at);
}
