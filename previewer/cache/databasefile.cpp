/*
 * Runs the cache file's statements on Qt's default connection, so openCacheDatabase must first
 * have added and opened that connection on the calling thread. Write transactions, schema checks
 * and row statements each build a fresh QSqlQuery on it. Failures come back as QSqlError values
 * that keep SQLite's native code, so callers can test them with isRefusedByLock. tryWithoutWaiting
 * saves the connection's busy time-out, sets it to zero around one statement, then restores it.
 */
#include "databasefile.h"

#include <QBuffer>
#include <QDir>
#include <QSqlQuery>
#include <QVariant>

namespace {

// For a step that can wait for the next opening: it fails at once, with
// nothing written, where waiting would block the caller for the whole busy
// time-out while another connection reads the file.
void tryWithoutWaiting(const QString &statement)
{
    QSqlQuery query(defaultConnection());
    // When the current time-out cannot be read, the statement is skipped, since there would be no
    // value to restore afterwards.
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout;")) || !query.next())
        return;
    const int busyTimeout = query.value(0).toInt();
    query.exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
    query.exec(statement);
    // Restored whether the statement ran or failed, so later statements wait for locks again.
    query.exec(QStringLiteral("PRAGMA busy_timeout = %1;").arg(busyTimeout));
}

} // namespace

QSqlDatabase defaultConnection()
{
    // Passing false hands back the connection without trying to open it.
    return QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
}

bool isRefusedByLock(const QSqlError &error)
{
    constexpr int sqliteBusy = 5;
    bool isNumber = false;
    // The native code is a string; an empty or non-numeric one makes isNumber false. With an
    // extended code such as 261, 261 & 0xff gives 5.
    const int code = error.nativeErrorCode().toInt(&isNumber);
    // The low byte is the primary code, should extended codes ever be on.
    return isNumber && (code & 0xff) == sqliteBusy;
}

void setBusyTimeout(int milliseconds)
{
    QSqlQuery(defaultConnection()).exec(QStringLiteral("PRAGMA busy_timeout = %1;").arg(milliseconds));
}

bool openCacheDatabase(const QString &folder, int busyTimeout)
{
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(dir.path());

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(dir.filePath(QStringLiteral("db.sqlite3")));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout));
    return db.open();
}

void useWriteAheadLog()
{
    tryWithoutWaiting(QStringLiteral("PRAGMA journal_mode=WAL;"));
}

bool beginWriteTransaction(QSqlError *error)
{
    QSqlQuery query(defaultConnection());
    // IMMEDIATE takes the write lock at once, so any wait for another writer happens here and not
    // at the transaction's first write.
    const bool began = query.exec(QStringLiteral("BEGIN IMMEDIATE;"));
    if (error)
        *error = query.lastError();
    return began;
}

WriteTransaction::~WriteTransaction()
{
    commit();
}

QSqlError WriteTransaction::commit()
{
    if (!began)
        return QSqlError();
    // Cleared before COMMIT runs, so a commit or rollback followed by the destructor's commit does
    // nothing the second time.
    began = false;
    // QSqlDatabase::commit would drop SQLite's code, which tells a lock apart.
    QSqlQuery query(defaultConnection());
    if (query.exec(QStringLiteral("COMMIT;")))
        return QSqlError();
    const QSqlError refused = query.lastError();
    // A COMMIT refused for a lock leaves the transaction open; this rollback ends it and drops its
    // writes.
    defaultConnection().rollback();
    // The native code is copied into the new error so that isRefusedByLock still recognises a lock
    // refusal.
    return QSqlError(QStringLiteral("Unable to commit transaction"), refused.databaseText(),
                     QSqlError::TransactionError, refused.nativeErrorCode());
}

void WriteTransaction::rollback()
{
    if (!began)
        return;
    began = false;
    defaultConnection().rollback();
}

std::optional<int> upToDateSchemaVersion(QSqlError *error)
{
    QSqlQuery query(defaultConnection());
    const bool read = query.exec(QStringLiteral("SELECT version FROM version"));
    if (error)
        *error = query.lastError();
    if (!read || !query.next())
        return std::nullopt;
    const int version = query.value(0).toInt();
    // A file whose version table still holds 0 from examineSchemaVersion counts as needing the
    // upgrade.
    if (version < 1)
        return std::nullopt;
    return version;
}

SchemaVersion examineSchemaVersion()
{
    QSqlQuery query(defaultConnection());
    // CREATE TABLE succeeds only when the table is absent, which marks a new file that starts at
    // version 0.
    if (query.exec(QStringLiteral("CREATE TABLE version (version INTEGER);"))) {
        if (!query.exec(QStringLiteral("INSERT INTO version VALUES (0);")))
            return {"Failed to create version table.", 0, true};
        return {nullptr, 0, true};
    }
    if (!query.exec(QStringLiteral("SELECT version FROM version")))
        return {"Failed to get version.", 0, true};
    // No row, or a value that is not a number, reads as 0.
    const int version = query.next() ? query.value(0).toInt() : 0;
    // A stored 0 gives upgradeNeeded true; a stored 1 gives false.
    return {nullptr, version, version < 1};
}

bool makeThumbnailsTable()
{
    return QSqlQuery(defaultConnection())
        .exec(QStringLiteral("CREATE TABLE thumbnails (hash TEXT PRIMARY KEY NOT NULL, "
                             "accessed DATETIME NOT NULL, image BLOB);"));
}

QSqlError markVersionOne()
{
    QSqlQuery query(defaultConnection());
    query.exec(QStringLiteral("UPDATE version SET version = 1;"));
    return query.lastError();
}

void indexAccessTimes()
{
    tryWithoutWaiting(
        QStringLiteral("CREATE INDEX IF NOT EXISTS thumbnails_accessed ON thumbnails (accessed, hash);"));
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::optional<QImage> selectImage(const QString &key, QSqlError *error)
{
    QSqlQuery query(defaultConnection());
    bool found = false;
    // A prepare that waited for a lock in vain says so only in its own
    // error; executing after it would report a parameter mismatch instead.
    if (query.prepare(QStringLiteral("SELECT image FROM thumbnails WHERE hash = :hash;"))) {
        query.bindValue(QStringLiteral(":hash"), key);
        // A missing row leaves found false with no error, so the caller gets nothing and an
        // invalid error.
        found = query.exec() && query.next();
    }
    if (error)
        *error = query.lastError();
    if (!found)
        return std::nullopt;
    return QImage::fromData(query.value(0).toByteArray(), "PNG");
}

QSqlError touchRow(const QString &key)
{
    QSqlQuery query(defaultConnection());
    // For a key with no row, the update changes nothing and reports no error.
    query.prepare(QStringLiteral("UPDATE thumbnails SET accessed = datetime('now') WHERE hash = :hash ;"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.exec();
    return query.lastError();
}

QSqlError replaceRow(const QString &key, const QByteArray &png)
{
    QSqlQuery query(defaultConnection());
    // Deleting first keeps the insert from colliding with the primary key of an existing row for
    // the same hash.
    query.prepare(QStringLiteral("DELETE FROM thumbnails WHERE hash = :hash;"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.exec();
    query.prepare(QStringLiteral("INSERT INTO thumbnails VALUES (:hash, datetime('now'), :image);"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.bindValue(QStringLiteral(":image"), png);
    query.exec();
    return query.lastError();
}
