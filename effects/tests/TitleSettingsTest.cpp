// Title settings: defaults, deep copies, pair lists, the three preference
// forms and the old text forms with their errors.
#include "effects/tests/PluginTestHost.h"

#include "core/RKException.h"
#include "core/RKMemory.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKTransitionSettings.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "testsupport/TempFolder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

using torvel::testsupport::TempFolder;

// The preferences and gRKCurrentTitleInfo are shared by the whole suite, while services is new for
// each test. A test that depends on a stored value therefore writes or removes it first, and one
// that edits the current settings rebuilds the pairs it needs.
class TitleSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sConfig = new TempFolder("torvel-title-prefs");
        // Preferences written by the tests go below this temporary folder instead of the user's
        // own configuration, so it has to be set before any test runs.
        setenv("XDG_CONFIG_HOME", sConfig->path().c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // The current settings live for the run; the tests' run ends here.
        RKDisposeTitleInfo(gRKCurrentTitleInfo);
        // The pointer is global, so it is cleared once its record has been disposed of and nothing
        // can reach the freed memory through it.
        gRKCurrentTitleInfo = nullptr;
        delete sConfig;
        sConfig = nullptr;
    }
    // Returns a record with the default texts, built in zeroed memory so that its pointers start
    // out null. The caller owns it and gives it back with RKDisposeTitleInfo.
    _RKPluginTitleInfo* Fresh()
    {
        auto* info = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
        RKSetDefaultTitleTexts(info);
        return info;
    }
    // Copies the pairs into strings so that whole lists can be compared at once. A null text
    // becomes "(null)", which keeps it apart from an empty one.
    std::vector<std::pair<std::string, std::string>> Pairs(const _RKPluginTitleInfo* info)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < info->pairCount; ++i)
            out.emplace_back(info->pairs[i].title ? info->pairs[i].title : "(null)",
                             info->pairs[i].subTitle ? info->pairs[i].subTitle : "(null)");
        return out;
    }
    // A file holding text, read back as a stream.
    static FILE* Stream(const std::string& text)
    {
        // The system deletes a tmpfile when it is closed, so the caller only has to call fclose.
        // The rewind is needed because reading would otherwise start at the end of the text just
        // written.
        FILE* f = std::tmpfile();
        std::fputs(text.c_str(), f);
        std::rewind(f);
        return f;
    }

    static inline TempFolder* sConfig = nullptr;
    PluginTestServices services;
};

TEST_F(TitleSettingsTest, DefaultsAndCopies)
{
    _RKPluginTitleInfo* info = Fresh();
    EXPECT_EQ(2, info->pairCount);
    EXPECT_EQ(-1.0f, info->slider1);
    EXPECT_EQ(0.5f, info->fontSizeScale);
    EXPECT_EQ(0.35f, info->hangTime);
    EXPECT_EQ(0.65f, info->speed);
    EXPECT_EQ(59904, info->fore.red);
    EXPECT_EQ(59904, info->fore.blue);
    EXPECT_EQ(1, info->dir);
    EXPECT_EQ(1, info->tvSafe);
    EXPECT_STREQ("Times-Roman", info->font);
    EXPECT_STREQ("My Cool Movie", info->pairs[0].title);
    // Only the start of the subtitle is fixed here; whatever follows "by " is left open.
    EXPECT_EQ(0, std::strncmp(info->pairs[0].subTitle, "by ", 3));
    EXPECT_STREQ("Starring", info->pairs[1].title);
    // The block length counts the characters without the terminator.
    EXPECT_EQ(static_cast<std::int32_t>(std::strlen(info->block)), info->blockLength);

    _RKPluginTitleInfo* copy = RKNewTitleInfoCopy(info);
    // Different pointers with equal contents show a deep copy, which is why the two records can be
    // changed and disposed of separately below.
    EXPECT_NE(info->pairs, copy->pairs);
    EXPECT_NE(info->pairs[0].title, copy->pairs[0].title);
    EXPECT_NE(info->block, copy->block);
    EXPECT_EQ(Pairs(info), Pairs(copy));
    EXPECT_STREQ(info->block, copy->block);
    // The three kinds of argument differ: kRKKeepTitleText leaves the old text, nullptr removes
    // it, and an empty string is stored as an empty string.
    RKSetTitlePairStrings(&copy->pairs[0], kRKKeepTitleText, nullptr);
    EXPECT_STREQ("My Cool Movie", copy->pairs[0].title);
    EXPECT_EQ(nullptr, copy->pairs[0].subTitle);
    RKSetTitlePairStrings(&copy->pairs[1], "", "Someone");
    EXPECT_STREQ("", copy->pairs[1].title);
    RKDisposeTitleInfo(copy);
    RKDisposeTitleInfo(info);
    EXPECT_THROW(RKSetTitlePairStrings(nullptr, "a", "b"), RKException);
}

