#pragma once

// The engine's thumbnail set-up in the test process: MLT started, the
// resource opened as a run opens it, and the thumbnail database in a
// temporary cache folder.

#include "engineglobals.h"
#include "mltstartup.h"
#include "producers.h"
#include "profiles.h"
#include "cache/thumbnaildatabase.h"

#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>
#include <mlt++/MltProfile.h>

class ThumbnailPipeline
{
public:
    explicit ThumbnailPipeline(const QString &resource)
        : started((startMlt(), true))
        , thumbnailProfile(thumbnailBaseProfileName)
    {
        setProfile(QString());
        openProducer(resource);
        width = setUpThumbnailProfile(thumbnailProfile);
        serviceName = thumbnailServiceName(*mainProducer);
        producer = openThumbnailProducer(thumbnailProfile, serviceName, *mainProducer);
        cacheFolder = home.filePath(QStringLiteral("Cache"));
        ::cacheFolder = cacheFolder;
        databaseOpen = openThumbnailDatabase(cacheFolder);
        ensureDatabaseSchema();
    }

    ~ThumbnailPipeline()
    {
        producer.reset();
        delete mainProducer;
        mainProducer = nullptr;
        commitAndCloseDatabase();
    }

    // The run writes its rows in the closing step: readers see the file as
    // that step leaves it, and the run goes on on the connection opened again.
    void settle() const
    {
        commitAndCloseDatabase();
        QSqlDatabase::database(QSqlDatabase::defaultConnection, false).open();
    }

    // Keys of the stored rows, in key order.
    QStringList storedKeys() const
    {
        settle();
        QStringList keys;
        QSqlQuery query(QStringLiteral("SELECT hash FROM thumbnails ORDER BY hash"));
        while (query.next())
            keys << query.value(0).toString();
        return keys;
    }

    QByteArray storedBytes(const QString &key) const
    {
        settle();
        QSqlQuery query;
        query.prepare(QStringLiteral("SELECT image FROM thumbnails WHERE hash = :hash"));
        query.bindValue(QStringLiteral(":hash"), key);
        return query.exec() && query.next() ? query.value(0).toByteArray() : QByteArray();
    }

    void storeBytes(const QString &key, const QByteArray &bytes, const QString &accessed)
    {
        QSqlQuery query;
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO thumbnails VALUES (:hash, :accessed, :image)"));
        query.bindValue(QStringLiteral(":hash"), key);
        query.bindValue(QStringLiteral(":accessed"), accessed);
        query.bindValue(QStringLiteral(":image"), bytes);
        query.exec();
    }

    QString accessed(const QString &key) const
    {
        settle();
        QSqlQuery query;
        query.prepare(QStringLiteral("SELECT accessed FROM thumbnails WHERE hash = :hash"));
        query.bindValue(QStringLiteral(":hash"), key);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }

    QTemporaryDir home;
    QString cacheFolder;
    bool started;
    Mlt::Profile thumbnailProfile;
    int width = 0;
    QString serviceName;
    std::unique_ptr<Mlt::Producer> producer;
    bool databaseOpen = false;
};

// Making the player sets LC_ALL to "C"; a test that sets it to something
// else first can tell whether the player was made.
inline void markPlayerNotYetMade()
{
    qputenv("LC_ALL", "C.UTF-8");
}

inline bool playerWasMade()
{
    return qgetenv("LC_ALL") == "C";
}
