#include "memcheckrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// valgrind runs the engine many times slower than the machine does.
constexpr int memcheckSlowdown = 30;

// The error blocks of a valgrind log: a block opens with its kind after the
// process prefix and ends at a prefix alone.
QStringList invalidAccessesIn(const QString &log)
{
    static const QRegularExpression prefix(QStringLiteral("^==\\d+== ?"));
    QStringList accesses;
    QString block;
    for (const QString &rawLine : log.split('\n')) {
        QString line = rawLine;
        line.remove(prefix);
        if (!block.isEmpty()) {
            if (line.trimmed().isEmpty()) {
                accesses << block;
                block.clear();
            } else {
                block += '\n' + line;
            }
        } else if (line.startsWith(QLatin1String("Invalid read")) || line.startsWith(QLatin1String("Invalid write"))) {
            block = line;
        }
    }
    if (!block.isEmpty())
        accesses << block;
    return accesses;
}

// valgrind stops a program that runs an instruction it cannot follow, such
// as a library's probe of the processor.
QString cannotRunIn(const QString &log)
{
    const int at = log.indexOf(QLatin1String("Process terminating with default action of signal 4 (SIGILL)"));
    if (at < 0)
        return {};
    return log.mid(at, 1200);
}

} // namespace

MemcheckRun runUnderMemcheck(const QStringList &arguments, EngineRunOptions options, const QString &dataHome)
{
    QDir().mkpath(dataHome);
    options.dataHome = dataHome;
    options.timeoutSeconds *= memcheckSlowdown;
    const QString logPath = QDir(dataHome).filePath(QStringLiteral("memcheck.log"));
    QFile::remove(logPath);
    const QStringList memcheckArguments{
        QStringLiteral("--tool=memcheck"),
        QStringLiteral("--error-limit=no"),
        QStringLiteral("--suppressions=%1").arg(QStringLiteral(TAVERO_MEMCHECK_SUPPRESSIONS)),
        QStringLiteral("--log-file=%1").arg(logPath),
        enginePath()};

    MemcheckRun run;
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        run.cannotRun = QStringLiteral("valgrind is not installed (scripts/setup.sh installs it)");
        return run;
    }
    run.result = runProgram(valgrind, memcheckArguments + arguments, options);
    QFile log(logPath);
    if (log.open(QIODevice::ReadOnly))
        run.log = QString::fromLocal8Bit(log.readAll());
    run.invalidAccesses = invalidAccessesIn(run.log);
    run.cannotRun = cannotRunIn(run.log);
    return run;
}
