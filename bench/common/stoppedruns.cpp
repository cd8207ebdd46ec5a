/*
 * Compares a reference engine with this build's engine on the same jobs, each run under timeout on
 * an empty cache. readStoppedRunsSettings reads the command line. measureInTurns runs every job on
 * both engines in alternating order through measureStoppedRun, which gathers times, peaks and the
 * first run's outputs into a series. reportComparison prints the medians and checks the outputs of
 * the compared jobs.
 */
#include "stoppedruns.h"

#include "benchprocess.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

QString figure(const StoppedRunSeries &series, double value)
{
    // A stopped series shows its median as a lower bound with three decimals, for example
    // >120.004.
    return QString(series.stopped ? ">%1" : "%1").arg(value, 0, 'f', 3);
}

} // namespace

std::optional<StoppedRunsSettings> readStoppedRunsSettings(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <reference engine> [repetitions] [time limit]\n", argv[0]);
        return std::nullopt;
    }
    StoppedRunsSettings settings;
    settings.reference = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    settings.built = binFolder() + "/tavero-preview";
    if (argc > 2)
        settings.repetitions = std::atoi(argv[2]);
    if (argc > 3)
        settings.timeLimit = std::atoi(argv[3]);
    if (!QFileInfo(settings.reference).isExecutable() || settings.repetitions < 1 || settings.timeLimit < 1) {
        std::fprintf(stderr, "no engine at %s, or no repetitions or time limit\n", argv[1]);
        return std::nullopt;
    }
    return settings;
}

void measureStoppedRun(const QString &engine, const QStringList &jobArguments, int timeLimit,
                       StoppedRunSeries &series)
{
    QTemporaryDir home;
    // After timeLimit seconds timeout sends TERM, and it sends KILL ten seconds later if the
    // engine is still running.
    const QStringList command = QStringList{"timeout", "-s", "TERM", "-k", "10", QString::number(timeLimit), engine}
                                + jobArguments;
    const Measurement m = runOnce(command, home.path().toLocal8Bit());
    series.seconds.push_back(m.seconds);
    series.peakMiB.push_back(double(m.peakKiB) / 1024.0);
    // A run that reached the limit marks the whole series stopped; timeout then exits nonzero, so
    // ok turns false as well.
    series.stopped = series.stopped || m.seconds >= timeLimit;
    series.ok = series.ok && m.ok;
    // Only the first run's outputs are kept, and they are read here while the temporary home still
    // exists.
    if (series.seconds.size() == 1)
        series.outputs = engineOutputs(home.path());
}

EngineComparison measureInTurns(const QString &referenceEngine, const QString &builtEngine,
                                const std::vector<QStringList> &jobs, int repetitions, int timeLimit)
{
    EngineComparison comparison;
    comparison.reference.resize(jobs.size());
    comparison.built.resize(jobs.size());
    for (int r = 0; r < repetitions; ++r) {
        std::fprintf(stderr, "round %d of %d ...\n", r + 1, repetitions);
        for (size_t j = 0; j < jobs.size(); ++j) {
            // With three repetitions, rounds 1 and 3 run the reference first and round 2 runs this
            // build first.
            if (r % 2 == 0) {
                measureStoppedRun(referenceEngine, jobs[j], timeLimit, comparison.reference[j]);
                measureStoppedRun(builtEngine, jobs[j], timeLimit, comparison.built[j]);
            } else {
                measureStoppedRun(builtEngine, jobs[j], timeLimit, comparison.built[j]);
                measureStoppedRun(referenceEngine, jobs[j], timeLimit, comparison.reference[j]);
            }
        }
    }
    return comparison;
}

bool reportSameOutputs(const char *name, const StoppedRunSeries &reference, const StoppedRunSeries &built)
{
    const QStringList files = differences(reference.outputs.files, built.outputs.files);
    const QStringList rows = differences(reference.outputs.rows, built.outputs.rows);
    // A built run that wrote no preview file never counts as the same, even when both sides are
    // empty.
    const bool complete = reference.ok && built.ok && !built.outputs.files.isEmpty();
    if (complete && files.isEmpty() && rows.isEmpty()) {
        std::printf("%s: %d files (%s) and %d database rows are the same, byte for byte\n", name,
                    int(built.outputs.files.size()), qPrintable(built.outputs.files.keys().join(", ")),
                    int(built.outputs.rows.size()));
        return true;
    }
    std::printf("%s: outputs DIFFER%s\n", name, complete ? "" : " (a run failed or wrote no file)");
    for (const QString &file : files)
        std::printf("  file %s\n", qPrintable(file));
    for (const QString &key : rows)
        std::printf("  row %s\n", qPrintable(key));
    return false;
}

void printTimeAndPeak(const char *name, int labelWidth, const StoppedRunSeries &reference,
                      const StoppedRunSeries &built)
{
    const double seconds[2] = {median(reference.seconds), median(built.seconds)};
    const double peaks[2] = {median(reference.peakMiB), median(built.peakMiB)};
    // A reference run stopped at the limit is not flagged, since an older engine may not finish,
    // but any failed or stopped run of this build is flagged.
    const char *failed = (reference.ok || reference.stopped) && built.ok ? "" : "   (a run failed)";
    // The ratio is this build over the reference, so below 1 means this build took less time or
    // memory.
    std::printf("%-*s %12s %12s %8.3f%s\n", labelWidth, qPrintable(QString(name) + " s"),
                qPrintable(figure(reference, seconds[0])), qPrintable(figure(built, seconds[1])),
                seconds[1] / seconds[0], failed);
    std::printf("%-*s %12.1f %12.1f %8.3f\n", labelWidth, qPrintable(QString(name) + " peak MB"), peaks[0],
                peaks[1], peaks[1] / peaks[0]);
}

bool reportComparison(const StoppedRunsSettings &settings, const std::vector<ComparedJob> &jobs, int labelWidth,
                      const EngineComparison &runs)
{
    std::printf("reference: %s\nthis build: %s\n\n", qPrintable(settings.reference), qPrintable(settings.built));
    std::printf("%-*s %12s %12s %8s\n", labelWidth, "", "reference", "this build", "ratio");
    for (size_t j = 0; j < jobs.size(); ++j)
        printTimeAndPeak(jobs[j].name, labelWidth, runs.reference[j], runs.built[j]);
    std::printf("\n");

    bool same = true;
    for (size_t j = 0; j < jobs.size(); ++j)
        if (jobs[j].compared)
            same = reportSameOutputs(jobs[j].name, runs.reference[j], runs.built[j]) && same;
    return same;
}