// A key the program's strings lack answers a blank (or the key): the
// defaults then take their own texts and font, never the blank.
TEST_F(TitleSettingsTest, DefaultsSkipBlankAnswersForMissingTexts)
{
    struct Case {
        const char* name;
        std::string font;       // the answer for "defaultTitleFont"
        std::string firstTitle; // the answer for "titleStrings 0"
        std::string block;      // the answer for "titleStrings 4"
        const char* wantFont;
        const char* wantTitle;
        const char* wantBlock;
    };
    const char* builtInBlock = "This is a default text block because an application resource is missing";
    // Text made only of white space counts as blank, as the tab and newline in the third case
    // show, and so does a font answer that merely repeats its key. The last case makes sure that
    // real answers are not thrown away with the blanks.
    const Case cases[] = {
        {"blank answers", " ", " ", " ", "Times-Roman", "My Cool Movie", builtInBlock},
        {"empty answers", "", "", "", "Times-Roman", "My Cool Movie", builtInBlock},
        {"the key itself", "defaultTitleFont", "\t", "\n", "Times-Roman", "My Cool Movie", builtInBlock},
        {"real texts", "Helvetica", "Our Summer", "Type here", "Helvetica", "Our Summer", "Type here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services.strings["defaultTitleFont"] = c.font;
        // Only items 0 and 4 are given an answer. The second title has none, so "Starring" must
        // appear in every case, whatever the other answers are.
        services.enumerated = {{"titleStrings 0", c.firstTitle}, {"titleStrings 4", c.block}};
        _RKPluginTitleInfo* info = Fresh();
        EXPECT_STREQ(c.wantFont, info->font);
        EXPECT_STREQ(c.wantTitle, info->pairs[0].title);
        EXPECT_STREQ(c.wantBlock, info->block);
        EXPECT_STREQ("Starring", info->pairs[1].title) << "a missing item takes its own text";
        RKDisposeTitleInfo(info);
    }
    services.strings.clear();
    services.enumerated.clear();
}

TEST_F(TitleSettingsTest, PairsAreInsertedAndRemovedOnTheCurrentSettings)
{
    // This is the shared record itself and not a copy, so it is not disposed of here and the
    // changes outlast the test.
    _RKPluginTitleInfo* info = RKGetCurrentTitleInfo();
    auto set = [&](std::vector<const char*> titles) {
        // The old pairs must go before pairCount changes, because the dispose call needs the count
        // they were made with.
        RKDisposeTitlePairs(info->pairCount, info->pairs);
        info->pairCount = static_cast<std::int16_t>(titles.size());
        info->pairs = RKNewTitlePairs(info->pairCount, nullptr);
        for (std::size_t i = 0; i < titles.size(); ++i)
            RKSetTitlePairStrings(&info->pairs[i], titles[i], titles[i]);
    };
    set({"A", "B"});
    // A new pair goes in after the given index and starts with null texts, so index 0 puts it
    // between A and B. Index -1 therefore means before the first pair.
    RKInsertTitlePair(0);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"A", "A"}, {"(null)", "(null)"}, {"B", "B"}}),
              Pairs(info));
    RKInsertTitlePair(-1);
    EXPECT_EQ("(null)", Pairs(info)[0].first);
    set({"A", "B", "C"});
    RKRemoveTitlePair(0);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"B", "B"}, {"C", "C"}}), Pairs(info));
}

