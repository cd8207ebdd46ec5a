#include "cache/database.h"
#include "coreapplication.h"
#include "engineglobals.h"
#include "engineprocess.h"
#include "framenumberclip.h"
#include "sqliteinspector.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

constexpr int clipFrames = 1210;

struct StripJob
{
    int first;
    int last;
    int width;
};

QStringList argumentsFor(const QString &clip, const StripJob &job)
{
    return {"", clip, QString::number(job.first), QString::number(job.last), QString::number(job.width), "1",
            "0"};
}

// Eight ranges of twelve thumbnails each, none shared with another range.
std::vector<StripJob> eightRanges()
{
    std::vector<StripJob> jobs;
    for (int i = 0; i < 8; ++i)
        jobs.push_back({i * 150, i * 150 + 144, 960});
    return jobs;
}

using Rows = QMap<QString, QByteArray>;  // key -> image bytes

// Engines and caches in a temporary folder: each data location is a
// folder of its own under it.
class SharedCache : public testing::Test
{
protected:
    void SetUp() override
    {
        clip = frameNumberClip(clipFrames);
        ASSERT_FALSE(clip.isEmpty());
        QDir(base.path()).mkpath("work");
    }

    EngineRunOptions optionsFor(const QString &home) const
    {
        EngineRunOptions options;
        options.dataHome = base.filePath(home);
        options.workingFolder = base.filePath("work");
        return options;
    }

    QString cacheOf(const QString &home) const { return base.filePath(home + "/Tavero/Cache"); }

    // Starts every job at once, each with the options of the same index.
    std::vector<EngineRunResult> runTogether(const std::vector<StripJob> &jobs,
                                             const std::vector<EngineRunOptions> &options)
    {
        std::vector<EngineRunResult> results(jobs.size());
        std::vector<std::thread> runs;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const QStringList arguments = argumentsFor(clip, jobs[i]);
            runs.emplace_back([&results, &options, i, arguments] { results[i] = runEngine(arguments, options[i]); });
        }
        for (std::thread &run : runs)
            run.join();
        return results;
    }

    // Starts every job at once, each in the data location of the same index.
    std::vector<EngineRunResult> runTogether(const std::vector<StripJob> &jobs, const QStringList &homes)
    {
        std::vector<EngineRunOptions> options;
        for (const QString &home : homes)
            options.push_back(optionsFor(home));
        return runTogether(jobs, options);
    }

    // The rows each job stores when it runs alone on a cache of its own.
    Rows rowsOfRunsAlone(const std::vector<StripJob> &jobs)
    {
        QStringList homes;
        for (size_t i = 0; i < jobs.size(); ++i)
            homes << QStringLiteral("alone %1").arg(i);
        Rows rows;
        for (const EngineRunResult &result : runTogether(jobs, homes))
            EXPECT_TRUE(completed(result));
        for (const QString &home : homes)
            rows.insert(rowsIn(home));
        return rows;
    }

    Rows rowsIn(const QString &home)
    {
        SqliteInspector cache(cacheOf(home) + "/db.sqlite3");
        const QList<QVariant> keys = cache.column("SELECT hash FROM thumbnails ORDER BY hash");
        const QList<QVariant> images = cache.column("SELECT image FROM thumbnails ORDER BY hash");
        Rows rows;
        for (int i = 0; i < keys.size() && i < images.size(); ++i)
            rows.insert(keys[i].toString(), images[i].toByteArray());
        return rows;
    }

    static bool completed(const EngineRunResult &result)
    {
        EXPECT_TRUE(result.exited());
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
        // The engine reports a write to its cache that failed on its own lines.
        EXPECT_FALSE(result.err.contains("tavero-preview:")) << result.err.constData();
        return result.exited() && result.exitStatus == 0;
    }

    void expectSound(const QString &home)
    {
        EXPECT_EQ(SqliteInspector(cacheOf(home) + "/db.sqlite3").column("PRAGMA integrity_check"),
                  QList<QVariant>{"ok"});
    }

    QTemporaryDir base;
    QString clip;
};

