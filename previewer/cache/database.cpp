/*
 * Runs the thumbnail cache database on a worker thread of its own. Database moves a Worker to that
 * thread, starts it and blocks until the worker reports whether the file opened. Requesters queue
 * DatabaseJob objects through runJob and wait on jobDone under the worker's mutex, which also
 * guards isOpened and isFailing. The worker gathers jobs into one write transaction, which a
 * single-shot timer commits after a quiet interval. It serves jobs until shutdown sets
 * quitRequested, then commits whatever is pending and closes the connection.
 */
#include "database.h"

#include "databasefile.h"
#include "engineglobals.h"
#include "logmessage.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTimer>

// shutdownBegun is set when shutdown starts and is never cleared; databaseInstance points at the
// live Database from its construction until shutdown finishes.
std::atomic<bool> shutdownBegun{false};
std::atomic<Database *> databaseInstance{nullptr};

namespace {

// A requester that waits for a job notices a quit request at the latest after this.
constexpr unsigned long requesterRecheck = 1000;

} // namespace

// --- Worker ---------------------------------------------------------------

Worker::Worker(const WorkerSettings &settings)
    : settings(settings)
{
}

Worker::~Worker()
{
    // run() sets the pointer to null after deleting the timer, so this delete never frees it a
    // second time.
    delete commitTimer;
}

void Worker::run()
{
    const bool isOpen = openCacheDatabase(cacheFolder, settings.busyTimeout);
    // opened is emitted before any other step, so the constructor waiting in
    // startWorkerAndWaitForOpening is released whether or not the open succeeded.
    emit opened(isOpen);
    if (!isOpen) {
        TAVERO_LOG(LogLevel::Error) << "database open failed";
        return;
    }
    makeCommitTimer();
    useWriteAheadLog();

    int version = 0;
    // The write transaction, with the slower check and any upgrade, is taken only when the quick
    // check finds no current version.
    if (const std::optional<int> current = upToDateSchemaVersion()) {
        version = *current;
    } else {
        // One writer at a time makes the schema of a new file.
        WriteTransaction transaction;
        const SchemaVersion stored = examineSchemaVersion();
        if (stored.failure)
            TAVERO_LOG(LogLevel::Error) << stored.failure;
        const bool upgraded = stored.upgradeNeeded && upgradeVersion1();
        // The file is at version 1 only once the upgrade is committed.
        const QSqlError commitError = transaction.commit();
        if (commitError.isValid())
            TAVERO_LOG(LogLevel::Error) << commitError;
        // A new file that upgrades and commits is at version 1. After a failed upgrade or commit,
        // the version examined before the upgrade is kept.
        version = upgraded && !commitError.isValid() ? 1 : stored.version;
    }
    TAVERO_LOG(LogLevel::Debug) << "Database version is" << version;
    indexAccessTimes();

    serveJobsUntilQuit();

    // An active timer means an open transaction still holds uncommitted jobs, which must be
    // committed before the connection closes.
    if (commitTimer->isActive())
        commitTransaction();
    delete commitTimer;
    commitTimer = nullptr;
    defaultConnection().close();
    TAVERO_LOG(LogLevel::Debug) << "database closed";
}

void Worker::makeCommitTimer()
{
    commitTimer = new QTimer;
    // Each job restarts the timer, so the commit falls commitInterval after the last job of a
    // burst, not after the first.
    commitTimer->setSingleShot(true);
    // The loop waits for exactly the time left, so the timer must not be moved.
    commitTimer->setTimerType(Qt::PreciseTimer);
    commitTimer->setInterval(settings.commitInterval);
    connect(commitTimer, &QTimer::timeout, this, &Worker::commitTransaction);
}

void Worker::serveJobsUntilQuit()
{
    for (;;) {
        DatabaseJob *job = nullptr;
        {
            QMutexLocker locker(&mutex);
            if (quitRequested)
                return;
            // With an empty queue the worker sleeps until a job arrives, shutdown wakes it, or
            // idleWaitTime passes; then it loops and checks quitRequested again.
            if (jobs.isEmpty())
                jobAdded.wait(&mutex, ulong(idleWaitTime()));
            else
                job = jobs.takeFirst();
        }
        // The job runs without the mutex held, so requesters can queue more jobs meanwhile.
        // wakeAll lets every waiting requester check its own done flag.
        if (job) {
            doJob(job);
            jobDone.wakeAll();
        }
        // run() keeps this thread's event loop busy; the commit timer's
        // expiry is delivered here, between jobs.
        QCoreApplication::processEvents();
    }
}

// An idle worker wakes when the commit falls due.
int Worker::idleWaitTime() const
{
    if (!commitTimer->isActive())
        return settings.idleWait;
    // For example, 300 ms left with an idleWait of 1000 waits 300 ms, while an overdue timer
    // showing 0 waits 1 ms.
    return qBound(1, commitTimer->remainingTime(), settings.idleWait);
}