TEST_F(TitleSettingsTest, APairMovesWhereItIsDroppedAndBadIndexesChangeNothing)
{
    _RKPluginTitleInfo* info = RKGetCurrentTitleInfo();
    // Without pastLast, the pair lands in front of the pair that stood at index to before the
    // move: from 0 to 2 takes A out of ABCD and puts it before C, giving BACD. With pastLast, to
    // must be the last index and the pair goes to the end, so from 1 to 3 gives ACDB.
    const struct {
        std::int16_t from, to;
        bool pastLast;
        bool moved;
        const char* order;
    } cases[] = {
        {0, 2, false, true, "BACD"},  // before the third pair
        {3, 0, false, true, "DABC"},  // to the front
        {1, 3, true, true, "ACDB"},   // past the last pair
        {0, 3, true, true, "BCDA"},
        {2, 2, false, false, "ABCD"}, // onto itself
        {1, 2, false, false, "ABCD"}, // just before the pair after it
        {3, 3, true, false, "ABCD"},  // the last pair past itself
        {4, 0, false, false, "ABCD"}, // a pasteboard index past the pairs
        {-1, 0, false, false, "ABCD"},
        {0, 4, false, false, "ABCD"}, // a target past the pairs
        {0, 1, true, false, "ABCD"},  // past-last on a pair that is not the last
    };
    for (const auto& c : cases) {
        // Each case starts again from ABCD, because the previous one may have reordered the shared
        // record.
        RKDisposeTitlePairs(info->pairCount, info->pairs);
        info->pairCount = 4;
        info->pairs = RKNewTitlePairs(4, nullptr);
        for (std::int16_t i = 0; i < 4; ++i) {
            const std::string text(1, static_cast<char>('A' + i));
            // Each subtitle is its title with an "s" added, so the check below notices a title
            // that moved without its subtitle.
            RKSetTitlePairStrings(&info->pairs[i], text.c_str(), (text + "s").c_str());
        }
        // The result says whether the order changed. Dropping B just before C is a valid target
        // but leaves ABCD as it was, so it answers false like the bad indexes do.
        EXPECT_EQ(c.moved, RKMoveTitlePair(c.from, c.to, c.pastLast)) << c.from << " to " << c.to;
        std::string order;
        for (const auto& [title, subtitle] : Pairs(info)) {
            order += title;
            EXPECT_EQ(title + "s", subtitle) << "a pair keeps its subtitle";
        }
        EXPECT_EQ(c.order, order) << c.from << " to " << c.to << (c.pastLast ? " past the last" : "");
    }
}

