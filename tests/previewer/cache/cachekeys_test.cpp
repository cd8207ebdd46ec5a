/*
 * Checks the cache keys built from a producer: thumbnailKey for one frame, stripKey for a range
 * and audioLevelsKey for a resource's audio levels. A key is either a hash property of the
 * producer followed by time text, or the SHA-1 hex of service, resource and time text. Each case
 * builds a bare MLT producer carrying only the listed properties, so the expected text can be
 * written out in full. Further cases cover producers without a profile or MLT object, and locale
 * changes.
 */
#include "cache/cachekeys.h"
#include "player/controller.h"
#include "mltstartup.h"

#include <QCryptographicHash>
#include <QList>
#include <QPair>
#include <clocale>
#include <gtest/gtest.h>
#include <mlt++/MltProducer.h>
#include <mlt++/MltProfile.h>

// Keys show as text when a case fails.
static void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Hex SHA-1 of the given bytes, the form each hashed key is expected to take.
QString sha1(const char *text)
{
    return QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha1).toHex();
}

using Properties = QList<QPair<const char *, const char *>>;

// A bare producer that carries exactly the given properties besides MLT's
// own bookkeeping; a null value leaves the property present but unset.
Mlt::Producer producerWith(Mlt::Profile *profile, const Properties &properties)
{
    // The wrapper takes its own reference to the new producer, so closing raw leaves the returned
    // Producer as its only owner.
    mlt_producer raw = mlt_producer_new(profile ? profile->get_profile() : nullptr);
    Mlt::Producer producer(raw);
    mlt_producer_close(raw);
    // Clears whatever resource MLT set on creation so only the listed properties reach the key.
    producer.set("resource", static_cast<const char *>(nullptr));
    for (const auto &property : properties)
        producer.set(property.first, property.second);
    return producer;
}

const Properties clipOnDisk{{"mlt_service", "avformat"}, {"resource", "/media/clip one.mp4"}};

Properties clipOnDiskWith(const Properties &more)
{
    return clipOnDisk + more;
}

class CacheKeysTest : public testing::Test
{
protected:
    // Profiles are found by name only once MLT has started.
    bool started = (startMlt(), true);
    // Declared after started, so startMlt has run before these profiles are looked up: members
    // initialize in declaration order.
    Mlt::Profile pal{"atsc_1080p_25"};
    Mlt::Profile ntsc{"atsc_1080p_2997"};
};

// --- frame key ------------------------------------------------------------

struct FrameKeyCase
{
    const char *name;
    Properties properties;
    bool ntscRate;
    int position;
    QString key;
};

std::ostream &operator<<(std::ostream &os, const FrameKeyCase &c) { return os << c.name; }

class CacheKeysFrame : public CacheKeysTest, public testing::WithParamInterface<FrameKeyCase> {};

TEST_P(CacheKeysFrame, NamesTheThumbnailOfOneFrame)
{
    const FrameKeyCase &c = GetParam();
    Mlt::Producer producer = producerWith(c.ntscRate ? &ntsc : &pal, c.properties);
    // Time text is hh:mm:ss and hundredths of a second, not frames: 30 frames at 25 fps is 1.2 s,
    // giving 00:00:01.20, and 1 frame at 29.97 fps is about 0.033 s, giving .03.
    EXPECT_EQ(thumbnailKey(producer, c.position), c.key);
}

// A plain key keeps tavero:hash as it is, blanks included; an empty one falls back to hashing, and
// tavero:thumbailHash is not read for frames. The placeholder cases pin down that substituted text
// stays open to later substitution: a resource holding %1 gets the time text there while %3 stays,
// and a hash holding %1 gets the time while %2 stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheKeysFrame,
    testing::Values(
        FrameKeyCase{"plain", {{"tavero:hash", "clip-7"}}, false, 30, "clip-7 00:00:01.20"},
        FrameKeyCase{"plainKeepsBlanks", {{"tavero:hash", "my clip"}}, false, 0, "my clip 00:00:00.00"},
        FrameKeyCase{"hashed", clipOnDisk, false, 30, sha1("avformat /media/clip one.mp4 00:00:01.20")},
        FrameKeyCase{"hashedAtNtscRate", clipOnDisk, true, 1, sha1("avformat /media/clip one.mp4 00:00:00.03")},
        FrameKeyCase{"hoursAndMinutes", clipOnDisk, false, 25 * 3661 + 5,
                     sha1("avformat /media/clip one.mp4 01:01:01.20")},
        FrameKeyCase{"emptyHashIsHashed", clipOnDiskWith({{"tavero:hash", ""}}), false, 30,
                     sha1("avformat /media/clip one.mp4 00:00:01.20")},
        FrameKeyCase{"stripHashIsNotAFrameHash", clipOnDiskWith({{"tavero:thumbailHash", "s"}}), false, 30,
                     sha1("avformat /media/clip one.mp4 00:00:01.20")},
        FrameKeyCase{"resourceHoldingAPlaceholder",
                     {{"mlt_service", "avformat"}, {"resource", "/media/%1.mp4"}}, false, 30,
                     sha1("avformat /media/00:00:01.20.mp4 %3")},
        FrameKeyCase{"hashHoldingAPlaceholder", {{"tavero:hash", "h%1"}}, false, 30, "h00:00:01.20 %2"},
        FrameKeyCase{"absentServiceAndResource", {}, false, 30, sha1("  00:00:01.20")}));

