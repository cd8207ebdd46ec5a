#pragma once

#include "databasefile.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class QTimer;

// One request to the database worker. The requester owns it; the worker
// only serves it through the pointer it is given.
struct DatabaseJob
{
    enum Type : qint32 { Store = 0, Fetch = 1 };

    qint32 type = Store;  // any other value: nothing but the trim runs
    QImage image;         // store: the image; fetch: the image found, or null
    QString hash;         // the row key
    bool result = false;  // store: whether the row was inserted
    bool done = false;    // set under the worker's mutex once served
};

// How long the worker keeps a transaction open, an idle worker waits for a
// job before it looks for a quit request, and a statement waits for a lock
// that another connection holds. Tests change them.
struct WorkerSettings
{
    int commitInterval = 5000;    // ms after the most recent job
    int idleWait = 1000;          // ms
    bool trimAfterEachJob = true; // the benchmark leaves it out for comparison
    int busyTimeout = busyTimeoutMilliseconds;
};

// Serves DatabaseJobs on the thread of its Database: opens db.sqlite3 in
// the cache folder, brings its schema to version 1, then stores and fetches
// thumbnails in transactions committed commitInterval after the most recent
// job, keeping the 10000 most recently used rows. Logs through the
// process-wide logger.
class Worker : public QObject
{
    Q_OBJECT

public:
    explicit Worker(const WorkerSettings &settings = {});
    ~Worker() override;

    void doJob(DatabaseJob *job);
    void deleteOldThumbnails();
    bool upgradeVersion1();

    // Guarded by mutex: jobs, quitRequested and the done of queued jobs.
    QList<DatabaseJob *> jobs;
    QMutex mutex;
    QWaitCondition jobDone;   // woken after every served job
    QWaitCondition jobAdded;  // woken by a requester that queued a job, and by a quit request
    QTimer *commitTimer = nullptr;
    bool quitRequested = false;

signals:
    void opened(bool);
    void failing(bool);

public slots:
    void run();

private slots:
    void commitTransaction();

private:
    void makeCommitTimer();
    void serveJobsUntilQuit();
    int idleWaitTime() const;

    const WorkerSettings settings;
};

// Owns the worker and its thread: starts both on construction and shuts
// them down on destruction, unless shutdown ran before. The worker thread
// receives its start and its timer through the process's QCoreApplication;
// without one the database stays closed.
class Database : public QObject
{
    Q_OBJECT

public:
    // Returns once the worker has tried to open the database.
    explicit Database(const WorkerSettings &settings = {}, QObject *parent = nullptr);
    ~Database() override;

    // Queues the job and waits until the worker has served it. False, with
    // the job not served and no longer queued, when the database did not
    // open or shutdown came first.
    bool runJob(DatabaseJob *job);

    // What the worker's opened and failing signals said last.
    bool databaseOpened();
    bool lastWriteFailed();

    Worker worker;
    QThread thread;

signals:
    void start();

private slots:
    void shutdown();
    void onOpened(bool success);
    void onFailing(bool failing);

private:
    void startWorkerAndWaitForOpening();

    // Written on the worker thread under the worker's mutex.
    bool isFailing = false;
    bool isOpened = false;
};

// Set when a Database begins to shut down.
extern std::atomic<bool> shutdownBegun;
// The most recently made Database; null once one has shut down.
extern std::atomic<Database *> databaseInstance;
