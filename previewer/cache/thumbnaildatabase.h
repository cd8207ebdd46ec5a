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
//
// Statements wait for a lock held by another connection up to the busy
// time-out. Once one has waited that long in vain, another program holds
// the file (a database browser or a backup tool in a transaction of its
// own): the run says so once on stderr, stops waiting, looks nothing more
// up, and tries its closing write once.

// The busy time-out of the run, in ms: TAVERO_CACHE_BUSY_TIMEOUT_MS when it
// holds a whole number from 0 to the largest int; otherwise
// busyTimeoutMilliseconds, with a line on stderr when the variable is set to
// something else, which tells a number out of range from anything else.
int cacheBusyTimeout();

// Creates the cache folder when it is missing and opens the database in it;
// says why on stderr when it cannot.
bool openThumbnailDatabase(const QString &folder);

// Brings the schema to version 1; failures of its statements are reported
// on stdout, a commit that fails on stderr. The upgrade counts only once
// committed.
void ensureDatabaseSchema();

// Makes the thumbnails table and records version 1.
bool createThumbnailsTable();

// The stored image of a key: nothing when no row was found, otherwise the
// decoded image, which is null when the stored bytes are not a PNG image.
// An image stored earlier in the run is found as well; once the file was
// found locked, nothing else is.
std::optional<QImage> lookupImage(const QString &key);

// Records that the row of a key was used now.
void touchImage(const QString &key);

// Replaces the row of a key with the image's PNG bytes.
void storeImage(const QString &key, const QImage &image);

// Writes the run's touches and stores in one transaction and closes the
// connection. A write that fails, after waiting for other writers (not at
// all once the file was found locked), is reported on stderr with one line.
void commitAndCloseDatabase();
