/*
 * Tests how the player's setIn and setOut trim the current clip and carry along the filters
 * attached to it. The fixture opens a 100-frame clip and switches to the "null" consumer with
 * scrub_audio 1 and refresh 0, so a trim that moved any filter shows up as scrub_audio 0 and
 * refresh 1. Test filters go through attach, which keeps them alive in the fixture and tags them
 * through "tavero:filter". Each test calls setIn or setOut, then checks the filter's points, the
 * "tavero:animIn"/"tavero:animOut" lengths and the keyframes that keysOf reads back. Filters the
 * loader attached must stay at in 0, out 0.
 */
#include "player_fixtures.h"
#include "player_probe.h"

#include <gtest/gtest.h>
#include <memory>
#include <mlt++/MltFilter.h>

namespace {

// One keyframe as read back from an MLT animation; equality compares the double exactly, so
// expected values must be exactly representable ones such as 1, 0 and -60.
struct Key
{
    int frame;
    double value;
    mlt_keyframe_type type;
    bool operator==(const Key &other) const
    {
        return frame == other.frame && value == other.value && type == other.type;
    }
};

// Lets gtest print a mismatching key as value@frame with the keyframe type as its integer.
std::ostream &operator<<(std::ostream &os, const Key &key)
{
    return os << key.value << '@' << key.frame << " type " << int(key.type);
}

using Keys = std::vector<Key>;

// Lists every key of the property's animation in order; the value is looked up with
// anim_get_double at the key's own frame, so it reflects what the filter would actually produce
// there.
Keys keysOf(Mlt::Filter &filter, const char *property)
{
    Keys keys;
    mlt_animation animation = filter.get_animation(property);
    // A property that holds a plain value, or none at all, has no animation and yields an empty
    // list.
    if (!animation)
        return keys;
    for (int index = 0; index < mlt_animation_key_count(animation); ++index) {
        mlt_animation_item_s item{};
        mlt_animation_key_get(animation, &item, index);
        keys.push_back({item.frame, filter.anim_get_double(property, item.frame), item.keyframe_type});
    }
    return keys;
}

// A player on a clip of 100 frames (in point 0, out point 99), opened
// through the loader, whose filters come with it; and core's "null"
// consumer, whose refresh properties show whether a trim touched it.
class PlayerTrim : public testing::Test
{
protected:
    // The ASSERTs pin the clip to in 0 and out 99 with at least one loader filter, which every
    // expected point below is computed from; the consumer is set up only after opening so that
    // opening cannot flip its two markers.
    void SetUp() override
    {
        player.open(shortClip(), QString());
        ASSERT_TRUE(player.currentProducer() && player.currentProducer()->is_valid());
        ASSERT_EQ(media().get_in(), 0);
        ASSERT_EQ(media().get_out(), 99);
        ASSERT_GT(media().filter_count(), 0);
        consumer = &player.useConsumer("null");
        consumer->set("scrub_audio", 1);
        consumer->set("refresh", 0);
    }

    Mlt::Producer &media() { return *player.currentProducer(); }

    // Builds the filter on the project profile and gives it its points before attaching, so the
    // player sees it already placed; a null tag leaves it untagged.
    Mlt::Filter &attach(const char *service, int in, int out, const char *tag)
    {
        // The vector owns each filter through unique_ptr, so the returned reference stays valid
        // for the whole test even as the vector grows.
        filters.push_back(std::make_unique<Mlt::Filter>(player.projectProfile(), service));
        Mlt::Filter &filter = *filters.back();
        EXPECT_TRUE(filter.is_valid()) << service;
        filter.set_in_and_out(in, out);
        if (tag)
            filter.set("tavero:filter", tag);
        media().attach(filter);
        return filter;
    }

    bool consumerRefreshed() const
    {
        return consumer->get_int("scrub_audio") == 0 && consumer->get_int("refresh") == 1;
    }

    bool consumerUntouched() const
    {
        return consumer->get_int("scrub_audio") == 1 && consumer->get_int("refresh") == 0;
    }

    // media().filter(index) hands back a fresh wrapper, so identity is decided by the underlying
    // mlt_filter pointer, not by the wrapper.
    bool attachedHere(Mlt::Filter &filter)
    {
        for (const auto &own : filters)
            if (own->get_filter() == filter.get_filter())
                return true;
        return false;
    }

