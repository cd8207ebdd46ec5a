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
    if (!query.exec(QStringLiteral("PRAGMA busy_timeout;")) || !query.next())
        return;
    const int busyTimeout = query.value(0).toInt();
    query.exec(QStringLiteral("PRAGMA busy_timeout = 0;"));
    query.exec(statement);
    query.exec(QStringLiteral("PRAGMA busy_timeout = %1;").arg(busyTimeout));
}

} // namespace

QSqlDatabase defaultConnection()
{
    return QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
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
    began = false;
    QSqlDatabase db = defaultConnection();
    if (db.commit())
        return QSqlError();
    const QSqlError error = db.lastError();
    db.rollback();
    return error;
}

std::optional<int> upToDateSchemaVersion()
{
    QSqlQuery query(defaultConnection());
    if (!query.exec(QStringLiteral("SELECT version FROM version")) || !query.next())
        return std::nullopt;
    const int version = query.value(0).toInt();
    if (version < 1)
        return std::nullopt;
    return version;
}

SchemaVersion examineSchemaVersion()
{
    QSqlQuery query(defaultConnection());
    if (query.exec(QStringLiteral("CREATE TABLE version (version INTEGER);"))) {
        if (!query.exec(QStringLiteral("INSERT INTO version VALUES (0);")))
            return {"Failed to create version table.", 0, true};
        return {nullptr, 0, true};
    }
    if (!query.exec(QStringLiteral("SELECT version FROM version")))
        return {"Failed to get version.", 0, true};
    // No row, or a value that is not a number, reads as 0.
    const int version = query.next() ? query.value(0).toInt() : 0;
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

std::optional<QImage> selectImage(const QString &key)
{
    QSqlQuery query(defaultConnection());
    query.prepare(QStringLiteral("SELECT image FROM thumbnails WHERE hash = :hash;"));
    query.bindValue(QStringLiteral(":hash"), key);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return QImage::fromData(query.value(0).toByteArray(), "PNG");
}

QSqlError touchRow(const QString &key)
{
    QSqlQuery query(defaultConnection());
    query.prepare(QStringLiteral("UPDATE thumbnails SET accessed = datetime('now') WHERE hash = :hash ;"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.exec();
    return query.lastError();
}

QSqlError replaceRow(const QString &key, const QByteArray &png)
{
    QSqlQuery query(defaultConnection());
    query.prepare(QStringLiteral("DELETE FROM thumbnails WHERE hash = :hash;"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.exec();
    query.prepare(QStringLiteral("INSERT INTO thumbnails VALUES (:hash, datetime('now'), :image);"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.bindValue(QStringLiteral(":image"), png);
    query.exec();
    return query.lastError();
}
