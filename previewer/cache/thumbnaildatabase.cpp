#include "thumbnaildatabase.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cstdio>

namespace {

void reportOnStdout(const char *text)
{
    // Unflushed and without a newline: the editor reads it with what follows.
    std::fputs(text, stdout);
}

QSqlDatabase defaultConnection()
{
    return QSqlDatabase::database(QSqlDatabase::defaultConnection, false);
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

bool openThumbnailDatabase(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(dir.path());

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(dir.filePath(QStringLiteral("db.sqlite3")));
    if (db.open())
        return true;
    std::fprintf(stderr, "tavero-preview: cannot open the thumbnail database \"%s\": %s\n",
                 db.databaseName().toLocal8Bit().constData(),
                 db.lastError().text().toLocal8Bit().constData());
    return false;
}

void ensureDatabaseSchema()
{
    QSqlQuery query(defaultConnection());
    if (query.exec(QStringLiteral("CREATE TABLE version (version INTEGER);"))) {
        if (!query.exec(QStringLiteral("INSERT INTO version VALUES (0);")))
            reportOnStdout("Failed to create version table.");
        createThumbnailsTable();
        return;
    }
    if (query.exec(QStringLiteral("SELECT version FROM version"))) {
        const int version = query.next() ? query.value(0).toInt() : 0;
        if (version < 1)
            createThumbnailsTable();
    } else {
        reportOnStdout("Failed to get version.");
        createThumbnailsTable();
    }
}

bool createThumbnailsTable()
{
    QSqlQuery query(defaultConnection());
    if (query.exec(QStringLiteral("CREATE TABLE thumbnails (hash TEXT PRIMARY KEY NOT NULL, "
                                  "accessed DATETIME NOT NULL, image BLOB);")))
        return query.exec(QStringLiteral("UPDATE version SET version = 1;"));
    reportOnStdout("Failed to create thumbnails table.");
    return false;
}

std::optional<QImage> lookupImage(const QString &key)
{
    QSqlDatabase db = defaultConnection();
    db.transaction();  // refused while the run's transaction is open; that is fine

    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT image FROM thumbnails WHERE hash = :hash;"));
    query.bindValue(QStringLiteral(":hash"), key);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return QImage::fromData(query.value(0).toByteArray(), "PNG");
}

void touchImage(const QString &key)
{
    QSqlQuery query(defaultConnection());
    query.prepare(QStringLiteral("UPDATE thumbnails SET accessed = datetime('now') WHERE hash = :hash ;"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.exec();
}

void storeImage(const QString &key, const QImage &image)
{
    const QByteArray png = encodePng(image);
    QSqlQuery query(defaultConnection());
    query.prepare(QStringLiteral("DELETE FROM thumbnails WHERE hash = :hash;"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.exec();
    query.prepare(QStringLiteral("INSERT INTO thumbnails VALUES (:hash, datetime('now'), :image);"));
    query.bindValue(QStringLiteral(":hash"), key);
    query.bindValue(QStringLiteral(":image"), png);
    query.exec();
}

void commitAndCloseDatabase()
{
    QSqlDatabase db = QSqlDatabase::database(QSqlDatabase::defaultConnection, true);
    db.commit();
    db.close();
}
