// The core's preferences: first launch, the round trip through the
// preferences file, and the typed readers and writers.
#include "EditTestSupport.h"

#include "core/RKCoreState.h"
#include "core/RKInterfaceState.h"
#include "core/RKPreferences.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

using edittest::EditTest;

// Every test of this program keeps its preferences in a folder of its own,
// set before anything reads the user's defaults.
struct PrivateConfigFolder {
    // Declared ahead of the constructor, so the folder already exists when its path goes into the
    // environment; the last argument 1 replaces a value the process inherited.
    torvel::testsupport::TempFolder folder{"torvel-prefs"};
    PrivateConfigFolder() { setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1); }
};
// At namespace scope this is constructed during static initialisation, before main starts a test.
// Moving it into a fixture would let an earlier reader of the defaults pick up another folder.
const PrivateConfigFolder gConfigFolder;

class corePreferences : public EditTest {
protected:
    // One shared object serves every test, so what one test stores would reach the next. That is
    // why the domain is removed both before and after each test.
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    torvel::testsupport::TempFolder folder{"torvel-project"};

    void SetUp() override
    {
        EditTest::SetUp();
        const std::string domainFile = defaults.pathForDomain(defaults.applicationDomain()).string();
        // rfind with position 0 can match only at the very start, so this asks whether the domain
        // file's path begins with the private folder.
        ASSERT_EQ(domainFile.rfind(gConfigFolder.folder.path(), 0), 0u) << domainFile;
        defaults.removePersistentDomainForName(defaults.applicationDomain());
        RKResetInterfaceState();
    }

    void TearDown() override
    {
        RKDisposeInterfaceStateTitles();
        defaults.removePersistentDomainForName(defaults.applicationDomain());
        EditTest::TearDown();
    }

    // Hands out the shared record itself, not a copy: a test that writes through it changes what
    // RKSavePreferences sees.
    RKInterfaceState& state() { return *RKGetInterfaceStateRecord(); }
};

// With the domain removed in SetUp there is nothing to read, so the values checked are those
// RKResetInterfaceState left behind. Reading still returns 0: missing preferences are not an
// error.
TEST_F(corePreferences, AFirstLaunchKeepsTheDefaults)
{
    EXPECT_EQ(RKReadPreferences(&state()), 0);
    ASSERT_EQ(state().titleSettings.pairCount, 1);
    EXPECT_STREQ(state().titleSettings.pairs[0].title, "Title");
    EXPECT_EQ(state().transitionSettings.direction, 4);
    EXPECT_EQ(state().transitionSettings.speed, 0.5f);
    // name is a length-prefixed string, so a zero first byte means an empty name.
    EXPECT_EQ(project->projectFile.name[0], 0);
    EXPECT_EQ(state().lastProject.name[0], 0);
    EXPECT_EQ(coretest::failureOf([] { RKReadPreferences(nullptr); }).failureMode, kRKBadArgumentFailure);
}