// --- strip key ------------------------------------------------------------

struct StripKeyCase
{
    const char *name;
    Properties properties;
    int first;
    int last;
    QString key;
};

std::ostream &operator<<(std::ostream &os, const StripKeyCase &c) { return os << c.name; }

class CacheKeysStrip : public CacheKeysTest, public testing::WithParamInterface<StripKeyCase> {};

TEST_P(CacheKeysStrip, NamesTheStripOfARange)
{
    const StripKeyCase &c = GetParam();
    Mlt::Producer producer = producerWith(&pal, c.properties);
    // The two times are joined by a blank: 1200 frames at 25 fps end at 00:00:48.00.
    EXPECT_EQ(stripKey(producer, c.first, c.last), c.key);
}

// Strips read tavero:thumbailHash instead of tavero:hash; an empty one is hashed, as for frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheKeysStrip,
    testing::Values(
        StripKeyCase{"plain", {{"tavero:thumbailHash", "strip 1"}}, 0, 1200,
                     "strip 1 00:00:00.00 00:00:48.00"},
        StripKeyCase{"hashed", clipOnDisk, 0, 1200,
                     sha1("avformat /media/clip one.mp4 00:00:00.00 00:00:48.00")},
        StripKeyCase{"frameHashIsNotAStripHash", clipOnDiskWith({{"tavero:hash", "h"}}), 30, 55,
                     sha1("avformat /media/clip one.mp4 00:00:01.20 00:00:02.20")},
        StripKeyCase{"emptyStripHashIsHashed", clipOnDiskWith({{"tavero:thumbailHash", ""}}), 0, 25,
                     sha1("avformat /media/clip one.mp4 00:00:00.00 00:00:01.00")},
        StripKeyCase{"absentServiceAndResource", {}, 0, 25, sha1("  00:00:00.00 00:00:01.00")}));

// --- audio key ------------------------------------------------------------

struct AudioKeyCase
{
    const char *name;
    Properties properties;
    QString key;
};

std::ostream &operator<<(std::ostream &os, const AudioKeyCase &c) { return os << c.name; }

class CacheKeysAudio : public CacheKeysTest, public testing::WithParamInterface<AudioKeyCase> {};

TEST_P(CacheKeysAudio, NamesTheAudioLevelsOfAResource)
{
    const AudioKeyCase &c = GetParam();
    Mlt::Producer producer = producerWith(&pal, c.properties);
    EXPECT_EQ(audioLevelsKey(producer), c.key);
}

