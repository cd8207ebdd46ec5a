#include "thumbnaildatabase.h"

#include "databasefile.h"

#include <QHash>
#include <QVector>
#include <cstdio>

namespace {

struct PendingWrite
{
    QString key;
    bool touch;
    QByteArray png;  // of a store
};

QVector<PendingWrite> pendingWrites;
QHash<QString, QByteArray> storedThisRun;

void reportOnStdout(const char *text)
{
    // Unflushed and without a newline: the editor reads it with what follows.
    std::fputs(text, stdout);
}

void reportOnStderr(const QString &text)
{
    std::fprintf(stderr, "tavero-preview: %s\n", text.toLocal8Bit().constData());
}

void writePendingRows()
{
    if (pendingWrites.isEmpty())
        return;
    WriteTransaction transaction;
    if (transaction.error().isValid()) {
        reportOnStderr(QStringLiteral("could not write %1 rows to the thumbnail cache: %2")
                           .arg(pendingWrites.size())
                           .arg(transaction.error().text()));
        return;
    }
    for (const PendingWrite &write : qAsConst(pendingWrites)) {
        if (write.touch) {
            touchRow(write.key);
            continue;
        }
        const QSqlError error = replaceRow(write.key, write.png);
        if (error.isValid())
            reportOnStderr(QStringLiteral("could not store \"%1\" in the thumbnail cache: %2")
                               .arg(write.key, error.text()));
    }
    const QSqlError error = transaction.commit();
    if (error.isValid())
        reportOnStderr(QStringLiteral("could not commit %1 rows to the thumbnail cache: %2")
                           .arg(pendingWrites.size())
                           .arg(error.text()));
}

} // namespace

bool openThumbnailDatabase(const QString &folder)
{
    if (!openCacheDatabase(folder)) {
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
    if (upToDateSchemaVersion())
        return;
    const WriteTransaction transaction;
    const SchemaVersion stored = examineSchemaVersion();
    if (stored.failure)
        reportOnStdout(stored.failure);
    if (stored.upgradeNeeded)
        createThumbnailsTable();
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
    return selectImage(key);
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
