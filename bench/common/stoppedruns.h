#pragma once

#include "engineoutputs.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The command line of a benchmark of stopped runs: the reference engine,
// then the repetitions and the time limit in seconds, both optional.
struct StoppedRunsSettings
{
    QString reference;
    QString built;  // the engine of this build
    int repetitions = 3;
    int timeLimit = 120;
};

// Nothing, with the usage or the fault on stderr, when the command line
// does not name a reference engine, or names no repetitions or time limit.
std::optional<StoppedRunsSettings> readStoppedRunsSettings(int argc, char **argv);

// Runs of one engine on one job, each on an empty cache and stopped at a
// time limit, for benchmarks of inputs that an older engine may not finish.
struct StoppedRunSeries
{
    std::vector<double> seconds;
    std::vector<double> peakMiB;
    bool ok = true;
    bool stopped = false;   // a run reached the time limit
    EngineOutputs outputs;  // of the first run
};

// One run with the job's seven arguments. The engine is ended by a signal
// that timeout itself survives, so that the peak memory of a stopped run is
// still counted.
void measureStoppedRun(const QString &engine, const QStringList &jobArguments, int timeLimit,
                       StoppedRunSeries &series);

// Each job on a reference engine and on the built one, the repetitions
// over, the two engines taking turns so that neither always runs on a
// warmer machine. One series per job and engine.
struct EngineComparison
{
    std::vector<StoppedRunSeries> reference;
    std::vector<StoppedRunSeries> built;
};

EngineComparison measureInTurns(const QString &referenceEngine, const QString &builtEngine,
                                const std::vector<QStringList> &jobs, int repetitions, int timeLimit);

// Whether both engines wrote the same files and rows; prints what differs.
bool reportSameOutputs(const char *name, const StoppedRunSeries &reference, const StoppedRunSeries &built);

// Two rows, time and peak memory, as medians side by side with their ratio;
// a stopped series shows its time with a ">".
void printTimeAndPeak(const char *name, int labelWidth, const StoppedRunSeries &reference,
                      const StoppedRunSeries &built);

// One job of a benchmark as its table shows it.
struct ComparedJob
{
    const char *name;
    bool compared;  // the outputs of both engines must be the same
};

// The engines, the table of time and peak memory of every job, and the
// output comparison of the jobs marked compared; true when those are all
// the same.
bool reportComparison(const StoppedRunsSettings &settings, const std::vector<ComparedJob> &jobs, int labelWidth,
                      const EngineComparison &runs);
