/*
 * Runs one program as a child and measures it: runOnce forks, execChild redirects and sets up the
 * child, and wait4 hands back its exit status and resource usage, which give the wall time and
 * peak resident size. makeFile uses runOnce to make media with ffmpeg, and binFolder and
 * benchMediaFolder find folders beside the running benchmark.
 */
#include "benchprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

[[noreturn]] void execChild(std::vector<char *> &argv, const QByteArray &dataHome,
                            const Environment &environment)
{
    // All three standard streams go to /dev/null, so a program that reads gets end of file at once
    // and no output mixes with the benchmark's tables.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (!dataHome.isEmpty())
        setenv("XDG_DATA_HOME", dataHome.constData(), 1);
    for (const auto &variable : environment) {
        if (variable.second.isNull())
            unsetenv(variable.first.constData());
        else
            setenv(variable.first.constData(), variable.second.constData(), 1);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; exit status 127 makes the run count as failed, and _exit
    // skips the parent's exit handlers in this copy of the process.
    _exit(127);
}

} // namespace

Measurement runOnce(const QStringList &command, const QByteArray &dataHome,
                    const Environment &environment)
{
    // argv points into these byte arrays, so they must outlive the fork.
    std::vector<QByteArray> args;
    for (const QString &arg : command)
        args.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const double start = now();
    const pid_t pid = fork();
    if (pid == 0)
        execChild(argv, dataHome, environment);
    Measurement m;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0)
        return m;
    m.seconds = now() - start;
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // For an even count the two middle values are averaged: {4, 1, 3, 2} sorts to 1 2 3 4 and
    // gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

QString binFolder()
{
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
}

bool makeFile(const QString &path, const QStringList &ffmpegArguments)
{
    if (QFileInfo::exists(path))
        return true;
    // The partial name keeps the suffix, as in clip.mp4.part.mp4, so ffmpeg still picks the
    // container from it; only a complete file is renamed to the path that the existence check
    // above skips.
    const QString partial = path + ".part." + QFileInfo(path).suffix();
    const Measurement made = runOnce(QStringList{"ffmpeg", "-nostdin", "-v", "error", "-y"}
                                     << ffmpegArguments << partial);
    return made.ok && QFile::rename(partial, path);
}

QString benchMediaFolder()
{
    const QString folder = QDir::cleanPath(binFolder() + "/../bench-media");
    QDir().mkpath(folder);
    return folder;
}
