#pragma once

#include <QAtomicInt>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

// A connection of its own on a cache's db.sqlite3, as another process would
// see the file. Every query ends before the call returns, so the inspector
// holds no lock between calls unless it was asked to.
class SqliteInspector
{
public:
    // With a busy time-out of 0 a write fails at once while another holds the
    // lock; the default only stops a hang.
    explicit SqliteInspector(const QString &file, int busyTimeoutMilliseconds = 120000)
        : name(QStringLiteral("inspector %1").arg(counter().fetchAndAddRelaxed(1)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMilliseconds));
        db.open();
    }
    ~SqliteInspector()
    {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    SqliteInspector(const SqliteInspector &) = delete;
    SqliteInspector &operator=(const SqliteInspector &) = delete;

    void run(const QStringList &statements)
    {
        QSqlQuery query(QSqlDatabase::database(name, false));
        for (const QString &statement : statements)
            EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
    }

    // The first column of every row, or {"unreadable"} when the query fails.
    QList<QVariant> column(const QString &select)
    {
        QList<QVariant> values;
        QSqlQuery query(QSqlDatabase::database(name, false));
        if (!query.exec(select))
            return {QStringLiteral("unreadable")};
        while (query.next())
            values << query.value(0);
        return values;
    }

    QVariant value(const QString &select)
    {
        const QList<QVariant> values = column(select);
        return values.isEmpty() ? QVariant() : values.first();
    }

    bool hasTable(const QString &table)
    {
        return QSqlDatabase::database(name, false).tables().contains(table);
    }

    // Holds the file's write lock until release(), as a writing engine does.
    void holdWriteLock() { run({QStringLiteral("BEGIN IMMEDIATE;")}); }
    // Holds a read transaction until release(), as a reading client does. On
    // a file in the rollback journal nothing can take the whole file meanwhile.
    void holdReadLock()
    {
        run({QStringLiteral("BEGIN;"), QStringLiteral("SELECT count(*) FROM sqlite_master;")});
    }
    void release() { run({QStringLiteral("ROLLBACK;")}); }

    // "delete" for the rollback journal, "wal" for the write-ahead journal.
    QString journalMode()
    {
        column(QStringLiteral("SELECT count(*) FROM sqlite_master;"));  // reads the file's header
        return value(QStringLiteral("PRAGMA journal_mode;")).toString();
    }

private:
    static QAtomicInt &counter()
    {
        static QAtomicInt next;
        return next;
    }

    const QString name;
};

// The statements that make a file at schema version 1, as an engine leaves it.
inline QStringList schemaAtVersion(int version)
{
    return {QStringLiteral("CREATE TABLE version (version INTEGER);"),
            QStringLiteral("INSERT INTO version VALUES (%1);").arg(version),
            QStringLiteral("CREATE TABLE thumbnails (hash TEXT PRIMARY KEY NOT NULL, "
                           "accessed DATETIME NOT NULL, image BLOB);")};
}