TEST_F(TitleSettingsTest, PreferencesRoundTrip)
{
    _RKPluginTitleInfo* info = Fresh();
    std::strcpy(info->font, "Liberation Serif");
    info->overBlack = 1;
    info->slider1 = 0.3f;
    // With the last argument true the three writers store to the preferences and need no stream,
    // hence the nullptr. With false they write text to the stream instead.
    RKWriteTitleInfo(nullptr, info, true);
    RKWriteTitlePairs(nullptr, info->pairCount, info->pairs, 0, true);
    RKWriteTitleBlock(nullptr, info->blockLength, info->block, 0, true);
    const LMRef<LMObject> object = LMUserDefaults::standardUserDefaults().objectForKey("TitleInfo");
    // This is a plain pointer to what object holds, so object has to stay in scope while stored is
    // used.
    auto* stored = LMCast<LMDictionary>(object.get());
    ASSERT_NE(nullptr, stored);
    // Spaces in a font name are stored as colons and turned back on reading, which is why the
    // record read below has "Liberation Serif" again.
    EXPECT_EQ("Liberation:Serif", LMCast<LMString>(stored->objectForKey("font"))->utf8());
    // Colour parts are stored as signed 16-bit numbers: 59904 - 65536 = -5632. Reading has to
    // bring back the unsigned value, as the check of fore.green shows.
    EXPECT_EQ(-5632, LMCast<LMNumber>(LMCast<LMArray>(stored->objectForKey("fore"))->objectAtIndex(0))->intValue());
    // Sliders are scaled by 255 and cut off, not rounded: 0.65 * 255 = 165.75 is stored as 165.
    EXPECT_EQ(165, LMCast<LMNumber>(stored->objectForKey("speed"))->intValue());

    // This record is only zeroed and not given the defaults, so the values checked below must have
    // come from the preferences.
    _RKPluginTitleInfo* back = reinterpret_cast<_RKPluginTitleInfo*>(RKNewPtrClear(sizeof(_RKPluginTitleInfo)));
    RKReadTitleInfoPrefs(back);
    RKReadTitlePairsPrefs(back);
    RKReadTitleBlockPrefs(back);
    EXPECT_EQ(59904, back->fore.green);
    // The round trip loses a little: 165 / 255 is about 0.647 and not the 0.65 that was written.
    // For hangTime, 0.35 * 255 = 89.25 comes back as 89 / 255.
    EXPECT_FLOAT_EQ(165.0f / 255.0f, back->speed);
    EXPECT_FLOAT_EQ(std::trunc(0.35f * 255) / 255.0f, back->hangTime);
    EXPECT_STREQ("Liberation Serif", back->font);
    EXPECT_EQ(1, back->overBlack);
    // slider1 keeps its value and does not go through the 0 to 255 scale, where 0.3 would come
    // back as 76 / 255, about 0.298.
    EXPECT_FLOAT_EQ(0.3f, back->slider1);
    EXPECT_EQ(Pairs(info), Pairs(back));
    EXPECT_STREQ(info->block, back->block);

    // An empty pair array resets the whole record: colours, font and sliders too.
    LMUserDefaults::standardUserDefaults().setObject(LMArray::array().get(), "TitlePairs");
    // These values differ from the defaults, so the reset is visible even in fields that have
    // nothing to do with the pairs.
    back->fore = RKPluginColor{1, 2, 3};
    back->slider1 = 0.9f;
    RKReadTitlePairsPrefs(back);
    EXPECT_EQ(59904, back->fore.red);
    EXPECT_EQ(-1.0f, back->slider1);
    EXPECT_EQ(2, back->pairCount);
    RKDisposeTitleInfo(back);
    RKDisposeTitleInfo(info);
}

// The transitions pane's settings share the preferences with the titles'.
TEST_F(TitleSettingsTest, TransitionSettingsAreKeptInThePreferences)
{
    auto& defaults = LMUserDefaults::standardUserDefaults();
    const RKPluginTransitionInfo written{0.5f, 3};
    RKWriteTransitionInfo(nullptr, &written, true);
    const LMRef<LMObject> object = defaults.objectForKey("TransitionInfo");
    auto* stored = LMCast<LMDictionary>(object.get());
    ASSERT_NE(nullptr, stored);
    // The speed uses the same scale as the title sliders: 0.5 * 255 = 127.5 is cut to 127, so it
    // reads back as about 0.498.
    EXPECT_EQ(127, LMCast<LMNumber>(stored->objectForKey("speed"))->intValue());
    EXPECT_EQ(3, LMCast<LMNumber>(stored->objectForKey("dir"))->intValue());

    // At launch the pane's copy and the current settings both take them.
    RKPluginTransitionInfo pane{};
    // RKRestoreTransitionSettings also changes this global, so its value is kept here and put back
    // once the preference checks are done.
    const RKPluginTransitionInfo savedCurrent = gRKCurrentTransitionInfo;
    RKRestoreTransitionSettings(&pane);
    EXPECT_FLOAT_EQ(127.0f / 255.0f, pane.speed);
    EXPECT_EQ(3, pane.direction);
    EXPECT_FLOAT_EQ(127.0f / 255.0f, gRKCurrentTransitionInfo.speed);
    EXPECT_EQ(3, gRKCurrentTransitionInfo.direction);

    // Each key is read only when present; without a preference the defaults stand.
    auto onlyDir = LMMutableDictionary::dictionary();
    // Only the low byte of the direction counts: 0x102 reads as 2. The speed key is left out, so
    // the 0.25 already in the record must stay.
    onlyDir->setObject(LMNumber::numberWithInt(0x102), "dir");
    defaults.setObject(onlyDir.get(), "TransitionInfo");
    RKPluginTransitionInfo kept{0.25f, 1};
    RKReadTransitionInfoPrefs(&kept);
    EXPECT_FLOAT_EQ(0.25f, kept.speed);
    EXPECT_EQ(2, kept.direction);
    defaults.removeObjectForKey("TransitionInfo");
    // The pane still holds 127 / 255 and 3 from the earlier restore, so 0.5 and 4 can only be the
    // defaults being set again.
    RKRestoreTransitionSettings(&pane);
    EXPECT_FLOAT_EQ(0.5f, pane.speed);
    EXPECT_EQ(4, pane.direction);
    gRKCurrentTransitionInfo = savedCurrent;

    // The old project line, and a line without a stream.
    FILE* line = std::tmpfile();
    RKWriteTransitionInfo(line, &written, false);
    std::rewind(line);
    char text[64] = {};
    ASSERT_NE(nullptr, std::fgets(text, sizeof text, line));
    std::fclose(line);
    EXPECT_STREQ("TransitionInfo: speed(127) dir(3)\n", text);
    try {
        RKWriteTransitionInfo(nullptr, &written, false);
        ADD_FAILURE() << "a line without a stream was written";
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
    }
}