TEST_F(corePreferences, SavedSettingsComeBackAtTheNextLaunch)
{
    const std::string projectPath = folder / "Holiday.TorvelProj";
    ASSERT_TRUE(torvel::testsupport::WriteFileText(projectPath, "project"));
    editShell.savedProjectPath = projectPath;
    _RKPluginTitleInfo& current = editEffects.current;
    current.pairCount = 2;
    // The array is made for as many pairs as pairCount says; the two must stay in step.
    current.pairs = editEffects.RKNewTitlePairs(2, 0);
    editEffects.RKSetTitlePairStrings(&current.pairs[0], "Hello", nullptr);
    editEffects.RKSetTitlePairStrings(&current.pairs[1], "Wörld", nullptr);
    current.block = edittest::EditEffects::copyText("A block of text");
    // The length counts the 15 characters of the text and leaves out the terminator.
    current.blockLength = 15;
    // 0.3 has no exact binary form, unlike the 0.25 used for the speed. The exact comparison after
    // reading therefore proves that no precision is lost on the way through the file.
    current.fontSizeScale = 0.3f;
    current.overBlack = 1;
    std::strcpy(current.font, "DejaVu Serif");
    state().transitionSettings.speed = 0.25f;
    state().transitionSettings.direction = 2;

    EXPECT_EQ(RKSavePreferences(&state()), 0);
    // Saving fills the defaults, and synchronize brings them to disk. The file's text is read
    // directly afterwards, so this has to come first.
    ASSERT_TRUE(defaults.synchronize());
    const std::string written =
        torvel::testsupport::ReadFileText(defaults.pathForDomain(defaults.applicationDomain()).string());
    // Looks for the key names as plain text in the file; the values are checked by reading them
    // back below.
    for (const char* key : {"PrefsFileVersion", "TitleInfo", "TitlePairs", "TitleBlock", "TransitionInfo"})
        EXPECT_NE(written.find(key), std::string::npos) << key;
    EXPECT_EQ(editShell.preferencesProjectPath, projectPath);

    // The next launch.
    RKResetInterfaceState();
    // The direction was saved as 2, so seeing 4 here shows that the reset dropped it. Any 2 found
    // later must have come from the preferences.
    EXPECT_EQ(state().transitionSettings.direction, 4);
    RKReadPreferences(&state());
    ASSERT_EQ(state().titleSettings.pairCount, 2);
    EXPECT_STREQ(state().titleSettings.pairs[1].title, "Wörld");
    EXPECT_STREQ(state().titleSettings.block, "A block of text");
    EXPECT_EQ(state().titleSettings.fontSizeScale, 0.3f);
    EXPECT_EQ(state().titleSettings.overBlack, 1);
    EXPECT_STREQ(state().titleSettings.font, "DejaVu Serif");
    EXPECT_EQ(state().transitionSettings.speed, 0.25f);
    EXPECT_EQ(state().transitionSettings.direction, 2);
    // Byte 0 holds the length and the characters start at byte 1, without relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(project->projectFile.name + 1), project->projectFile.name[0]),
              "Holiday.TorvelProj");
    // Compares every byte of the two records, so lastProject has to be a full copy and not just
    // share the name.
    EXPECT_EQ(std::memcmp(&state().lastProject, &project->projectFile, sizeof(FLSpec)), 0);
}

TEST_F(corePreferences, AnyVersionIsReadAndAMissingProjectIsSkipped)
{
    // Saving writes version 5, as the next test shows; an older number here must not stop the
    // transition settings from being read.
    const int16_t version = 1;
    RKPrefsSetValue("PrefsFileVersion", LMNumber::numberWithInt(version).detach());
    auto info = LMMutableDictionary::dictionary();
    const int16_t direction = 3;
    // The type number has to suit the variable behind the pointer: 8 is passed with an int16_t, 10
    // with an int32_t in the typed test below.
    RKDictSetNumber("direction", 8, &direction, info.get());
    RKPrefsSetValue("TransitionInfo", info.detach());
    // This path is never created, so the read has to leave lastProject empty, and must not create
    // the file either.
    const std::string gone = folder / "Gone.TorvelProj";
    editShell.preferencesProjectPath = gone;
    RKReadPreferences(&state());
    EXPECT_EQ(state().transitionSettings.direction, 3);
    EXPECT_EQ(state().lastProject.name[0], 0);
    EXPECT_FALSE(std::filesystem::exists(gone));
}

// With the project closed, the stored path must stay at the old value although savedProjectPath
// offers a new one. The version and the transition settings are written all the same.
TEST_F(corePreferences, SavingWithoutAProjectLeavesItsPathAlone)
{
    RKSetProjectOpen(0);
    editShell.preferencesProjectPath = "/somewhere/Old.TorvelProj";
    editShell.savedProjectPath = "/elsewhere/New.TorvelProj";
    RKSavePreferences(&state());
    EXPECT_EQ(editShell.preferencesProjectPath, "/somewhere/Old.TorvelProj");
    int16_t version = 0;
    EXPECT_TRUE(RKPrefsGetShort("PrefsFileVersion", &version));
    EXPECT_EQ(version, 5);
    EXPECT_NE(edittest::EditEffects::preference("TransitionInfo"), nullptr);
    RKSetProjectOpen(1);

    // Independent of the saving above: the stored volume of 70 has to arrive at the slider.
    editShell.masterVolume = 70;
    RKRestoreMasterVolume();
    EXPECT_EQ(editShell.volumeSlider, 70);
}

