#pragma once

#include <QByteArray>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <optional>

// db.sqlite3 in the cache folder, on Qt's default connection of the calling
// thread: its opening, schema and row statements, shared by the preview run
// and the database worker.
//
// Several engines and a worker may use one file at once. The file keeps a
// write-ahead journal, so reads never wait; a writer takes the write lock
// when its transaction begins and others wait for it (up to
// busyTimeoutMilliseconds) instead of failing on the lock. The upkeep steps
// (the journal switch, the trim's index) never wait: while another
// connection holds the file, such as a reader of a file still in the
// rollback journal, they are left to a later opening.

// Long enough to outlast a worker's commit window of five seconds.
constexpr int busyTimeoutMilliseconds = 30000;

QSqlDatabase defaultConnection();

// Whether SQLite refused a statement because another connection held the
// lock it needed for longer than the busy time-out.
bool isRefusedByLock(const QSqlError &error);

// From now on the default connection's statements wait at most this long
// for a lock; 0 makes them fail at once.
void setBusyTimeout(int milliseconds);

// Creates the folder when it is missing, adds the default connection and
// opens the file in it, its statements waiting up to busyTimeout ms for a
// lock. Writes nothing.
bool openCacheDatabase(const QString &folder, int busyTimeout = busyTimeoutMilliseconds);

// Switches the file to the write-ahead journal, unless another connection
// holds it. A file that cannot switch keeps its journal and still works,
// with writers waiting for readers.
void useWriteAheadLog();

// Begins a transaction that holds the write lock from its start, waiting
// for another writer to finish first.
bool beginWriteTransaction(QSqlError *error = nullptr);

// A write transaction for the lifetime of a scope, committed at its end.
class WriteTransaction
{
public:
    WriteTransaction() : began(beginWriteTransaction(&beginError)) {}
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    // Why the transaction did not begin; no error when it did.
    QSqlError error() const { return beginError; }
    // Commits now; on failure the transaction is rolled back and the error
    // keeps SQLite's code.
    QSqlError commit();
    // Gives the transaction up now.
    void rollback();

private:
    QSqlError beginError;
    bool began;
};

// --- schema ---------------------------------------------------------------

// The stored version when the file is at version 1 or later, read without
// the write lock; nothing when the schema may need work, with the error of
// the read when it failed.
std::optional<int> upToDateSchemaVersion(QSqlError *error = nullptr);

// What the schema check found. The check creates the version table in a new
// file and reads the version of an existing one; run it in a write
// transaction, so that engines starting together on a new file make the
// schema once.
struct SchemaVersion
{
    const char *failure = nullptr;  // "Failed to create version table." or "Failed to get version."
    int version = 0;
    bool upgradeNeeded = true;      // the thumbnails table is to be made
};
SchemaVersion examineSchemaVersion();

// The two statements of the upgrade to version 1.
bool makeThumbnailsTable();
QSqlError markVersionOne();

// The trim of the worker orders the whole table by access time; this index
// holds both columns it reads. The file stays what the run's statements
// expect. Left out, until a later opening, while another connection holds
// the file.
void indexAccessTimes();

// --- rows -----------------------------------------------------------------

QByteArray encodePng(const QImage &image);

// The image stored under a key: nothing when no row was found, otherwise the
// decoded image, null when the stored bytes are not a PNG image. A lookup
// that failed gives nothing as well, with its error.
std::optional<QImage> selectImage(const QString &key, QSqlError *error = nullptr);

// Sets the access time of the key's row to now.
QSqlError touchRow(const QString &key);

// Replaces the key's row with the bytes and the current time; the error is
// that of the insert.
QSqlError replaceRow(const QString &key, const QByteArray &png);
