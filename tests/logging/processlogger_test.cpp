/*
 * Checks the process-wide logger's lifetime: Logger::processLogger makes it on the first call and
 * only then installs forwardQtMessage as Qt's handler, deleteGlobalLogger lets it be made again,
 * and a QCoreApplication takes it and its appenders down.
 */
#include "logger.h"
#include "logtestsupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

void otherHandler(QtMsgType, const QMessageLogContext &, const QString &) {}

QtMessageHandler installedHandler()
{
    // qInstallMessageHandler returns the handler it replaces, so installing null and then
    // reinstalling that one reads the handler without changing it.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(current);
    return current;
}

class ProcessLogger : public LoggingTest {};

TEST_F(ProcessLogger, IsMadeOnceAndTakesOverQtsMessages)
{
    deleteGlobalLogger();
    // A foreign handler is put in first, so the check below shows processLogger replaced it.
    qInstallMessageHandler(otherHandler);
    Logger *logger = Logger::processLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(installedHandler(), &forwardQtMessage);

    qInstallMessageHandler(otherHandler);
    EXPECT_EQ(Logger::processLogger(), logger);
    EXPECT_EQ(currentLogger(), logger);
    EXPECT_EQ(installedHandler(), &otherHandler);  // a later call installs nothing
    qInstallMessageHandler(nullptr);
}

TEST_F(ProcessLogger, IsMadeAgainAfterItWasDeleted)
{
    Logger::processLogger()->registerAppender(appender("old"));
    deleteGlobalLogger();
    // Deleting the logger deleted the one appender registered with it.
    EXPECT_EQ(recorder->deletedAppenders, 1);
    deleteGlobalLogger();  // nothing left to delete

    qInstallMessageHandler(otherHandler);
    Logger *fresh = Logger::processLogger();
    EXPECT_EQ(installedHandler(), &forwardQtMessage);
    fresh->registerAppender(appender("new"));
    fresh->write(LogLevel::Info, nullptr, 0, nullptr, nullptr, "x");
    ASSERT_EQ(recorder->records().size(), 1u);
    EXPECT_EQ(recorder->records()[0].appender, "new");
}

TEST_F(ProcessLogger, GoesWithTheApplicationObject)
{
    int argc = 1;
    char name[] = "logging_tests";
    char *argv[] = {name, nullptr};
    {
        QCoreApplication application(argc, argv);
        // When this scope ends the application object is destroyed, and with it the logger made
        // during its life and this appender.
        Logger::processLogger()->registerAppender(appender("app"));
    }
    EXPECT_EQ(recorder->deletedAppenders, 1);

    // A later Qt message makes a new logger, which the next application
    // object takes down again.
    {
        QCoreApplication application(argc, argv);
        StderrCapture capture;
        qWarning("after the first application");
        capture.finish();
        Logger::processLogger()->registerAppender(appender("app"));
    }
    EXPECT_EQ(recorder->deletedAppenders, 2);
}

} // namespace