// Unlike frame and strip keys, an empty tavero:hash is still used, leaving a leading blank, and
// the hashed form leaves the service out. The audio index is appended outside any hash only when
// audio_index and tavero:defaultAudioIndex are both set and differ as numbers, and then as stored:
// "03" against "1" appends 03, "01" appends nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheKeysAudio,
    testing::Values(
        AudioKeyCase{"plain", clipOnDiskWith({{"tavero:hash", "clip-7"}}), "clip-7 audiolevels"},
        AudioKeyCase{"emptyHashIsStillPlain", clipOnDiskWith({{"tavero:hash", ""}}), " audiolevels"},
        AudioKeyCase{"hashedFromTheResourceAlone", clipOnDisk, sha1("/media/clip one.mp4 audiolevels")},
        AudioKeyCase{"otherAudioIndex",
                     clipOnDiskWith({{"tavero:hash", "clip-7"}, {"audio_index", "2"},
                                     {"tavero:defaultAudioIndex", "1"}}),
                     "clip-7 audiolevels 2"},
        AudioKeyCase{"otherAudioIndexAfterAHash",
                     clipOnDiskWith({{"audio_index", "2"}, {"tavero:defaultAudioIndex", "1"}}),
                     sha1("/media/clip one.mp4 audiolevels") + " 2"},
        AudioKeyCase{"indexTextAsStored",
                     clipOnDiskWith({{"tavero:hash", "c"}, {"audio_index", "03"},
                                     {"tavero:defaultAudioIndex", "1"}}),
                     "c audiolevels 03"},
        AudioKeyCase{"sameIndexAsNumbers",
                     clipOnDiskWith({{"tavero:hash", "c"}, {"audio_index", "01"},
                                     {"tavero:defaultAudioIndex", "1"}}),
                     "c audiolevels"},
        AudioKeyCase{"noDefaultIndex", clipOnDiskWith({{"tavero:hash", "c"}, {"audio_index", "2"}}),
                     "c audiolevels"},
        AudioKeyCase{"noIndex", clipOnDiskWith({{"tavero:hash", "c"}, {"tavero:defaultAudioIndex", "1"}}),
                     "c audiolevels"},
        AudioKeyCase{"absentResource", {}, sha1(" audiolevels")}));

// --- producers without a profile or without an MLT object -----------------

TEST_F(CacheKeysTest, ProducerWithoutProfileHasNoTimeText)
{
    Mlt::Producer producer = producerWith(nullptr, clipOnDisk);
    // Without a profile there is no frame rate to turn 30 into time, so the time text is empty and
    // the hashed text ends with the blank before it.
    EXPECT_EQ(frameTimeText(producer, 30), QString());
    EXPECT_EQ(thumbnailKey(producer, 30), sha1("avformat /media/clip one.mp4 "));
}

TEST_F(CacheKeysTest, ProducerThatIsNotValidGivesOneKeyOfEachKind)
{
    Mlt::Producer notValid;
    ASSERT_FALSE(notValid.is_valid());
    for (int position : {0, 1, 1000}) {
        // An invalid producer yields empty service, resource and times whatever the position, so
        // only the blanks are hashed: two for a frame, three for a strip.
        EXPECT_EQ(thumbnailKey(notValid, position), sha1("  "));
        EXPECT_EQ(stripKey(notValid, position, position + 100), sha1("   "));
    }
    EXPECT_EQ(audioLevelsKey(notValid), sha1(" audiolevels"));
}

// --- keys across the player's start and process locales ------------------

class CacheKeysLocale : public testing::TestWithParam<const char *> {};

// The player switches the process to "C"; keys made under the user's
// locale before that must still find what was stored under them.
TEST_P(CacheKeysLocale, KeysAreTheSameBeforeAndAfterThePlayerExists)
{
    // Set before startMlt so the process takes this locale; the check below skips when setlocale
    // reports a different one.
    qputenv("LC_ALL", GetParam());
    startMlt();
    if (qstrcmp(std::setlocale(LC_ALL, nullptr), GetParam()) != 0)
        GTEST_SKIP() << "locale " << GetParam() << " is not installed (scripts/setup.sh makes it)";

    Mlt::Profile profile("atsc_1080p_25");
    Mlt::Producer plain = producerWith(&profile, {{"tavero:hash", "c"}, {"tavero:thumbailHash", "s"}});
    Mlt::Producer hashed = producerWith(&profile, clipOnDisk);
    const auto keys = [&] {
        return QStringList{thumbnailKey(plain, 30), stripKey(plain, 30, 1830),
                           thumbnailKey(hashed, 30), stripKey(hashed, 30, 1830)};
    };
    // The time text keeps a dot before the hundredths under de_DE too, whose own decimal separator
    // is a comma; 1830 frames at 25 fps give 00:01:13.20.
    const QStringList expected{"c 00:00:01.20", "s 00:00:01.20 00:01:13.20",
                               sha1("avformat /media/clip one.mp4 00:00:01.20"),
                               sha1("avformat /media/clip one.mp4 00:00:01.20 00:01:13.20")};

    EXPECT_EQ(keys(), expected);
    Mlt::Controller::singleton();
    EXPECT_EQ(keys(), expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, CacheKeysLocale, testing::Values("C.UTF-8", "de_DE.UTF-8"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Test names allow only letters, digits and underscores, so
                             // de_DE.UTF-8 becomes de_DE_UTF_8.
                             return QByteArray(info.param).replace('.', '_').replace('-', '_').toStdString();
                         });

} // namespace