TEST_F(SharedCache, EightEnginesStartedTogetherKeepEveryRow)
{
    const std::vector<StripJob> jobs = eightRanges();
    const Rows expected = rowsOfRunsAlone(jobs);

    // A new cache: the engines also make its schema together.
    const std::vector<EngineRunResult> results = runTogether(jobs, QVector<QString>(int(jobs.size()), "shared").toList());

    for (const EngineRunResult &result : results)
        EXPECT_TRUE(completed(result));
    const Rows found = rowsIn("shared");
    std::printf("rows expected %d, found %d\n", int(expected.size()), int(found.size()));
    EXPECT_EQ(expected.size(), 8 * 12);
    EXPECT_EQ(found.keys(), expected.keys());
    EXPECT_TRUE(found == expected) << "image bytes differ";
    EXPECT_EQ(SqliteInspector(cacheOf("shared") + "/db.sqlite3").column("SELECT version FROM version"),
              QList<QVariant>{1});
    expectSound("shared");
    EXPECT_EQ(QDir(cacheOf("shared") + "/preview").entryList(QDir::Files).size(), int(jobs.size()));
}

TEST_F(SharedCache, RunKilledInTheMiddleLeavesTheCacheSound)
{
    const StripJob earlier{0, 1200, 960};
    const StripJob beside{300, 500, 960};
    const StripJob everyFrame{0, 1200, 80 * 1200};
    const Rows expected = rowsOfRunsAlone({earlier, beside});
    ASSERT_TRUE(completed(runTogether({earlier}, {"shared"}).front()));

    // The run reads one key before each thumbnail: once it has taken the
    // third of these keys (none of them a q), it has rendered two of its
    // twelve hundred thumbnails and is killed.
    EngineRunOptions killed = optionsFor("shared");
    killed.input = "xxx";
    killed.closeInput = false;
    killed.killOnceInputRead = true;
    const std::vector<EngineRunResult> results =
        runTogether({everyFrame, beside}, {killed, optionsFor("shared")});

    ASSERT_TRUE(results[0].killedOnceInputRead)
        << "signal " << results[0].signal << ", status " << results[0].exitStatus << "\n"
        << results[0].out.constData() << results[0].err.constData();
    EXPECT_TRUE(completed(results[1]));
    expectSound("shared");
    const Rows found = rowsIn("shared");
    for (auto row = expected.cbegin(); row != expected.cend(); ++row)
        EXPECT_EQ(found.value(row.key()), row.value()) << row.key().toStdString();
    // The next run on the cache completes and stores.
    ASSERT_TRUE(completed(runTogether({{600, 800, 960}}, {"shared"}).front()));
    EXPECT_GT(rowsIn("shared").size(), found.size());
}

// --- a worker holding the database open -----------------------------------

QImage filled(int i)
{
    QImage image(80, 45, QImage::Format_ARGB32);
    image.fill(qRgb(i % 256, i / 256, 99));
    return image;
}

// The worker keeps its transaction, and with it the write lock, open for
// five seconds after each job; the run waits for it at its closing step.
TEST_F(SharedCache, RunWhileAWorkerHoldsTheDatabaseOpenCompletesAndNeitherLosesRows)
{
    constexpr int workerJobs = 100;
    const StripJob job{0, 1200, 960};
    Rows expected = rowsOfRunsAlone({job});
    ensureCoreApplication();
    cacheFolder = cacheOf("shared");
    Database database;
    ASSERT_TRUE(database.databaseOpened());

    int stored = 0;
    std::promise<void> firstJobServed;
    std::future<void> transactionOpen = firstJobServed.get_future();
    std::thread requester([&] {
        for (int i = 0; i < workerJobs; ++i) {
            DatabaseJob store;
            store.type = DatabaseJob::Store;
            store.hash = QStringLiteral("worker %1").arg(i);
            store.image = filled(i);
            stored += database.runJob(&store) && store.result;
            if (i == 0)
                firstJobServed.set_value();
            QThread::msleep(10);  // a steady stream of jobs beside the run
        }
    });
    transactionOpen.wait();  // the first job began the worker's transaction
    const EngineRunResult run = runTogether({job}, {"shared"}).front();
    requester.join();
    QMetaObject::invokeMethod(&database, "shutdown", Qt::DirectConnection);

    EXPECT_TRUE(completed(run));
    EXPECT_EQ(stored, workerJobs);
    EXPECT_FALSE(database.lastWriteFailed());
    const Rows found = rowsIn("shared");
    int workerRows = 0;
    for (const QString &key : found.keys())
        workerRows += key.startsWith("worker ");
    std::printf("engine rows expected %d, found %d; worker rows expected %d, found %d\n", int(expected.size()),
                int(found.size()) - workerRows, workerJobs, workerRows);
    EXPECT_EQ(workerRows, workerJobs);
    for (auto row = expected.cbegin(); row != expected.cend(); ++row)
        EXPECT_EQ(found.value(row.key()), row.value()) << row.key().toStdString();
    expectSound("shared");
}

} // namespace