TEST_F(TitleSettingsTest, TitleInfoLines)
{
    struct Case {
        const char* what;
        const char* line;
        bool read;
        float speed, sizeScale, hang;
        const char* font;
    };
    // Each colour counts as three fields, so the short form has 3 + 3 + 5 = 11 and the long form
    // adds fontSizeScale and hangTime for 13. The short form leaves those two at their defaults of
    // 0.5 and 0.35. A line with 12 fields fits neither form and is refused as a whole.
    const Case cases[] = {
        {"11 fields", "fore(59904/0/65535) back(0/0/0) overBlack(1) tvSafe(0) font(Times-Roman) speed(51) dir(3)",
         true, 51 / 255.0f, 0.5f, 0.35f, "Times-Roman"},
        {"13 fields", "fore(1/2/3) back(4/5/6) overBlack(0) tvSafe(1) font(Liberation:Sans) speed(-4) dir(2) "
                      "fontSizeScale(64) hangTime(0)",
         true, 0.0f, 64 / 255.0f, 0.0f, "Liberation Sans"},
        {"12 fields", "fore(1/2/3) back(4/5/6) overBlack(0) tvSafe(1) font(X) speed(9) dir(2) fontSizeScale(64)",
         false, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _RKPluginTitleInfo* info = Fresh();
        // 0.9 is neither the default 0.65 nor a speed from the lines, so the refused line is seen
        // to have changed nothing and the others to have set the field.
        info->speed = 0.9f;
        RKParseTitleInfo(c.line, info);
        if (!c.read) {
            EXPECT_EQ(0.9f, info->speed) << "the record is left as it was";
            RKDisposeTitleInfo(info);
            continue;
        }
        EXPECT_FLOAT_EQ(c.speed, info->speed);
        EXPECT_FLOAT_EQ(c.sizeScale, info->fontSizeScale);
        EXPECT_FLOAT_EQ(c.hang, info->hangTime);
        EXPECT_STREQ(c.font, info->font);
        RKDisposeTitleInfo(info);
    }
    _RKPluginTitleInfo* info = Fresh();
    EXPECT_THROW(RKParseTitleInfo(nullptr, info), RKException);
    RKDisposeTitleInfo(info);
}

// A slider is stored as 0 to 255; damaged numbers in either stored form read
// as the nearest end instead of a negative or runaway slider.
TEST_F(TitleSettingsTest, DamagedSliderValuesReadAsTheNearestEnd)
{
    // The values just outside the range tell clamping from wrapping: keeping only the low byte
    // would turn -1 into 255 and 256 into 0, the opposite ends. The 32-bit limits check that the
    // conversion holds for extreme numbers too.
    const struct {
        std::int64_t stored;
        float read;
    } cases[] = {
        {-128, 0.0f},
        {-1, 0.0f},
        {0, 0.0f},
        {255, 1.0f},
        {256, 1.0f},
        {std::numeric_limits<std::int32_t>::min(), 0.0f},
        {std::numeric_limits<std::int32_t>::max(), 1.0f},
    };
    auto& defaults = LMUserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        _RKPluginTitleInfo* info = Fresh();
        // A complete, valid entry is stored first and only its three slider keys are replaced in a
        // copy, so the damaged numbers are the sole difference.
        RKWriteTitleInfo(nullptr, info, true);
        const LMRef<LMObject> written = defaults.objectForKey("TitleInfo");
        auto damaged = LMCast<LMDictionary>(written.get())->mutableCopy();
        for (const char* key : {"speed", "fontSizeScale", "hangTime"})
            damaged->setObject(LMNumber::numberWithInteger(c.stored), key);
        defaults.setObject(damaged.get(), "TitleInfo");
        RKReadTitleInfoPrefs(info);
        // An exact comparison is possible because both ends, 0 and 1, have exact float values.
        EXPECT_EQ(c.read, info->speed);
        EXPECT_EQ(c.read, info->fontSizeScale);
        EXPECT_EQ(c.read, info->hangTime);

        const std::string n = std::to_string(c.stored);
        const std::string line = "fore(1/2/3) back(4/5/6) overBlack(0) tvSafe(1) font(X) speed(" + n +
                                 ") dir(2) fontSizeScale(" + n + ") hangTime(" + n + ")";
        // The preference read has just left the expected values in these fields. Without this
        // reset a text parse that did nothing would pass.
        info->speed = info->fontSizeScale = info->hangTime = 0.5f;
        RKParseTitleInfo(line.c_str(), info);
        EXPECT_EQ(c.read, info->speed) << "text form";
        EXPECT_EQ(c.read, info->fontSizeScale) << "text form";
        EXPECT_EQ(c.read, info->hangTime) << "text form";
        RKDisposeTitleInfo(info);
    }
}

