/*
 * Runs the engine as a process of its own on clips, projects and broken inputs, and checks its
 * exit status, its output after the banner, its error lines and what it leaves in its cache. Each
 * test gets a fresh temporary folder holding a data location and a working folder. The cache lives
 * under data/Tavero/Cache and is read back through a SQLite connection of the test's own. A job
 * takes seven arguments: an empty first slot, the resource, the first frame, the last frame, the
 * strip width and two switches.
 */
#include "engineprocess.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

// The defaults ask for frames 0 to 100 in a 1000-pixel strip with both switches off, which the
// tests expect to complete with nothing stored.
QStringList jobArguments(const QString &resource, const QString &strip = "0", const QString &audio = "0")
{
    return {"", resource, "0", "100", "1000", strip, audio};
}

// One engine run in a data location and working folder of its own.
class EngineRun : public testing::Test
{
protected:
    // Runs before each test, so every test starts on an empty data location; the Tavero folder
    // inside it is left for the engine to make.
    void SetUp() override
    {
        QDir(base.path()).mkpath("data");
        QDir(base.path()).mkpath("work");
        options.dataHome = base.filePath("data");
        options.workingFolder = base.filePath("work");
    }

    EngineRunResult run(const QStringList &arguments) { return runEngine(arguments, options); }

    QString cacheFolder() const { return base.filePath("data/Tavero/Cache"); }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = base.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // Rows of a query on the cache's database, read by a connection of the test's own.
    QList<QVariant> column(const QString &select)
    {
        QList<QVariant> values;
        {
            // db and query live inside this block so that both are destroyed before removeDatabase
            // below, since Qt expects no object to still use a connection when it is removed; the
            // fixed name "check" is added afresh on every call.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(cacheFolder() + "/db.sqlite3");
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(select)) << select.toStdString();
            while (query.next())
                values << query.value(0);
        }
        QSqlDatabase::removeDatabase("check");
        return values;
    }

    QTemporaryDir base;
    EngineRunOptions options;
};

TEST_F(EngineRun, FewerThanSevenArgumentsPrintOnlyTheBanner)
{
    // Six arguments, one short of a job: the output must be the banner's three lines alone, and no
    // Tavero folder may appear in the data location.
    const EngineRunResult result = run({"", testPatternClip(1920, 1080, 25, 2), "0", "100", "1000", "1"});
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.out.startsWith(bannerLineFor(enginePath()))) << result.out.constData();
    EXPECT_EQ(result.out.count('\n'), 3);
    EXPECT_TRUE(outputAfterBanner(result.out).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(base.filePath("data/Tavero")));
}

TEST_F(EngineRun, CompleteRunWithoutStagesLeavesAFreshDatabase)
{
    const QString clip = testPatternClip(1920, 1080, 25, 2);
    // An eighth argument is ignored.
    for (const QStringList &arguments : {jobArguments(clip), jobArguments(clip) << "extra"}) {
        const EngineRunResult result = run(arguments);
        ASSERT_TRUE(result.exited());
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(outputAfterBanner(result.out), "Completed\n");
        EXPECT_EQ(column("SELECT version FROM version"), QList<QVariant>({1}));
        EXPECT_TRUE(column("SELECT hash FROM thumbnails").isEmpty());
        EXPECT_TRUE(QDir(cacheFolder() + "/preview").entryList({"*.png"}).isEmpty());
    }
}

TEST_F(EngineRun, FileInTheWayOfTheCacheFolderFailsTheRun)
{
    // A plain file where the engine wants its folder makes making the cache fail: exit status 255,
    // nothing after the banner, and an error that names Tavero/Cache.
    writeFile("data/Tavero", "not a folder");
    const EngineRunResult result = run(jobArguments(testPatternClip(1920, 1080, 25, 2), "1", "1"));
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(outputAfterBanner(result.out), "");
    EXPECT_TRUE(result.err.contains("Tavero/Cache")) << result.err.constData();
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same 64 KiB on every run, so a failure can be repeated.
    QRandomGenerator generator(1234);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QByteArray firstBytesOf(const QString &path, double share)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    // With share 0.5 a 1000-byte file yields its first 500 bytes; the size is truncated toward
    // zero.
    return file.read(qint64(file.size() * share));
}

// A clip with its index at the front, so that a cut-off copy still opens.
QString indexFirstClip()
{
    // +faststart puts the index ahead of the media data; four seconds at 25 fps give frames 0 to
    // 99, the range its cut-off case asks for.
    return makeMedia("index-first.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=4", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart",
                      "-shortest"});
}

enum class Resource { Missing, Empty, RandomBytes, CutOffIndexLast, CutOffIndexFirst, BrokenProject,
                      ProjectOfMissingClip, EmptyText, Clip };

