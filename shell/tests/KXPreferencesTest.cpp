/*
 * Pins down the preference store: what it answers when the user has set nothing, which answers
 * depend on the machine, and how setters turn their arguments into stored values. The fixture puts
 * an empty dictionary in place of the user's own domain, so a getter falls back on the registered
 * defaults until the test stores something. Registration happens once per process, so the tests of
 * registration run in child processes and report through the exit code. The functions beginning
 * with KXPrefs are plain entry points over the same settings, and the tests compare their numbers
 * with what the class holds.
 */
#include "shell/KXPreferences.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using ShellTest::S;

// The user's own domain starts empty in each test.
class KXPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
        LMRef<LMDictionary> empty = LMDictionary::dictionary();
        // Replacing the whole domain also removes keys that an earlier test stored, whatever their
        // names; the registered defaults are a separate layer and stay.
        defaults.setPersistentDomain(empty.get(), defaults.applicationDomain());
    }
    ShellTest::NeighbourDouble neighbours;
};

TEST_F(KXPreferencesTest, FreshDomainAnswersTheRegisteredDefaults)
{
    // The count is fixed on purpose: a default added to or taken from the registered set must
    // change this number too.
    EXPECT_EQ(KXPreferences::registeredDefaults()->count(), 51u);
    EXPECT_TRUE(KXPreferences::shouldWarnSF());
    EXPECT_TRUE(KXPreferences::shouldDoAutoDvPillarLetterboxing());
    EXPECT_FALSE(KXPreferences::shouldEnableTimelineSnapping());
    EXPECT_FALSE(KXPreferences::shouldShowAdvancedOptions());
    EXPECT_TRUE(KXPreferences::shouldExtractAudioInPasteOver());
    EXPECT_FALSE(KXPreferences::shouldImportToTimeline());
    EXPECT_TRUE(KXPreferences::shouldConfirmDeleteInvalidTransitions());
    EXPECT_FALSE(KXPreferences::shouldEnableAutoSave());
    EXPECT_TRUE(KXPreferences::shouldResizeWindowToMatchProjectFormat());
    EXPECT_TRUE(KXPreferences::shouldAutoUpgradeCheck());
    EXPECT_EQ(KXPreferences::masterVolumeLevel(), 256);
    EXPECT_EQ(KXPreferences::defaultVideoAspectRatio(), 1);
    EXPECT_EQ(KXPreferences::exportToTapeHDVPrerollDuration(), 6);
    EXPECT_EQ(KXPreferences::exportToTapePostrollDuration(), 1);
    EXPECT_EQ(KXPreferences::defaultShareWindowTab()->utf8(), "Mail");
    // Values such as 1.158 have no exact binary form, so the float comparisons allow the usual few
    // units in the last place.
    EXPECT_FLOAT_EQ(KXPreferences::defaultStillDuration(), 5.0f);
    EXPECT_FLOAT_EQ(KXPreferences::panZoomStartZoom(), 1.158f);
    EXPECT_FLOAT_EQ(KXPreferences::panZoomEndZoom(), 1.514f);
    EXPECT_FLOAT_EQ(KXPreferences::panZoomOffsetStartY(), -6.0f);
    EXPECT_FLOAT_EQ(KXPreferences::panZoomOffsetEndY(), -1.1f);
    EXPECT_EQ(KXPreferences::autoreelTransition()->utf8(), "Prism Dissolve");
    // A project path has no default, so the answer is a null reference, not an empty string.
    EXPECT_FALSE(KXPreferences::projectFilePath());
    EXPECT_TRUE(KXPreferences::boolForKey("TweencodeNormalQualityIsQuarterFrame"));
    EXPECT_EQ(KXPreferences::defaultVideoFormat(), 1); // "DV-NTSC" in English
    EXPECT_DOUBLE_EQ(KXPreferences::defaultVideoFrameRate(), 29.97);
    // The folder is stored with a tilde and expanded when read: defaultDirectory gives the full
    // path, stringForKey the stored text.
    EXPECT_EQ(KXPreferences::defaultDirectory()->utf8(), (ShellTest::home() / "Videos").string());
    EXPECT_EQ(KXPreferences::stringForKey("DefaultDirectory")->utf8(), "~/Videos");
    EXPECT_FALSE(KXPreferences::shouldEnableSyntheticAudio());
    EXPECT_EQ(KXPrefsShouldEnableSyntheticAudio(), 0);
}

