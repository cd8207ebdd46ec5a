#include "enginerun.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

void EngineRunTest::SetUp()
{
    ASSERT_TRUE(job.isValid());
    job.options.environment = {{"DISPLAY", QByteArray()}, {"WAYLAND_DISPLAY", QByteArray()}};
}

QStringList EngineRunTest::previewFiles() const
{
    return QDir(cacheFolder() + "/preview").entryList({"*.png"}, QDir::Files, QDir::Name);
}

QMap<QString, QByteArray> EngineRunTest::storedImages() const
{
    QMap<QString, QByteArray> images;
    const QString connection = QStringLiteral("stored-images");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
        db.setDatabaseName(cacheFolder() + "/db.sqlite3");
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT hash, image FROM thumbnails"), db);
            while (query.next())
                images.insert(query.value(0).toString(), query.value(1).toByteArray());
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return images;
}

void expectCompleted(const EngineRunResult &result)
{
    ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timedOut ? ", timed out" : "")
                                 << "\n" << result.err.constData();
    EXPECT_EQ(result.exitStatus, 0) << result.err.constData();
    EXPECT_TRUE(outputAfterBanner(result.out).endsWith("Completed\n")) << result.out.constData();
}
