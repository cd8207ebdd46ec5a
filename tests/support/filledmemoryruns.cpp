/*
 * Runs the engine once for each fill value with glibc's MALLOC_PERTURB_ set to that value, each
 * run in a data location of its own, and keeps the preview PNGs and thumbnail rows each run left.
 * Since the fill sets the bytes of heap memory that is handed out or freed,
 * expectTheSameOnEveryRun can compare every run with the first and show a result that depends on
 * such bytes as a difference. stripOf and the colour checks then look at the strip picture of a
 * run.
 */
#include "filledmemoryruns.h"

#include "sqliteinspector.h"

#include <QDir>
#include <QFile>
#include <QVariant>

namespace {

// PNG files only, keyed by name; a file that cannot be opened is left out.
QMap<QString, QByteArray> filesOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({"*.png"}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.insert(name, file.readAll());
    }
    return files;
}

QMap<QString, QByteArray> rowsOf(const QString &database)
{
    QMap<QString, QByteArray> rows;
    // A run that made no database compares as one with no rows.
    if (!QFile::exists(database))
        return rows;
    SqliteInspector cache(database);
    const QList<QVariant> keys = cache.column(QStringLiteral("SELECT hash FROM thumbnails ORDER BY hash"));
    const QList<QVariant> images = cache.column(QStringLiteral("SELECT image FROM thumbnails ORDER BY hash"));
    for (int i = 0; i < keys.size() && i < images.size(); ++i)
        rows.insert(keys[i].toString(), images[i].toByteArray());
    return rows;
}

bool isNear(QRgb pixel, const QColor &colour, int tolerance)
{
    // Only fully opaque pixels qualify, each channel within tolerance of the colour.
    return qAlpha(pixel) == 255 && qAbs(qRed(pixel) - colour.red()) <= tolerance
           && qAbs(qGreen(pixel) - colour.green()) <= tolerance && qAbs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// MLT's scalers blend a picture's edge with the letterbox: the colour over
// nothing, its channels weighed by its alpha.
bool isBlendedEdge(QRgb pixel, const QColor &colour, int tolerance)
{
    // Fully opaque and fully transparent pixels are not edges; those are left to isNear and the
    // letterbox test.
    const int alpha = qAlpha(pixel);
    if (alpha == 0 || alpha == 255)
        return false;
    const auto near = [&](int channel, int expected) {
        // Compares the channel with the colour scaled by alpha, allowing tolerance + 1 on the
        // channel. With tolerance 2, alpha 128 and expected 200, the target is 25600: channel 100
        // gives 25500, off by 100 ≤ 765, and passes; channel 104 gives 26520, off by 920, and
        // fails.
        return qAbs(channel * 255 - expected * alpha) <= (tolerance + 1) * 255;
    };
    return near(qRed(pixel), colour.red()) && near(qGreen(pixel), colour.green()) && near(qBlue(pixel), colour.blue());
}

} // namespace

FilledMemoryRun runInDataLocation(const QStringList &arguments, EngineRunOptions options,
                                  const QString &dataHome)
{
    options.dataHome = dataHome;
    FilledMemoryRun run;
    run.result = runEngine(arguments, options);
    const QString cache = dataHome + "/Tavero/Cache";
    run.previewFiles = filesOf(cache + "/preview");
    run.rows = rowsOf(cache + "/db.sqlite3");
    return run;
}

QList<FilledMemoryRun> runWithMemoryFilled(const QStringList &arguments, const EngineRunOptions &options,
                                           const QString &folder)
{
    // Two fills by default, 85 and 170, giving data locations data-85 and data-170 under the
    // folder.
    return runWithMemoryFilled(arguments, options, folder, {85, 170});
}

QList<FilledMemoryRun> runWithMemoryFilled(const QStringList &arguments, const EngineRunOptions &options,
                                           const QString &folder, const QList<int> &fills)
{
    QList<FilledMemoryRun> runs;
    for (const int fill : fills) {
        EngineRunOptions filled = options;
        filled.environment.push_back({"MALLOC_PERTURB_", QByteArray::number(fill)});
        runs << runInDataLocation(arguments, filled, QDir(folder).filePath(QStringLiteral("data-%1").arg(fill)));
    }
    return runs;
}

QImage stripOf(const FilledMemoryRun &run)
{
    QImage strip;
    for (const QByteArray &bytes : run.previewFiles) {
        const QImage image = QImage::fromData(bytes, "PNG");
        // The strip is 45 pixels high; every other PNG is skipped.
        if (image.height() != 45)
            continue;  // the audio levels
        // A second 45-pixel image makes the strip ambiguous, so null is returned.
        if (!strip.isNull())
            return QImage();
        strip = image;
    }
    return strip;
}

// Standard error lines of the run that start with the prefix and mention the file.
QList<QByteArray> linesAbout(const EngineRunResult &result, const char *prefix, const QString &file)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : result.err.split('\n'))
        if (line.startsWith(prefix) && line.contains(file.toLocal8Bit()))
            lines << line;
    return lines;
}

void expectTheSameOnEveryRun(const QList<FilledMemoryRun> &runs)
{
    // The assertion returns from this function at the first run that did not exit by itself,
    // before any comparison.
    for (const FilledMemoryRun &run : runs)
        ASSERT_TRUE(run.result.exited()) << "signal " << run.result.signal
                                         << (run.result.timedOut ? ", timed out" : "") << "\n"
                                         << run.result.err.constData();
    // Each later run is compared with the first: status, output after the banner, file names and
    // bytes, row keys and image bytes.
    for (int i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].result.exitStatus, runs[0].result.exitStatus);
        EXPECT_EQ(outputAfterBanner(runs[i].result.out), outputAfterBanner(runs[0].result.out));
        EXPECT_EQ(runs[i].previewFiles.keys(), runs[0].previewFiles.keys());
        EXPECT_TRUE(runs[i].previewFiles == runs[0].previewFiles) << "the images differ between runs";
        EXPECT_EQ(runs[i].rows.keys(), runs[0].rows.keys());
        EXPECT_TRUE(runs[i].rows == runs[0].rows) << "the stored thumbnails differ between runs";
    }
}

void expectOnlyTheColourAndTheLetterbox(const QImage &image, const QColor &colour, int tolerance)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            // Fully transparent pixels are the letterbox; every other pixel must be near the
            // colour or a blended edge of it.
            if (pixel != qRgba(0, 0, 0, 0)) {
                ASSERT_TRUE(isNear(pixel, colour, tolerance) || isBlendedEdge(pixel, colour, tolerance))
                    << "pixel " << x << "," << y << " is " << std::hex << pixel;
            }
        }
}

void expectOneColourAndTheLetterbox(const QImage &image, const QColor &colour, int tolerance)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRgb shown = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            if (pixel == qRgba(0, 0, 0, 0))
                continue;
            // The first non-transparent pixel must be near the colour and fixes the value that
            // every later one must match exactly.
            if (shown == 0) {
                ASSERT_TRUE(isNear(pixel, colour, tolerance)) << "pixel " << x << "," << y << " is " << std::hex << pixel;
                shown = pixel;
            }
            ASSERT_EQ(pixel, shown) << "pixel " << x << "," << y;
        }
    // Fails when every pixel was transparent.
    EXPECT_NE(shown, 0u) << "no picture";
}

// True at the first pixel near the colour; blended edges do not count.
bool showsTheColour(const QImage &image, const QColor &colour, int tolerance)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (isNear(argb.pixel(x, y), colour, tolerance))
                return true;
    return false;
}