struct BadInput
{
    const char *name;
    Resource resource;
    QStringList numbers;  // first frame, last frame, strip width
    bool opens;           // whether the engine can open the resource at all
    // The exit status expected when both switches are 1; with them at 0 every case must exit with
    // 0.
    int stripStatus = 0;  // with the switches on
};

class BadInputRun : public EngineRun
{
protected:
    QString resourceFor(Resource resource)
    {
        const QString clip = testPatternClip(1920, 1080, 25, 2);
        switch (resource) {
        case Resource::Missing: return base.filePath("missing.mp4");
        case Resource::Empty: return writeFile("empty.mp4", {});
        case Resource::RandomBytes: return writeFile("random.mp4", randomBytes(64 * 1024));
        case Resource::CutOffIndexLast: return writeFile("cut-index-last.mp4", firstBytesOf(clip, 0.5));
        case Resource::CutOffIndexFirst:
            return writeFile("cut-index-first.mp4", firstBytesOf(indexFirstClip(), 0.5));
        case Resource::BrokenProject:
            // Only the first 300 characters of the project text are written, so the XML is cut
            // off.
            return writeFile("broken.mlt", projectXml({clip, 50, {}, {}, {}, {}}).left(300).toUtf8());
        case Resource::ProjectOfMissingClip:
            // gone.mp4 is never written; the project's 50 frames are why its case asks for frames
            // 0 to 49.
            return writeProject(base.path(), "orphan.mlt", {base.filePath("gone.mp4"), 50, {}, {}, {}, {}});
        case Resource::EmptyText: return QString();
        case Resource::Clip: return clip;
        }
        return QString();
    }
};

TEST_F(BadInputRun, NeverCrashesOrHangsTheEngine)
{
    // Twenty-three digits, more than a signed 64-bit number holds; its negation serves as the last
    // frame.
    const QString huge = "99999999999999999999999";
    const BadInput cases[] = {
        {"missing file", Resource::Missing, {"0", "100", "1000"}, false},
        {"empty file", Resource::Empty, {"0", "100", "1000"}, false},
        {"random bytes", Resource::RandomBytes, {"0", "100", "1000"}, false},
        {"clip cut off before its index", Resource::CutOffIndexLast, {"0", "100", "1000"}, false},
        {"clip cut off after its index", Resource::CutOffIndexFirst, {"0", "99", "1000"}, true},
        {"broken project", Resource::BrokenProject, {"0", "100", "1000"}, false},
        {"project of a missing clip", Resource::ProjectOfMissingClip, {"0", "49", "1000"}, true},
        {"empty resource text", Resource::EmptyText, {"0", "100", "1000"}, false},
        {"frames beyond 64 bits", Resource::Clip, {huge, "-" + huge, "1000"}, true},
        {"frames beyond 32 bits", Resource::Clip, {"4294967296", "4294967346", "500"}, true},
        {"negative strip width", Resource::Clip, {"0", "50", "-1000"}, true},
        // Read as the largest int: a strip too large to make fails the run.
        {"strip width beyond 32 bits", Resource::Clip, {"0", "50", "99999999999"}, true, 255},
        {"zero strip width", Resource::Clip, {"0", "50", "0"}, true},
        {"last frame before the first", Resource::Clip, {"50", "0", "400"}, true},
        {"strip narrower than a thumbnail", Resource::Clip, {"0", "50", "79"}, true},
    };
    // Two minutes for each run; a run that takes longer is reported as timed out by the assertion
    // below.
    options.timeoutSeconds = 120;
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.name);
        const QString resource = resourceFor(c.resource);
        for (const QString switches : {"0", "1"}) {
            SCOPED_TRACE("switches " + switches.toStdString());
            // Emptied before each run so that no run finds what an earlier case or switch setting
            // stored.
            QDir(cacheFolder()).removeRecursively();
            const EngineRunResult result =
                run(QStringList{"", resource} << c.numbers << switches << switches);
            ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timedOut ? " (timed out)" : "");
            EXPECT_EQ(result.exitStatus, switches == "0" ? 0 : c.stripStatus);
            const QByteArray out = outputAfterBanner(result.out);
            // With the switches on the engine may print lines before Completed, so only the ending
            // is checked.
            EXPECT_TRUE(switches == "0" ? out == "Completed\n" : out.endsWith("Completed\n")) << out.constData();
            // An empty resource would be found on every line, so it is left out of the count of
            // lines that name it.
            if (!c.opens && !resource.isEmpty()) {
                // One line of the engine's own names the resource; what FFmpeg adds does not.
                const QList<QByteArray> naming = [&] {
                    QList<QByteArray> lines;
                    for (const QByteArray &line : result.err.split('\n'))
                        if (line.contains(resource.toLocal8Bit()))
                            lines << line;
                    return lines;
                }();
                EXPECT_EQ(naming.size(), 1) << result.err.constData();
            }
            if (c.opens) {
                EXPECT_FALSE(result.err.contains("cannot open")) << result.err.constData();
            }
        }
    }
}

} // namespace