TEST_F(corePreferences, TypedReadersConvertOnlyWhatFits)
{
    auto dictionary = LMMutableDictionary::dictionary();
    // 70000 is beyond the int16_t maximum of 32767, so a short reader must refuse it while the
    // long and float readers accept it.
    const int32_t big = 70000;
    RKDictSetNumber("big", 10, &big, dictionary.get());
    RKDictSetBoolean("yes", true, dictionary.get());
    RKDictSetBoolean("no", false, dictionary.get());
    RKAddPrefsDictionaryValue("text", "café", dictionary.get());
    RKDictSetValue("number", LMNumber::numberWithInt(1).detach(), dictionary.get());
    // Writers add, never replace.
    const int32_t other = 5;
    // Both keys exist already, so these second writes have no effect: the reads below still find
    // 70000 and 1.
    RKDictSetNumber("big", 10, &other, dictionary.get());
    RKDictSetValue("number", LMNumber::numberWithInt(2).detach(), dictionary.get());

    int16_t shortValue = -1;
    EXPECT_FALSE(RKDictGetShort("big", &shortValue, dictionary.get()));
    // A refused read leaves the caller's variable as it was, so a caller can preset a default and
    // ignore the result.
    EXPECT_EQ(shortValue, -1);
    int32_t longValue = 0;
    EXPECT_TRUE(RKDictGetLong("big", &longValue, dictionary.get()));
    EXPECT_EQ(longValue, 70000);
    float floatValue = 0;
    EXPECT_TRUE(RKDictGetFloat("big", &floatValue, dictionary.get()));
    // A boolean is not taken for a number, even though it could be converted to 0 or 1.
    EXPECT_FALSE(RKDictGetFloat("yes", &floatValue, dictionary.get()));

    uint8_t flag = 9;
    // The key is found, so the call succeeds, yet the stored number 1 gives 0: a number is not
    // treated as a truth value.
    EXPECT_TRUE(RKDictGetBoolean("number", &flag, dictionary.get()));
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(RKDictGetBoolean("yes", &flag, dictionary.get()));
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(RKDictGetBoolean("no", &flag, dictionary.get()));
    EXPECT_EQ(flag, 0);
    // 9 is neither true nor false, so it shows whether an absent key writes anything.
    flag = 9;
    EXPECT_FALSE(RKDictGetBoolean("absent", &flag, dictionary.get()));
    EXPECT_EQ(flag, 9);
    EXPECT_TRUE(RKDictGetShort("number", &shortValue, dictionary.get()));
    EXPECT_EQ(shortValue, 1);

    // In UTF-8 the text takes five bytes, as the accented letter needs two, and the terminator
    // makes six. In MacRoman that letter is the single byte 8E, so five bytes are enough and four
    // are refused. US-ASCII has no such letter, so that conversion fails whatever the room.
    char text[6] = {};
    EXPECT_TRUE(RKDictGetCString("text", text, dictionary.get(), sizeof text, kTextEncodingUTF8));
    EXPECT_STREQ(text, "café");
    EXPECT_TRUE(RKDictGetCString("text", text, dictionary.get(), 5, kTextEncodingMacRoman));
    EXPECT_STREQ(text, "caf\x8E");
    EXPECT_FALSE(RKDictGetCString("text", text, dictionary.get(), 4, kTextEncodingMacRoman));
    EXPECT_FALSE(RKDictGetCString("text", text, dictionary.get(), sizeof text, kTextEncodingUS_ASCII));

    // Index 1 holds a string, which is no short, and index 2 lies just past the two elements; both
    // are refused rather than failing.
    auto array = LMArray::arrayWithObjects({LMNumber::numberWithInt(7), LMString::string("x")});
    EXPECT_TRUE(RKArrayGetShortAt(0, &shortValue, array.get()));
    EXPECT_EQ(shortValue, 7);
    EXPECT_FALSE(RKArrayGetShortAt(1, &shortValue, array.get()));
    EXPECT_FALSE(RKArrayGetShortAt(2, &shortValue, array.get()));
    EXPECT_TRUE(RKArrayGetCStringAt(1, text, array.get(), sizeof text, kTextEncodingUTF8));
    EXPECT_STREQ(text, "x");

    EXPECT_FALSE(RKPrefsGetShort("NoSuchKey", &shortValue));
    // The range rule holds for top-level preferences too: 70000 is refused as a short and accepted
    // as a long.
    RKPrefsSetValue("Big", LMNumber::numberWithInt(big).detach());
    EXPECT_FALSE(RKPrefsGetShort("Big", &shortValue));
    EXPECT_TRUE(RKPrefsGetNumber("Big", &longValue, 10));
    EXPECT_EQ(coretest::failureOf([&] { RKDictGetShort(nullptr, &shortValue, dictionary.get()); }).failureMode,
              kRKBadArgumentFailure);
}

} // namespace
