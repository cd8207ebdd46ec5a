// Engine runs on a cache file still in the rollback journal, made by an
// earlier build or another SQLite client, while another connection reads it.

#include "enginerun.h"
#include "mediafixtures.h"
#include "sqliteinspector.h"

#include <gtest/gtest.h>

namespace {

class BusyCache : public EngineRunTest
{
protected:
    QString file() const { return cacheFolder() + "/db.sqlite3"; }

    // Neither the strip nor the audio image: the run stores nothing.
    EngineRunResult runStoringNothing() { return run({"", clip, "0", "40", "400", "0", "0"}); }

    QString clip = testPatternClip(640, 360, 25, 2);
};

TEST_F(BusyCache, RunThatStoresNothingCompletesBesideAReaderAndALaterRunSwitchesTheJournal)
{
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_TRUE(QDir().mkpath(cacheFolder()));
    SqliteInspector(file()).run(schemaAtVersion(1));
    ASSERT_EQ(SqliteInspector(file()).journalMode(), "delete");
    SqliteInspector reader(file());
    reader.holdReadLock();

    const EngineRunResult beside = runStoringNothing();
    reader.release();

    ASSERT_TRUE(beside.exited());
    EXPECT_EQ(beside.exitStatus, 0);
    EXPECT_EQ(outputAfterBanner(beside.out), "Completed\n");
    EXPECT_FALSE(beside.err.contains("tavero-preview:")) << beside.err.constData();
    EXPECT_EQ(SqliteInspector(file()).journalMode(), "delete");

    const EngineRunResult later = runStoringNothing();
    ASSERT_TRUE(later.exited());
    EXPECT_EQ(later.exitStatus, 0);
    EXPECT_EQ(SqliteInspector(file()).journalMode(), "wal");
}

} // namespace