    // The filters that MLT's loader attached stay where they were.
    void expectLoaderFiltersInPlace()
    {
        for (int index = 0; index < media().filter_count(); ++index) {
            std::unique_ptr<Mlt::Filter> filter(media().filter(index));
            // Filters without _loader are skipped, and so are test filters that set _loader
            // themselves, since those are expected to move.
            if (filter->get_int("_loader") == 0 || attachedHere(*filter))
                continue;
            EXPECT_EQ(filter->get_in(), 0) << filter->get("mlt_service");
            EXPECT_EQ(filter->get_out(), 0) << filter->get("mlt_service");
        }
    }

    PlayerProbe player;
    Mlt::Consumer *consumer = nullptr;
    std::vector<std::unique_ptr<Mlt::Filter>> filters;
};

// ---- fade-out animations ----

struct FadeOutCase
{
    const char *name;
    const char *service;
    const char *tag;
    int alpha;               // absent when negative
    const char *property;    // the animated property
    double from;
    mlt_keyframe_type fromType;
    double to;
    const char *untouched;   // a property that keeps its plain value,
    const char *plainValue;  // this one
};

std::ostream &operator<<(std::ostream &os, const FadeOutCase &c) { return os << c.name; }

class PlayerFadeOut : public PlayerTrim, public testing::WithParamInterface<FadeOutCase> {};

// The fade spans 90..99, 10 frames; extending the out point to 149 keeps its in at 90 and
// stretches its out to 149, while the animation keeps its 10-frame length and shifts so that its
// last key lands on the new out point: 149 - 90 = 59, first key 50.
TEST_P(PlayerFadeOut, KeepsItsLengthAndEndsOnTheNewOutPoint)
{
    const FadeOutCase &c = GetParam();
    Mlt::Filter &fade = attach(c.service, 90, 99, c.tag);
    fade.set(c.untouched, "0.5");
    if (c.alpha >= 0)
        fade.set("alpha", c.alpha);

    player.setOut(149);

    EXPECT_EQ(fade.get_int("tavero:animOut"), 10);
    EXPECT_EQ(fade.get_in(), 90);
    EXPECT_EQ(fade.get_out(), 149);
    // The first key keeps the case's start value and type; the last key is always linear.
    EXPECT_EQ(keysOf(fade, c.property), (Keys{{50, c.from, c.fromType}, {59, c.to, mlt_keyframe_linear}}));
    // The property set to "0.5" before the trim is either left at that value or, when it is alpha,
    // at the alpha set afterwards.
    EXPECT_STREQ(fade.get(c.untouched), c.plainValue);
    EXPECT_TRUE(consumerRefreshed());
    EXPECT_EQ(media().get_out(), 149);
    EXPECT_EQ(media().get_in(), 0);

    // Shrinking to 119 moves the keys again by the stored length: 119 - 90 = 29, first key 20.
    player.setOut(119);

    EXPECT_EQ(fade.get_int("tavero:animOut"), 10);
    EXPECT_EQ(fade.get_out(), 119);
    EXPECT_EQ(keysOf(fade, c.property), (Keys{{20, c.from, c.fromType}, {29, c.to, mlt_keyframe_linear}}));
    expectLoaderFiltersInPlace();
}

// Which property carries the fade depends on tag and alpha: a brightness fade with alpha 1
// animates level; alpha 0 or no alpha animates alpha; the Movit tag animates opacity with a smooth
// first key; a volume fade animates level from 0 to -60 while gain keeps its plain value.
INSTANTIATE_TEST_SUITE_P(
    Tags, PlayerFadeOut,
    testing::Values(
        FadeOutCase{"BrightnessOfLevel", "brightness", "fadeOutBrightness", 1, "level", 1, mlt_keyframe_linear, 0,
                    "alpha", "1"},
        FadeOutCase{"BrightnessOfAlpha", "brightness", "fadeOutBrightness", 0, "alpha", 1, mlt_keyframe_linear, 0,
                    "level", "0.5"},
        FadeOutCase{"BrightnessWithoutAlpha", "brightness", "fadeOutBrightness", -1, "alpha", 1,
                    mlt_keyframe_linear, 0, "level", "0.5"},
        FadeOutCase{"Movit", "brightness", "fadeOutMovit", -1, "opacity", 1, mlt_keyframe_smooth, 0, "level",
                    "0.5"},
        FadeOutCase{"Volume", "volume", "fadeOutVolume", -1, "level", 0, mlt_keyframe_linear, -60, "gain",
                    "0.5"}),
    [](const testing::TestParamInfo<FadeOutCase> &info) { return std::string(info.param.name); });

// An unrecognised fade-out tag still follows the out point and gets its length recorded, but its
// own keyframe string is left exactly as written.
TEST_F(PlayerTrim, OtherFadeOutsMoveButKeepTheirAnimation)
{
    Mlt::Filter &fade = attach("brightness", 90, 99, "fadeOutCustom");
    fade.set("level", "0=1;9=0");

    player.setOut(149);

    EXPECT_EQ(fade.get_out(), 149);
    EXPECT_EQ(fade.get_int("tavero:animOut"), 10);
    EXPECT_STREQ(fade.get("level"), "0=1;9=0");
    EXPECT_TRUE(consumerRefreshed());
}

// Trimmed to 92, only 3 frames of the 10-frame fade remain, yet the final key still sits on the
// filter's last frame: 92 - 90 = 2, value 0.
TEST_F(PlayerTrim, AFadeOutTrimmedShorterThanItselfStillEndsOnTheLastFrame)
{
    Mlt::Filter &fade = attach("brightness", 90, 99, "fadeOutBrightness");
    fade.set("alpha", 1);

    player.setOut(92);

    EXPECT_EQ(fade.get_out(), 92);
    const Keys keys = keysOf(fade, "level");
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), (Key{2, 0, mlt_keyframe_linear}));
}

