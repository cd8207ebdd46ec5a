#include "engineprocess.h"

#include <QFileInfo>
#include <QRegularExpression>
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

EngineRunResult runProbe(const char *scenario)
{
    EngineRunOptions options;
    options.timeoutSeconds = 120;
    options.environment = {{"QT_LOGGING_RULES", QByteArray()}, {"QT_MESSAGE_PATTERN", QByteArray()}};
    return runProgram(probePath(), {scenario}, options);
}

// Whether Qt tells a message handler the function of a message in the
// probe's build: Debug builds do, release builds do not.
bool qtReportsFunctions()
{
    const EngineRunResult result = runProbe("qt-call-site");
    EXPECT_TRUE(result.exited() && result.exitStatus == 0) << result.err.constData();
    return !result.out.isEmpty();
}

// "<qt:NAME>" stands for the function field of a Qt message: NAME when Qt
// reports the function in this build, empty when it does not.
QByteArray expectedFor(const char *standardError)
{
    static const bool withFunctions = qtReportsFunctions();
    QString expected = QString::fromLatin1(standardError);
    expected.replace(QRegularExpression("<qt:([^>]*)>"), withFunctions ? "<\\1>" : "<>");
    return expected.toLatin1();
}

TEST_P(OncePerProcess, StandardErrorHoldsExactlyTheseLines)
{
    const ProbeCase &c = GetParam();
    const EngineRunResult result = runProbe(c.scenario);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, QByteArray());  // logging never writes to standard output
    EXPECT_EQ(result.err, expectedFor(c.standardError));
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
                  "[Warning] <qt:{anonymous}::qtMessageFirst> from Qt\n"},
        // Until the logger exists, Qt prints its messages its own way.
        ProbeCase{"qt-message-before-the-logger",
                  "before\n"
                  "No appenders registered with logger\n"
                  "[Info   ] <{anonymous}::qtMessageBeforeTheLogger> logged \n"
                  "[Warning] <qt:{anonymous}::qtMessageBeforeTheLogger> after\n"}));

} // namespace