void Worker::doJob(DatabaseJob *job)
{
    // The first job after a commit opens the transaction and later jobs join it; start() restarts
    // the countdown each time.
    if (!commitTimer->isActive())
        beginWriteTransaction();
    commitTimer->start();

    if (job->type == DatabaseJob::Store) {
        const QSqlError error = replaceRow(job->hash, encodePng(job->image));
        job->result = !error.isValid();
        if (!job->result)
            TAVERO_LOG(LogLevel::Error) << error;
        // failing carries the outcome of this store alone, so isFailing reflects only the latest
        // write or touch.
        emit failing(!job->result);
    } else if (job->type == DatabaseJob::Fetch) {
        const std::optional<QImage> found = selectImage(job->hash);
        if (found) {
            const QSqlError error = touchRow(job->hash);
            emit failing(error.isValid());
            if (error.isValid())
                TAVERO_LOG(LogLevel::Error) << error;
        }
        // A miss leaves a null image, by which the caller tells it apart from a hit.
        job->image = found.value_or(QImage());
    }

    if (settings.trimAfterEachJob)
        deleteOldThumbnails();

    QMutexLocker locker(&mutex);
    // done is set under the mutex that runJob waits with, so a requester sees it only after the
    // job's result fields are written.
    job->done = true;
}

void Worker::deleteOldThumbnails()
{
    QSqlQuery query(defaultConnection());
    // LIMIT -1 with OFFSET 10000 selects every row beyond the 10000 most recently accessed, and
    // those rows are deleted.
    if (!query.exec(QStringLiteral("DELETE FROM thumbnails WHERE hash IN (SELECT hash FROM thumbnails "
                                   "ORDER BY accessed DESC LIMIT -1 OFFSET 10000);")))
        TAVERO_LOG(LogLevel::Error) << query.lastError();
}

bool Worker::upgradeVersion1()
{
    if (!makeThumbnailsTable()) {
        TAVERO_LOG(LogLevel::Error) << "Failed to create thumbnails table.";
        return false;
    }
    const QSqlError error = markVersionOne();
    if (error.isValid())
        TAVERO_LOG(LogLevel::Error) << error;
    return !error.isValid();
}

void Worker::commitTransaction()
{
    // Commits the transaction that doJob opened. It is called from the timer, through
    // processEvents, or at the end of run.
    defaultConnection().commit();
}

// --- Database -------------------------------------------------------------

Database::Database(const WorkerSettings &settings, QObject *parent)
    : QObject(parent), worker(settings)
{
    // The worker is a member but lives on thread, so start, emitted from this thread, is queued to
    // run() there.
    worker.moveToThread(&thread);
    connect(this, &Database::start, &worker, &Worker::run);
    // The engine's threads run no event loop: the slots run on the worker thread.
    connect(&worker, &Worker::opened, this, &Database::onOpened, Qt::DirectConnection);
    connect(&worker, &Worker::failing, this, &Database::onFailing, Qt::DirectConnection);
    databaseInstance = this;
    startWorkerAndWaitForOpening();
}

Database::~Database()
{
    // Shutdown runs only when the thread was started, which a missing QCoreApplication prevents.
    if (thread.isRunning())
        shutdown();
}

void Database::startWorkerAndWaitForOpening()
{
    if (!QCoreApplication::instance()) {
        // Without it the thread would never receive start, nor the commit timer fire.
        qWarning("Database: the worker needs a QCoreApplication; the database stays closed");
        return;
    }
    // The temporary connection is made after the one to onOpened, so slots run in connection order
    // and isOpened is set before the semaphore is released. It exists before start, so the signal
    // cannot be missed.
    QSemaphore answered;
    const QMetaObject::Connection connection = connect(
        &worker, &Worker::opened, this, [&answered] { answered.release(); }, Qt::DirectConnection);
    thread.start();
    emit start();
    answered.acquire();
    disconnect(connection);
}

bool Database::runJob(DatabaseJob *job)
{
    QMutexLocker locker(&worker.mutex);
    if (!isOpened || worker.quitRequested)
        return false;
    job->done = false;
    worker.jobs.append(job);
    worker.jobAdded.wakeAll();
    // The wait releases the mutex and wakes at least once a second to look at quitRequested.
    while (!job->done) {
        // A job still queued once the worker quits is never served.
        if (worker.quitRequested && worker.jobs.removeOne(job))
            return false;
        worker.jobDone.wait(&worker.mutex, requesterRecheck);
    }
    return true;
}

bool Database::databaseOpened()
{
    QMutexLocker locker(&worker.mutex);
    return isOpened;
}

bool Database::lastWriteFailed()
{
    QMutexLocker locker(&worker.mutex);
    return isFailing;
}

void Database::shutdown()
{
    shutdownBegun = true;
    TAVERO_LOG(LogLevel::Debug) << "tell worker to quit";
    {
        QMutexLocker locker(&worker.mutex);
        // Waking jobAdded under the mutex makes an idle worker leave its wait and return from run
        // at its next check.
        worker.quitRequested = true;
        worker.jobAdded.wakeAll();
    }
    TAVERO_LOG(LogLevel::Debug) << "quit thread";
    // quit ends the thread's event loop, which delivered start, and wait blocks until the thread
    // has exited.
    thread.quit();
    TAVERO_LOG(LogLevel::Debug) << "wait for thread";
    thread.wait();
    databaseInstance = nullptr;
    TAVERO_LOG(LogLevel::Debug) << "end";
}

void Database::onOpened(bool success)
{
    // This runs on the worker thread through the direct connection, hence the lock.
    QMutexLocker locker(&worker.mutex);
    isOpened = success;
}

void Database::onFailing(bool failing)
{
    QMutexLocker locker(&worker.mutex);
    isFailing = failing;
}