// ---- fade-in ----

TEST_F(PlayerTrim, AFadeInStartsOnTheNewInPointWithItsAnimation)
{
    // The fade-in covers 0..24 with keys from 0 to 1, so its recorded length is 25 frames.
    Mlt::Filter &fade = attach("brightness", 0, 24, "fadeInBrightness");
    fade.anim_set("level", 0, 0);
    fade.anim_set("level", 1, 24);
    const QByteArray animation = fade.get("level");

    // Moving the in point to 10 moves only the filter's in; its out and its keyframe string stay
    // as they were.
    player.setIn(10);

    EXPECT_EQ(fade.get_int("tavero:animIn"), 25);
    EXPECT_EQ(fade.get_in(), 10);
    EXPECT_EQ(fade.get_out(), 24);
    EXPECT_EQ(QByteArray(fade.get("level")), animation);
    EXPECT_TRUE(consumerRefreshed());
    EXPECT_EQ(media().get_in(), 10);
    EXPECT_EQ(media().get_out(), 99);

    // Moving the in point back to 5 follows as well and keeps the length recorded on the first
    // trim.
    player.setIn(5);

    EXPECT_EQ(fade.get_int("tavero:animIn"), 25);
    EXPECT_EQ(fade.get_in(), 5);
    EXPECT_EQ(fade.get_out(), 24);
    expectLoaderFiltersInPlace();
}

// ---- which filters follow ----

struct FollowCase
{
    const char *name;
    const char *tag;
    bool loader;
    int in, out;
    bool followsIn;    // setIn(30) moves it
    bool followsOut;   // setOut(70) moves it
};

std::ostream &operator<<(std::ostream &os, const FollowCase &c) { return os << c.name; }

class PlayerTrimFollowers : public PlayerTrim, public testing::WithParamInterface<FollowCase>
{
protected:
    Mlt::Filter &attachCase()
    {
        const FollowCase &c = GetParam();
        Mlt::Filter &filter = attach("brightness", c.in, c.out, c.tag);
        if (c.loader)
            filter.set("_loader", 1);
        return filter;
    }

    // True only when the case has a tag that starts with the prefix; the match is case-sensitive,
    // and a null tag never matches.
    static bool tagged(const char *prefix)
    {
        return GetParam().tag && QByteArray(GetParam().tag).startsWith(prefix);
    }
};

TEST_P(PlayerTrimFollowers, SetIn)
{
    const FollowCase &c = GetParam();
    Mlt::Filter &filter = attachCase();

    player.setIn(30);

    // setIn(30) is compared with the clip's in point 0 and setOut(70) with its out point 99; a
    // filter that does not follow keeps its points and leaves the consumer markers alone.
    EXPECT_EQ(filter.get_in(), c.followsIn ? 30 : c.in);
    EXPECT_EQ(filter.get_out(), c.out);
    EXPECT_EQ(c.followsIn ? consumerRefreshed() : consumerUntouched(), true);
    // Only fade-in tagged filters get an animIn length from setIn, and setIn never records
    // animOut.
    EXPECT_EQ(filter.property_exists("tavero:animIn"), tagged("fadeIn"));
    EXPECT_FALSE(filter.property_exists("tavero:animOut"));
    EXPECT_EQ(media().get_in(), 30);
    EXPECT_EQ(media().get_out(), 99);
    expectLoaderFiltersInPlace();
}

