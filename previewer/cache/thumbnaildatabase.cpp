#include "thumbnaildatabase.h"

#include "databasefile.h"

#include <QHash>
#include <QVector>
#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr char busyTimeoutVariable[] = "TAVERO_CACHE_BUSY_TIMEOUT_MS";

struct PendingWrite
{
    QString key;
    bool touch;
    QByteArray png;  // of a store
};

QVector<PendingWrite> pendingWrites;
QHash<QString, QByteArray> storedThisRun;
// A statement of this run waited the whole busy time-out for another
// connection's lock.
bool cacheLocked = false;

void reportOnStdout(const char *text)
{
    // Unflushed and without a newline: the editor reads it with what follows.
    std::fputs(text, stdout);
}

void reportOnStderr(const QString &text)
{
    std::fprintf(stderr, "tavero-preview: %s\n", text.toLocal8Bit().constData());
}

// A lock that outlasts the busy time-out is held by a program that keeps it
// as long as it likes; waiting again for every further statement would make
// the run take the time-out over and over. From here on the run does without
// the file, and its closing write is tried without waiting.
void noteLockRefusal(const QSqlError &error)
{
    if (cacheLocked || !isRefusedByLock(error))
        return;
    cacheLocked = true;
    setBusyTimeout(0);
    reportOnStderr(QStringLiteral("the thumbnail cache \"%1\" is locked by another program; "
                                  "this run makes its images without it")
                       .arg(defaultConnection().databaseName()));
}

void reportLostRows(const QSqlError &error)
{
    reportOnStderr(QStringLiteral("could not write %1 rows to the thumbnail cache: %2")
                       .arg(pendingWrites.size())
                       .arg(error.text()));
}

void writePendingRows()
{
    if (pendingWrites.isEmpty())
        return;
    WriteTransaction transaction;
    if (transaction.error().isValid()) {
        noteLockRefusal(transaction.error());
        reportLostRows(transaction.error());
        return;
    }
    for (const PendingWrite &write : qAsConst(pendingWrites)) {
        const QSqlError error = write.touch ? touchRow(write.key) : replaceRow(write.key, write.png);
        if (isRefusedByLock(error)) {
            // A row that needed more of the file than the transaction holds;
            // every further one would wait for the lock again.
            noteLockRefusal(error);
            transaction.rollback();
            reportLostRows(error);
            return;
        }
        if (error.isValid() && !write.touch)
            reportOnStderr(QStringLiteral("could not store \"%1\" in the thumbnail cache: %2")
                               .arg(write.key, error.text()));
    }
    const QSqlError error = transaction.commit();
    if (error.isValid()) {
        noteLockRefusal(error);
        reportOnStderr(QStringLiteral("could not commit %1 rows to the thumbnail cache: %2")
                           .arg(pendingWrites.size())
                           .arg(error.text()));
    }
}

bool isWholeNumber(const QByteArray &text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

int cacheBusyTimeout()
{
    if (qEnvironmentVariableIsEmpty(busyTimeoutVariable))
        return busyTimeoutMilliseconds;
    const QByteArray value = qgetenv(busyTimeoutVariable);
    bool fits = false;
    const int milliseconds = value.toInt(&fits);
    if (isWholeNumber(value) && fits)
        return milliseconds;
    const QString problem = isWholeNumber(value)
                                ? QStringLiteral("is out of range: the wait is 0 to %1 milliseconds")
                                      .arg(std::numeric_limits<int>::max())
                                : QStringLiteral("is not a whole number of milliseconds");
    reportOnStderr(QStringLiteral("%1=\"%2\" %3; waiting up to %4 ms for a locked thumbnail cache")
                       .arg(QLatin1String(busyTimeoutVariable), QString::fromLocal8Bit(value), problem)
                       .arg(busyTimeoutMilliseconds));
    return busyTimeoutMilliseconds;
}

bool openThumbnailDatabase(const QString &folder)
{
    cacheLocked = false;
    if (!openCacheDatabase(folder, cacheBusyTimeout())) {
        const QSqlDatabase db = defaultConnection();
        reportOnStderr(QStringLiteral("cannot open the thumbnail database \"%1\": %2")
                           .arg(db.databaseName(), db.lastError().text()));
        return false;
    }
    useWriteAheadLog();
    return true;
}

void ensureDatabaseSchema()
{
    QSqlError readError;
    if (upToDateSchemaVersion(&readError))
        return;
    noteLockRefusal(readError);
    WriteTransaction transaction;
    noteLockRefusal(transaction.error());
    const SchemaVersion stored = examineSchemaVersion();
    if (stored.failure)
        reportOnStdout(stored.failure);
    if (stored.upgradeNeeded)
        createThumbnailsTable();
    // A refused commit leaves the file at the version read before.
    const QSqlError commitError = transaction.commit();
    if (commitError.isValid()) {
        noteLockRefusal(commitError);
        reportOnStderr(QStringLiteral("could not commit the schema of the thumbnail cache: %1")
                           .arg(commitError.text()));
    }
}

bool createThumbnailsTable()
{
    if (makeThumbnailsTable())
        return !markVersionOne().isValid();
    reportOnStdout("Failed to create thumbnails table.");
    return false;
}

std::optional<QImage> lookupImage(const QString &key)
{
    const auto stored = storedThisRun.constFind(key);
    if (stored != storedThisRun.constEnd())
        return QImage::fromData(*stored, "PNG");
    if (cacheLocked)
        return std::nullopt;
    QSqlError error;
    std::optional<QImage> found = selectImage(key, &error);
    noteLockRefusal(error);
    return found;
}

void touchImage(const QString &key)
{
    pendingWrites.append({key, true, QByteArray()});
}

void storeImage(const QString &key, const QImage &image)
{
    const QByteArray png = encodePng(image);
    storedThisRun.insert(key, png);
    pendingWrites.append({key, false, png});
}

void commitAndCloseDatabase()
{
    writePendingRows();
    pendingWrites.clear();
    storedThisRun.clear();
    defaultConnection().close();
}