TEST_F(TitleSettingsTest, TextFormsWriteAndReadBack)
{
    _RKPluginTitleInfo* info = Fresh();
    // An empty subtitle has to survive the text form as an empty string and not come back as null.
    RKSetTitlePairStrings(&info->pairs[1], kRKKeepTitleText, "");
    FILE* out = std::tmpfile();
    RKWriteTitleInfo(out, info, false);
    RKWriteTitlePairs(out, info->pairCount, info->pairs, 2, false);
    RKWriteTitleBlock(out, 5, "Hello", 2, false);
    std::rewind(out);
    char line[512];
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    // The comparison ends at the terminator, so it covers the whole line. The numbers are the
    // defaults scaled by 255 and cut off: 0.65 gives 165, 0.5 gives 127 and 0.35 gives 89.
    EXPECT_EQ(0, std::strncmp(line, "TitleInfo: fore(59904/59904/59904) back(0/0/0) overBlack(0) tvSafe(1) "
                                    "font(Times-Roman) speed(165) dir(1) fontSizeScale(127) hangTime(89)\n",
                              sizeof line));
    // The caller reads the Begin line itself, since the reader takes the pair count as an argument
    // and starts with the first title.
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    EXPECT_STREQ("  BeginTitlePairs: 2\n", line);
    // The reader allocates the array and hands it over, so the test disposes of it with the same
    // count of 2.
    RKTitlePair* pairs = nullptr;
    RKReadTitlePairs(out, 2, &pairs, 2, info);
    EXPECT_STREQ("My Cool Movie", pairs[0].title);
    EXPECT_STREQ("", pairs[1].subTitle) << "an empty subtitle is an empty string";
    RKDisposeTitlePairs(2, pairs);
    // RKReadTitlePairs stops right after the last pair it was asked for, which leaves the End line
    // for the caller.
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    EXPECT_STREQ("  EndTitlePairs\n", line);
    ASSERT_TRUE(std::fgets(line, sizeof line, out));
    EXPECT_STREQ("BeginTitleBlock: 5 2\n", line);
    char* block = nullptr;
    RKReadTitleBlock(out, 5, &block, 2);
    EXPECT_STREQ("Hello", block);
    RKDisposePtr(block);
    std::fclose(out);
    RKDisposeTitleInfo(info);
}

