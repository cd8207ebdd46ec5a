// A process of its own for what happens once per process: each scenario
// logs and leaves its standard error to be compared byte for byte.
#include "logger.h"
#include "logmessage.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace {

struct Database
{
    void shutdown() { TAVERO_LOG(LogLevel::Debug) << "end"; }
};

const char *const workerRun = "void __cdecl Worker::run(void)";

void withoutAppenders()
{
    Logger *process = Logger::processLogger();
    process->write(LogLevel::Error, "worker.cpp", 1, workerRun, nullptr, "database open failed");
    Database().shutdown();
    Logger other;
    other.write(LogLevel::Warning, nullptr, 0, nullptr, nullptr, "x");
    other.write(LogLevel(9), nullptr, 0, workerRun, nullptr, "x");
}

void categoryOnly()
{
    Logger *process = Logger::processLogger();
    process->write(LogLevel::Info, nullptr, 0, workerRun, "sql", "one");
    process->write(LogLevel::Info, nullptr, 0, workerRun, "sql", "two");
}

void privateLoggerFirst()
{
    Logger other;
    other.write(LogLevel::Info, nullptr, 0, workerRun, nullptr, "first");
    Logger::processLogger()->write(LogLevel::Info, nullptr, 0, workerRun, nullptr, "second");
}

void qtMessageFirst()
{
    Logger::processLogger();
    qWarning("from Qt");
}

void qtMessageBeforeTheLogger()
{
    qWarning("before");
    TAVERO_LOG(LogLevel::Info) << "logged";
    qWarning("after");
}

// Not a scenario of the logger: what Qt itself gives a message handler as
// the function of a message in this build (release builds give none), on
// standard output.
void qtCallSite()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &) {
        std::fputs(context.function ? context.function : "", stdout);
    });
    qWarning("where");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const char *scenario = argc > 1 ? argv[1] : "";
    if (std::strcmp(scenario, "without-appenders") == 0)
        withoutAppenders();
    else if (std::strcmp(scenario, "category-only") == 0)
        categoryOnly();
    else if (std::strcmp(scenario, "private-logger-first") == 0)
        privateLoggerFirst();
    else if (std::strcmp(scenario, "qt-message-first") == 0)
        qtMessageFirst();
    else if (std::strcmp(scenario, "qt-message-before-the-logger") == 0)
        qtMessageBeforeTheLogger();
    else if (std::strcmp(scenario, "qt-call-site") == 0)
        qtCallSite();
    else
        return 2;
    return 0;
}
