#pragma once

#include <QImage>
#include <QString>
#include <optional>

// The run's thumbnail cache: db.sqlite3 in the cache folder, on Qt's default
// connection. Lookups read the file as it stands. Touches and stores are
// kept in memory, in order, and written in one short write transaction by
// commitAndCloseDatabase, so that engines sharing the cache never hold its
// write lock while they render. A run that dies before the closing step
// leaves the file as it was.

// Creates the cache folder when it is missing and opens the database in it;
// says why on stderr when it cannot.
bool openThumbnailDatabase(const QString &folder);

// Brings the schema to version 1; failures are reported on stdout.
void ensureDatabaseSchema();

// Makes the thumbnails table and records version 1.
bool createThumbnailsTable();

// The stored image of a key: nothing when no row was found, otherwise the
// decoded image, which is null when the stored bytes are not a PNG image.
// An image stored earlier in the run is found as well.
std::optional<QImage> lookupImage(const QString &key);

// Records that the row of a key was used now.
void touchImage(const QString &key);

// Replaces the row of a key with the image's PNG bytes.
void storeImage(const QString &key, const QImage &image);

// Writes the run's touches and stores in one transaction and closes the
// connection. A write that fails, after waiting for other writers, is
// reported on stderr with one line.
void commitAndCloseDatabase();
