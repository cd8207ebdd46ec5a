/*
 * Reads back what an engine run left in a data location, the preview files and the thumbnail rows,
 * and compares two such maps key by key.
 */
#include "engineoutputs.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

QMap<QString, QByteArray> storedRows(const QString &database)
{
    QMap<QString, QByteArray> rows;
    {
        // The connection and query live in this inner scope so that neither is still alive when
        // the named connection is removed below; a database that fails to open gives no rows.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-rows");
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery query("SELECT hash, image FROM thumbnails", db);
            while (query.next())
                rows.insert(query.value(0).toString(), query.value(1).toByteArray());
        }
    }
    QSqlDatabase::removeDatabase("bench-rows");
    return rows;
}

} // namespace

EngineOutputs engineOutputs(const QString &dataHome)
{
    EngineOutputs outputs;
    const QDir preview(dataHome + "/Tavero/Cache/preview");
    for (const QString &name : preview.entryList(QDir::Files)) {
        QFile file(preview.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            outputs.files.insert(name, file.readAll());
    }
    outputs.rows = storedRows(dataHome + "/Tavero/Cache/db.sqlite3");
    return outputs;
}

QStringList differences(const QMap<QString, QByteArray> &reference, const QMap<QString, QByteArray> &built)
{
    QStringList names;
    for (auto it = reference.cbegin(); it != reference.cend(); ++it)
        if (!built.contains(it.key()) || built.value(it.key()) != it.value())
            names << it.key();
    // Keys missing from built or holding other bytes were named above; this loop adds the keys
    // only built has, so reference {a, b} against built {b with other bytes, c} gives a, b, c.
    for (auto it = built.cbegin(); it != built.cend(); ++it)
        if (!reference.contains(it.key()))
            names << it.key();
    return names;
}