// Block lengths come from project files and the preferences: one that
// leaves no room for the terminator is refused, and the block in hand stays.
TEST_F(TitleSettingsTest, BlockLengthsWithoutRoomForTheEnd)
{
    // Four bytes hold "old" and its terminator. The block has to be a real allocation, because it
    // is handed to the reader by address and disposed of afterwards.
    char* block = RKNewPtrClear(4);
    std::strcpy(block, "old");
    // The block needs length + 1 bytes: -1 leaves room for nothing, and the largest 32-bit value
    // cannot be increased without overflowing.
    for (std::int32_t length : {-1, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(length);
        FILE* in = Stream("Hello\n");
        try {
            RKReadTitleBlock(in, length, &block, 0);
            ADD_FAILURE() << "read";
        } catch (const RKException& failure) {
            EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
        }
        EXPECT_STREQ("old", block);
        std::fclose(in);
    }
    RKDisposePtr(block);

    // The preferences treat a bad length differently from the text form: nothing is thrown, the
    // record keeps the length it had and the stored text is still taken.
    for (std::int32_t length : {-5, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(length);
        _RKPluginTitleInfo* info = Fresh();
        const std::int32_t before = info->blockLength;
        auto stored = LMMutableDictionary::dictionary();
        stored->setObject(LMNumber::numberWithInt(length), "length");
        stored->setObject(LMMake<LMString>("Hi"), "text");
        LMUserDefaults::standardUserDefaults().setObject(stored.get(), "TitleBlock");
        RKReadTitleBlockPrefs(info);
        EXPECT_EQ(before, info->blockLength) << "the stored length is passed over";
        EXPECT_STREQ("Hi", info->block);
        // The kept length belongs to the default block and not to "Hi", so this checks that a copy
        // made while the two disagree still gives the right text.
        _RKPluginTitleInfo* copy = RKNewTitleInfoCopy(info);
        EXPECT_STREQ("Hi", copy->block);
        RKDisposeTitleInfo(copy);
        RKDisposeTitleInfo(info);
    }
}

TEST_F(TitleSettingsTest, PairReadingErrors)
{
    struct Case {
        std::string text;
        const char* message;
    };
    // Keywords must match exactly, so "Sub Title:" and "Titel:" are both refused by naming the
    // keyword that was expected. The first and last inputs end before any subtitle line, and the
    // 600-character title gives the same message as the short one.
    const Case cases[] = {
        {"Title: A\n", "premature EOF reading title pairs"},
        {"Title: A\nSub Title: B\n", "keyword SubTitle: not found while reading title pairs"},
        {"Titel: A\nSubTitle: B\n", "keyword Title: not found while reading title pairs"},
        {"Title: " + std::string(600, 'x') + "\n", "premature EOF reading title pairs"},
    };
    _RKPluginTitleInfo* info = Fresh();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        FILE* in = Stream(c.text);
        // Each round starts from null, so the reader never gets an array that the round before has
        // already disposed of.
        RKTitlePair* pairs = nullptr;
        try {
            RKReadTitlePairs(in, 1, &pairs, 0, info);
            ADD_FAILURE() << "read";
        } catch (const RKException& failure) {
            EXPECT_EQ(kRKParseFailure, failure.failureMode);
            EXPECT_STREQ(c.message, failure.errorMessage);
            EXPECT_STREQ("UNKNOWN MODULE", failure.moduleName);
        }
        // A failed read does not take its array back from the caller, so whatever it left in pairs
        // is released here.
        RKDisposeTitlePairs(1, pairs);
        std::fclose(in);
    }
    RKDisposeTitleInfo(info);
}

} // namespace
