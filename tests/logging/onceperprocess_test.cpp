#include "engineprocess.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

struct ProbeCase
{
    const char *scenario;
    const char *standardError;
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.scenario; }

class OncePerProcess : public testing::TestWithParam<ProbeCase> {};

QString probePath()
{
    return QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).absolutePath() + "/logging_probe";
}

TEST_P(OncePerProcess, StandardErrorHoldsExactlyTheseLines)
{
    const ProbeCase &c = GetParam();
    EngineRunOptions options;
    options.timeoutSeconds = 60;
    options.environment = {{"QT_LOGGING_RULES", QByteArray()}, {"QT_MESSAGE_PATTERN", QByteArray()}};
    const EngineRunResult result = runProgram(probePath(), {c.scenario}, options);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, QByteArray());  // logging never writes to standard output
    EXPECT_EQ(result.err, QByteArray(c.standardError));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, OncePerProcess,
    testing::Values(
        ProbeCase{"without-appenders",
                  "No appenders registered with logger\n"
                  "[Error  ] <Worker::run> database open failed\n"
                  "[Debug  ] <{anonymous}::Database::shutdown> end \n"
                  "[Warning] <> x\n"
                  "[       ] <Worker::run> x\n"},
        // The global appenders are never consulted for a category.
        ProbeCase{"category-only",
                  "No appenders associated with category sql\n"
                  "[Info   ] <Worker::run> one\n"
                  "No appenders associated with category sql\n"
                  "[Info   ] <Worker::run> two\n"},
        ProbeCase{"private-logger-first",
                  "No appenders registered with logger\n"
                  "[Info   ] <Worker::run> first\n"
                  "[Info   ] <Worker::run> second\n"},
        ProbeCase{"qt-message-first",
                  "No appenders registered with logger\n"
                  "[Warning] <> from Qt\n"},
        // Until the logger exists, Qt prints its messages its own way.
        ProbeCase{"qt-message-before-the-logger",
                  "before\n"
                  "No appenders registered with logger\n"
                  "[Info   ] <{anonymous}::qtMessageBeforeTheLogger> logged \n"
                  "[Warning] <> after\n"}));

} // namespace
