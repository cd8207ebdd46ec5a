#pragma once

#include <QImage>
#include <QString>
#include <optional>

// The thumbnail cache: db.sqlite3 in the cache folder, on Qt's default
// connection. Lookups and stores of a run share one transaction that only
// commitAndCloseDatabase commits.

// Creates the cache folder when it is missing and opens the database in it.
bool openThumbnailDatabase(const QString &folder);

// Brings the schema to version 1; failures are reported on stdout.
void ensureDatabaseSchema();

// Makes the thumbnails table and records version 1.
bool createThumbnailsTable();

// The stored image of a key: nothing when no row was found, otherwise the
// decoded image, which is null when the stored bytes are not a PNG image.
// The first lookup of a run begins the run's transaction.
std::optional<QImage> lookupImage(const QString &key);

// Records that the row of a key was used now.
void touchImage(const QString &key);

// Replaces the row of a key with the image's PNG bytes.
void storeImage(const QString &key, const QImage &image);

// Commits the run's transaction and closes the connection.
void commitAndCloseDatabase();
