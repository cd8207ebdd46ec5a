/*
 * Implements EngineRunTest. SetUp checks the job folder and clears the display variables so every
 * run is headless, and the readers look at the job's cache folder after a run.
 */
#include "enginerun.h"

#include "sqliteinspector.h"

#include <QVariant>

void EngineRunTest::SetUp()
{
    ASSERT_TRUE(job.isValid());
    // Null values make the child unset both variables rather than set them to empty.
    job.options.environment = {{"DISPLAY", QByteArray()}, {"WAYLAND_DISPLAY", QByteArray()}};
}

QStringList EngineRunTest::previewFiles() const
{
    return QDir(cacheFolder() + "/preview").entryList({"*.png"}, QDir::Files, QDir::Name);
}

QMap<QString, QByteArray> EngineRunTest::storedImages() const
{
    SqliteInspector cache(cacheFolder() + "/db.sqlite3");
    // Both queries use the same order, so keys and images pair up by index; any surplus in the
    // longer list is dropped.
    const QList<QVariant> keys = cache.column(QStringLiteral("SELECT hash FROM thumbnails ORDER BY hash"));
    const QList<QVariant> images = cache.column(QStringLiteral("SELECT image FROM thumbnails ORDER BY hash"));
    QMap<QString, QByteArray> stored;
    for (int i = 0; i < keys.size() && i < images.size(); ++i)
        stored.insert(keys[i].toString(), images[i].toByteArray());
    return stored;
}

void expectCompleted(const EngineRunResult &result)
{
    ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timedOut ? ", timed out" : "")
                                 << (result.overMemory ? ", over its memory limit" : "") << "\n"
                                 << result.err.constData();
    EXPECT_EQ(result.exitStatus, 0) << result.err.constData();
    // Only the last line of the output after the banner is checked.
    EXPECT_TRUE(outputAfterBanner(result.out).endsWith("Completed\n")) << result.out.constData();
}