TEST_P(PlayerTrimFollowers, SetOut)
{
    const FollowCase &c = GetParam();
    Mlt::Filter &filter = attachCase();

    player.setOut(70);

    EXPECT_EQ(filter.get_in(), c.in);
    EXPECT_EQ(filter.get_out(), c.followsOut ? 70 : c.out);
    EXPECT_EQ(c.followsOut ? consumerRefreshed() : consumerUntouched(), true);
    EXPECT_EQ(filter.property_exists("tavero:animOut"), tagged("fadeOut"));
    EXPECT_FALSE(filter.property_exists("tavero:animIn"));
    EXPECT_EQ(media().get_in(), 0);
    EXPECT_EQ(media().get_out(), 70);
    expectLoaderFiltersInPlace();
}

// Untagged filters follow a point only when they sat on the clip's old point, and loader filters
// without a tag never follow. A fadeIn tag follows the in point wherever the filter starts, and a
// fadeOut tag follows the out point wherever it ends. "fadein" in lower case and other tags follow
// only by position, and at 50..60 that means not at all.
INSTANTIATE_TEST_SUITE_P(
    Filters, PlayerTrimFollowers,
    testing::Values(FollowCase{"UntaggedOverWholeClip", nullptr, false, 0, 99, true, true},
                    FollowCase{"UntaggedFromStartOnly", nullptr, false, 0, 0, true, false},
                    FollowCase{"UntaggedInside", nullptr, false, 5, 60, false, false},
                    FollowCase{"UntaggedToEnd", nullptr, false, 5, 99, false, true},
                    FollowCase{"LoadersOverWholeClip", nullptr, true, 0, 99, false, false},
                    FollowCase{"TaggedLoaders", "fadeInBrightness", true, 0, 99, true, false},
                    FollowCase{"FadeOutAtStart", "fadeOutBrightness", false, 0, 99, true, true},
                    FollowCase{"FadeInToEnd", "fadeInBrightness", false, 10, 99, true, true},
                    FollowCase{"FadeInInside", "fadeInBrightness", false, 50, 60, true, false},
                    FollowCase{"FadeOutInside", "fadeOutVolume", false, 50, 60, false, true},
                    FollowCase{"LowerCaseTag", "fadein", false, 50, 60, false, false},
                    FollowCase{"OtherTag", "blur", false, 50, 60, false, false}),
    [](const testing::TestParamInfo<FollowCase> &info) { return std::string(info.param.name); });

// Filters are compared with the producer's points before the call.
TEST_F(PlayerTrim, FollowersAreThoseOnThePreviousPoint)
{
    // The filter starts at 20 while the clip starts at 0, so the first setIn(20) does not count it
    // as a follower even though the points end up equal; the second call finds it on the clip's
    // old in point 20 and moves it to 40.
    Mlt::Filter &filter = attach("brightness", 20, 99, nullptr);

    player.setIn(20);
    EXPECT_EQ(filter.get_in(), 20);
    EXPECT_TRUE(consumerUntouched());

    player.setIn(40);
    EXPECT_EQ(filter.get_in(), 40);
    EXPECT_TRUE(consumerRefreshed());
}

TEST_F(PlayerTrim, WithoutValidMediaNothingChanges)
{
    Mlt::Filter &filter = attach("brightness", 0, 99, "fadeOutBrightness");
    // A second wrapper on the same producer lets the clip's points be checked after the player's
    // slot no longer holds it.
    Mlt::Producer clip(media());

    // With an invalid producer in the slot, and again after close, setIn and setOut must leave the
    // filter, the clip and the consumer markers unchanged.
    PlayerProbe::producerSlotOf(player).reset(new Mlt::Producer());
    player.setIn(30);
    player.setOut(70);
    player.close();
    player.setIn(30);
    player.setOut(70);

    EXPECT_EQ(filter.get_in(), 0);
    EXPECT_EQ(filter.get_out(), 99);
    EXPECT_EQ(clip.get_in(), 0);
    EXPECT_EQ(clip.get_out(), 99);
    EXPECT_TRUE(consumerUntouched());
}

} // namespace
