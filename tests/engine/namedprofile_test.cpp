#include "enginerun.h"
#include "mediafixtures.h"
#include "mltproject.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// A 1280 x 720 project at 30 frames per second, as the editor writes it,
// run under a named profile of another size and rate.
class NamedProfileRun : public EngineRunTest
{
protected:
    QString editorProject()
    {
        return writeProject(job.path(), "project.mlt",
                            {testPatternClip(1920, 1080, 25, 2), 60, profileElement(1280, 720, 30, 1), {}, {},
                             "<property name=\"tavero\">1</property>"
                             "<property name=\"tavero:hash\">clip-hash</property>"
                             "<property name=\"tavero:thumbailHash\">strip-hash</property>"});
    }
};

// The project's profile holds for the run: its rate times the keys, its size
// gives 80-pixel thumbnails, and the editor's keys name the files and rows.
TEST_F(NamedProfileRun, KeepsTheEditorsKeysAndTheProjectsProfile)
{
    // Five thumbnails 12 frames apart: 0.4 s at 30 frames per second.
    const EngineRunResult result = run({"atsc_1080p_25", editorProject(), "0", "60", "400", "1", "1"});

    expectCompleted(result);
    EXPECT_EQ(outputAfterBanner(result.out), "flash\nCompleted\n");
    EXPECT_EQ(previewFiles(), QStringList({"clip-hash audiolevels.png", "strip-hash 00:00:00.00 00:00:02.00.png"}));
    EXPECT_EQ(storedImages().keys(),
              QStringList({"clip-hash 00:00:00.00", "clip-hash 00:00:00.40", "clip-hash 00:00:00.80",
                           "clip-hash 00:00:01.20", "clip-hash 00:00:01.60", "clip-hash audiolevels"}));
    EXPECT_EQ(QImage(cacheFolder() + "/preview/strip-hash 00:00:00.00 00:00:02.00.png").size(), QSize(400, 45));
}

} // namespace