TEST(KXPreferencesRegistration, MachineDependentDefaults)
{
    // A fresh process each time, even when every test runs in one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Registration happens once per process: each machine in a process of
    // its own.
    struct Machine {
        // The four flags on this line describe the machine and the other fields are the expected
        // answers. In the rows below, playback quality is 0 without mid speed, 1 with mid speed
        // alone and 2 when field blending is there as well. The third row has blending without mid
        // speed and still expects 0. Centring the play head and HDV quality 2 go with the two fast
        // flags.
        bool kxFast, midSpeed, rkFast, blending;
        bool centerPlayHead;
        int playbackQuality, hdvQuality;
    } machines[] = {
        {true, true, true, true, true, 2, 2},
        {false, true, false, false, false, 1, 0},
        {false, false, false, true, false, 0, 0},
        {true, false, true, false, true, 0, 2},
    };
    for (const Machine& m : machines) {
        SCOPED_TRACE(m.playbackQuality);
        // The statement runs in a child, where a failed expectation would not reach this test's
        // result, so the checks are joined into one bool and handed over as exit code 0 or 1. The
        // double must be set up before the first preference call, since that call registers the
        // defaults from the machine's answers. Leaving through _Exit skips destructors and exit
        // handlers.
        EXPECT_EXIT(
            {
                ShellTest::NeighbourDouble neighbours;
                neighbours.fastMachine = m.kxFast;
                neighbours.midSpeedMachine = m.midSpeed;
                neighbours.rkFastMachine = m.rkFast;
                neighbours.fieldBlending = m.blending;
                bool ok = KXPreferences::shouldCenterPlayHeadDuringPlayback() == m.centerPlayHead &&
                          KXPreferences::playbackQuality() == m.playbackQuality &&
                          KXPreferences::hdvPlaybackQuality() == m.hdvQuality &&
                          KXPreferences::shouldUseFieldBlending() == (m.playbackQuality == 2) &&
                          KXPreferences::shouldUseHighQualityPlayback() == (m.playbackQuality != 0);
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(KXPreferencesRegistration, MoviesFolderAndFirstLaunch)
{
    // A fresh process each time, even when every test runs in one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The videos folder and the file naming it must exist before the first preference call,
    // because the default folder is worked out at registration. "$HOME/Films" in that file has to
    // come out as "~/Films". The chroma value is asked for in the application's domain directly,
    // so a registered default could not answer in its place; the null check stands first to
    // protect the casts after it.
    EXPECT_EXIT(
        {
            ShellTest::NeighbourDouble neighbours;
            fs::path films = ShellTest::home() / "Films";
            fs::create_directories(films);
            ShellTest::WriteFileText(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                                 "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
            LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
            bool ok = KXPreferences::stringForKey("DefaultDirectory")->utf8() == "~/Films";
            // Class initialization stores this one in the user's own domain.
            LMRef<LMObject> chroma =
                defaults.objectForKeyInDomain("TweencodeProgressiveChromaSubsampling", defaults.applicationDomain());
            ok = ok && chroma && LMCast<LMNumber>(chroma) && LMCast<LMNumber>(chroma)->boolValue();
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(KXPreferencesTest, VideoFormatAndFrameRate)
{
    // A stored format is a name, and reading turns it into an id. A name outside the table, such
    // as "Betamax", reads as 0, as does a stored value of another type.
    struct Case {
        const char* stored; // nullptr: none
        int32_t formatId;
    } cases[] = {{"PAL", 2}, {"NTSC", 1}, {"HDV1080I25", 10}, {"DV-PAL-WIDE", 6}, {"Betamax", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        // A value that is not a string reads as none.
        if (c.stored)
            KXPreferences::setString(S(c.stored).get(), "DefaultVideoFormat");
        else
            KXPreferences::setInteger(7, "DefaultVideoFormat");
        EXPECT_EQ(KXPreferences::defaultVideoFormat(), c.formatId);
        EXPECT_EQ(KXPrefsDefaultVideoFormat(), c.formatId);
    }

    // The setter goes the other way and stores the name: id 9 becomes "HDV720P25". That value then
    // serves below to show that refused ids leave the setting alone.
    KXPrefsSetDefaultVideoFormat(9);
    EXPECT_EQ(KXPreferences::stringForKey("DefaultVideoFormat")->utf8(), "HDV720P25");
    // An id that names no format changes nothing and raises nothing, also
    // through the core's entry point.
    EXPECT_FALSE(KXPreferences::setDefaultVideoFormat(42));
    EXPECT_NO_THROW(KXPrefsSetDefaultVideoFormat(0));
    EXPECT_EQ(KXPreferences::stringForKey("DefaultVideoFormat")->utf8(), "HDV720P25");
    EXPECT_EQ(KXPrefsDefaultVideoFormat(), 9);

    // Item 0 means 29.97 frames a second; items 1 and 7 both give 25, yet the item itself is kept
    // and read back unchanged. The core's form returns an integer with the fraction cut off, so
    // 29.97 becomes 29, not 30.
    struct Rate {
        long item;
        double rate;
        int32_t coreRate;
    } rates[] = {{0, 29.97, 29}, {1, 25.0, 25}, {7, 25.0, 25}};
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.item);
        KXPreferences::setDefaultVideoFrameRate(r.item);
        EXPECT_EQ(KXPreferences::getDefaultVideoFrameRateMenuItem(), r.item);
        EXPECT_DOUBLE_EQ(KXPreferences::defaultVideoFrameRate(), r.rate);
        EXPECT_EQ(KXPrefsDefaultVideoFrameRate(), r.coreRate);
    }
}

TEST_F(KXPreferencesTest, InterpretingGetters)
{
    // Only the low byte of the stored quality counts: 258 is 0x102, and 0x102 & 0xFF is 2, so it
    // behaves like 2. Blending needs exactly 2 and high quality needs 1 or 2, so 3 gives neither.
    struct Quality {
        int32_t stored;
        bool blending;
        bool high;
    } qualities[] = {{2, true, true}, {1, false, true}, {0, false, false}, {3, false, false}, {258, true, true}};
    for (const Quality& q : qualities) {
        SCOPED_TRACE(q.stored);
        KXPreferences::setPlaybackQuality(q.stored);
        EXPECT_EQ(KXPreferences::playbackQuality(), q.stored & 0xFF);
        EXPECT_EQ(KXPreferences::shouldUseFieldBlending(), q.blending);
        EXPECT_EQ(KXPreferences::shouldUseHighQualityPlayback(), q.high);
    }

    // An empty path is stored like any other string but read as no path.
    KXPreferences::setProjectFilePath(S("").get());
    EXPECT_FALSE(KXPreferences::projectFilePath());
    KXPreferences::setProjectFilePath(S("/p/Movie.TorvelProject").get());
    EXPECT_EQ(KXPreferences::projectFilePath()->utf8(), "/p/Movie.TorvelProject");

    // A folder inside the home folder is shortened to a tilde when stored and expanded when read;
    // "/elsewhere" goes through unchanged.
    std::string inside = (ShellTest::home() / "Projects" / "Summer").string();
    KXPreferences::setDefaultDirectory(S(inside).get());
    EXPECT_EQ(KXPreferences::stringForKey("DefaultDirectory")->utf8(), "~/Projects/Summer");
    EXPECT_EQ(KXPreferences::defaultDirectory()->utf8(), inside);
    KXPreferences::setDefaultDirectory(S("/elsewhere").get());
    EXPECT_EQ(KXPreferences::defaultDirectory()->utf8(), "/elsewhere");
    // A sibling whose name starts like the home folder is not inside it.
    std::string sibling = ShellTest::home().string() + "x/y";
    KXPreferences::setDefaultDirectory(S(sibling).get());
    EXPECT_EQ(KXPreferences::stringForKey("DefaultDirectory")->utf8(), sibling);

    // The getter answers true although false is stored; only the raw key shows the stored value.
    KXPreferences::setShowNewProjectOptions(false);
    EXPECT_TRUE(KXPreferences::shouldShowNewProjectOptions());
    EXPECT_FALSE(KXPreferences::boolForKey("ShowNewProjectOptions"));

    KXPreferences::setImportToTimeline(true);
    EXPECT_EQ(KXPrefsShouldImportToTimeline(), 1);
    KXPreferences::setExtractAudioInPasteOver(false);
    EXPECT_EQ(KXPrefsShouldExtractAudioInPasteOver(), 0);
    KXPreferences::setMasterVolumeLevel(128);
    EXPECT_EQ(KXPrefsMasterVolumeLevel(), 128);
    // 3.5 and 7.25 are exact in binary, so nothing is lost between the setter and the core's
    // float.
    KXPreferences::setDefaultStillDuration(3.5f);
    EXPECT_FLOAT_EQ(KXPrefsDefaultStillDuration(), 3.5f);
    KXPreferences::setDefaultPanZoomDuration(7.25f);
    EXPECT_FLOAT_EQ(KXPrefsDefaultPanZoomDuration(), 7.25f);
}

TEST_F(KXPreferencesTest, UpdateOffersAndTheNextCheck)
{
    // A version with no stored answer counts as one to ask about.
    EXPECT_TRUE(KXPreferences::shouldAskAboutUpgradeForVers(S("2.0").get()));
    // Answers are kept by version in one dictionary, so a later call must add its entry and leave
    // the earlier ones.
    KXPreferences::setAskAboutUpgrade(false, S("2.0").get());
    KXPreferences::setAskAboutUpgrade(true, S("2.1").get());
    KXPreferences::setAskAboutUpgrade(false, S("2.2").get());
    EXPECT_FALSE(KXPreferences::shouldAskAboutUpgradeForVers(S("2.0").get()));
    EXPECT_TRUE(KXPreferences::shouldAskAboutUpgradeForVers(S("2.1").get()));
    EXPECT_FALSE(KXPreferences::shouldAskAboutUpgradeForVers(S("2.2").get()));
    EXPECT_TRUE(KXPreferences::shouldAskAboutUpgradeForVers(S("3.0").get()));
    // Three answers were stored; asking about 3.0 added none.
    EXPECT_EQ(KXPreferences::dictionaryForKey("AskAboutUpgrades")->count(), 3u);

    // No date is registered as a default, so the answer is null until one is set.
    EXPECT_FALSE(KXPreferences::nextUpgradeCheck());
    LMRef<LMDate> next = LMDate::dateWithTimeIntervalSinceReferenceDate(800000000);
    KXPreferences::setNextUpgradeCheck(next.get());
    ASSERT_TRUE(KXPreferences::nextUpgradeCheck());
    EXPECT_DOUBLE_EQ(KXPreferences::nextUpgradeCheck()->timeIntervalSinceReferenceDate(), 800000000);

    // The values reach the disk when asked to.
    KXPrefsSynchronize();
    fs::path stored = LMUserDefaults::standardUserDefaults().pathForDomain(
        LMUserDefaults::standardUserDefaults().applicationDomain());
    EXPECT_TRUE(fs::exists(stored));
    // grep -c counts matching lines, so "1" means that the key stands on one line of the stored
    // file.
    EXPECT_EQ(ShellTest::RunTool({"grep", "-c", "AskAboutUpgrades", stored.string()}).out, "1\n");
}

} // namespace
