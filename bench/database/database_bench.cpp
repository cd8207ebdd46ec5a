// The database worker on a cache that holds 10000 rows: a burst of 1000
// store and 1000 fetch jobs with the trim after every job, beside the same
// burst with the trim left out; then the trim statement alone, on the file
// with and without the index the worker makes for it.
//
// Run by hand: build/bin/database_bench [repetitions]

#include "cache/database.h"
#include "cache/databasefile.h"
#include "engineglobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int storedRows = 10000;
constexpr int burstPairs = 1000;

// A thumbnail that compresses about as a frame of video does.
QImage thumbnail(int n)
{
    QImage image(80, 45, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 80, 45);
    gradient.setColorAt(0, QColor::fromHsv(n * 37 % 360, 200, 220));
    gradient.setColorAt(1, QColor::fromHsv(n * 91 % 360, 120, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawEllipse(QPoint(20 + n % 40, 22), 12, 9);
    // Each of the 14 bits of n draws a bar, which makes every image differ for n from 0 to 10999,
    // the range that makeFullCache and burst use.
    for (int bit = 0; bit < 14; ++bit)
        if (n >> bit & 1)
            painter.fillRect(4 + 5 * bit, 36, 3, 6, Qt::black);
    return image;
}

// The plain n at the end keeps each key unique, while n % 97 spreads the keys over 97 clip names;
// n = 150 gives clip 53 00:00:150.
QString storedKey(int n) { return QStringLiteral("clip %1 00:00:%2").arg(n % 97).arg(n); }

// db.sqlite3 at version 1 with storedRows rows accessed one second apart.
void makeFullCache(const QString &folder)
{
    openCacheDatabase(folder);
    useWriteAheadLog();
    {
        const WriteTransaction transaction;
        examineSchemaVersion();
        makeThumbnailsTable();
        markVersionOne();
        QSqlQuery insert(defaultConnection());
        // Row n is stamped n seconds after a fixed start, so row 0 has the oldest access time and
        // row 9999 the newest.
        insert.prepare("INSERT INTO thumbnails VALUES (:hash, datetime('2020-01-01', :offset), :image);");
        for (int n = 0; n < storedRows; ++n) {
            insert.bindValue(":hash", storedKey(n));
            insert.bindValue(":offset", QStringLiteral("+%1 seconds").arg(n));
            insert.bindValue(":image", encodePng(thumbnail(n)));
            insert.exec();
        }
    }
    // Closing the only connection lets SQLite fold the write-ahead log back into db.sqlite3, which
    // is the one file that copyCache copies.
    defaultConnection().close();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
}

void copyCache(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // QFile::copy does not overwrite an existing file, so the old file goes first; every run then
    // starts from the untouched full cache.
    QFile::remove(to + "/db.sqlite3");
    QFile::copy(from + "/db.sqlite3", to + "/db.sqlite3");
}

std::vector<DatabaseJob> burst()
{
    // Stores and fetches alternate: even slots store a new key and odd slots fetch a stored one.
    std::vector<DatabaseJob> jobs(2 * burstPairs);
    for (int i = 0; i < burstPairs; ++i) {
        DatabaseJob &store = jobs[size_t(2 * i)];
        store.type = DatabaseJob::Store;
        store.hash = QStringLiteral("new %1").arg(i);
        store.image = thumbnail(storedRows + i);
        DatabaseJob &fetch = jobs[size_t(2 * i + 1)];
        fetch.type = DatabaseJob::Fetch;
        // The fetched rows are spread over the cache; i = 2 fetches row 15838 % 10000 = 5838.
        fetch.hash = storedKey((i * 7919) % storedRows);
    }
    return jobs;
}

// Seconds for the burst, served one job after the other as a requester
// that waits for each one sees it.
double timeBurst(const QString &folder, bool trim)
{
    cacheFolder = folder;
    Database database({5000, 1000, trim});
    std::vector<DatabaseJob> jobs = burst();
    QElapsedTimer clock;
    clock.start();
    // One thread hands in the jobs one by one, and it is joined before the clock is read, so the
    // time covers the whole burst.
    std::thread requester([&] {
        for (DatabaseJob &job : jobs)
            database.runJob(&job);
    });
    requester.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    int served = 0;
    for (const DatabaseJob &job : jobs)
        served += job.done && (job.type != DatabaseJob::Store || job.result);
    if (served != int(jobs.size()))
        std::printf("  only %d of %d jobs were served\n", served, int(jobs.size()));
    return seconds;
}

struct TrimTiming
{
    double seconds;
    QStringList keysLeft;
};

// The trim statement alone, after each of burstPairs inserts, on the
// default connection of this thread.
TrimTiming timeTrims(const QString &folder, bool withIndex)
{
    openCacheDatabase(folder);
    if (withIndex)
        indexAccessTimes();
    Worker trimmer;
    double seconds = 0;
    {
        // All the trims share one write transaction, and only the trim call is timed, not the
        // replaceRow before it.
        const WriteTransaction transaction;
        const QByteArray png = encodePng(thumbnail(0));
        for (int i = 0; i < burstPairs; ++i) {
            replaceRow(QStringLiteral("new %1").arg(i), png);
            QElapsedTimer clock;
            clock.start();
            trimmer.deleteOldThumbnails();
            seconds += clock.nsecsElapsed() / 1e9;
        }
    }
    // The keys left are read in hash order so that the run with the index and the run without it
    // can be compared as lists.
    QStringList keys;
    QSqlQuery query(defaultConnection());
    query.exec("SELECT hash FROM thumbnails ORDER BY hash");
    while (query.next())
        keys << query.value(0).toString();
    // The query is finished and the connection closed before the default connection is removed.
    query.finish();
    defaultConnection().close();
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    return {seconds, keys};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Takes the upper middle for an even count, so four values give the third smallest. It is
    // never called with no values, since repetitions is at least 1.
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // atoi gives 0 for text that is no number, and max lifts that to one repetition.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir base;
    const QString full = base.filePath("full");
    makeFullCache(full);

    std::printf("burst of %d store and %d fetch jobs on %d rows, median of %d runs:\n", burstPairs, burstPairs,
                storedRows, repetitions);
    std::vector<double> withTrim, withoutTrim;
    for (int r = 0; r < repetitions; ++r) {
        for (const bool trim : {true, false}) {
            // A folder per run and variant keeps every timing on its own fresh copy of the full
            // cache.
            const QString folder = base.filePath(QStringLiteral("burst %1 %2").arg(r).arg(trim));
            copyCache(full, folder);
            (trim ? withTrim : withoutTrim).push_back(timeBurst(folder, trim));
        }
    }
    const double jobs = 2.0 * burstPairs;
    // Jobs per second is 2000 jobs over the median time; a median of 0.5 s would give 4000.
    std::printf("  with the trim     %8.0f jobs/s\n", jobs / median(withTrim));
    std::printf("  without the trim  %8.0f jobs/s\n", jobs / median(withoutTrim));
    std::printf("  ratio (time with / without): %.2f\n", median(withTrim) / median(withoutTrim));

    std::printf("the trim statement alone after %d inserts, median of %d runs:\n", burstPairs, repetitions);
    std::vector<double> indexed, plain;
    bool sameRows = true;
    for (int r = 0; r < repetitions; ++r) {
        TrimTiming timings[2];
        for (const bool withIndex : {true, false}) {
            const QString folder = base.filePath(QStringLiteral("trim %1 %2").arg(r).arg(withIndex));
            copyCache(full, folder);
            // The bool indexes the pair, so timings[1] holds the run with the index and timings[0]
            // the run without it.
            timings[withIndex] = timeTrims(folder, withIndex);
        }
        indexed.push_back(timings[1].seconds);
        plain.push_back(timings[0].seconds);
        sameRows = sameRows && timings[0].keysLeft == timings[1].keysLeft;
    }
    std::printf("  with the index    %8.1f us per trim\n", median(indexed) * 1e6 / burstPairs);
    std::printf("  without it        %8.1f us per trim\n", median(plain) * 1e6 / burstPairs);
    std::printf("  ratio (without / with): %.1f; rows left the same: %s\n", median(plain) / median(indexed),
                sameRows ? "yes" : "NO");
    // The exit status is 1 only when the two variants left different rows.
    return sameRows ? 0 : 1;
}
