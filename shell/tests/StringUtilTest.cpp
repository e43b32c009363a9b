/*
 * Exercises the shell's text helpers and time texts, mostly through tables of input and expected
 * output whose loops name the failing row with SCOPED_TRACE. Some lookups read the application's
 * own string tables, while the TestBundle fixture writes a small bundle to disk so that formats,
 * missing variants and caching can be controlled. The byte-size test needs a neighbour double for
 * its number and unit, and runs its cases in child processes.
 */
#include "shell/StringUtil.h"
#include "shell/DateTimeUtil.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/flint/FLTime.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

using ShellTest::S;

// A missing text shows up as one space, neither the key nor an empty string, while a missing Info
// key gives null; callers have to test for the two differently.
TEST(StringUtilLookup, MissingKeysAnswerOneSpace)
{
    EXPECT_EQ(StringUtil::localizedString("OK")->utf8(), "OK");
    EXPECT_EQ(StringUtil::localizedString("no-such-key")->utf8(), " ");
    EXPECT_EQ(StringUtil::stringFromTable("NoSuchTable", "OK")->utf8(), " ");
    // A count variant the table lacks is " " used as a format: still " ".
    EXPECT_EQ(StringUtil::localizedCountString("no-such-base", 3)->utf8(), " ");
    EXPECT_EQ(StringUtil::stringWithKey("LCBundleName")->utf8(), "Torvel");
    EXPECT_FALSE(StringUtil::stringWithKey("NoSuchInfoKey"));
}

TEST(StringUtilLookup, CountAndValueSuffixes)
{
    // The largest uint32_t must still select Many; read as a signed number it would be -1.
    struct CountCase {
        uint32_t count;
        const char* key;
    } counts[] = {{0, "base-None"}, {1, "base-One"}, {2, "base-Many"}, {4294967295u, "base-Many"}};
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(StringUtil::countKey("base", c.count), c.key);
    }
    struct ValueCase {
        // The last row is FLT_EPSILON, which already counts as positive, whereas 1e-8 on either
        // side of zero counts as zero. The tolerance is therefore exclusive at its upper end.
        float value;
        const char* key;
    } values[] = {{0.0f, "v-Zero"},      {1e-8f, "v-Zero"},     {-1e-8f, "v-Zero"},
                  {0.5f, "v-Positive"}, {-0.5f, "v-Negative"}, {1.1920929e-07f, "v-Positive"}};
    for (const ValueCase& c : values) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(StringUtil::valueKey("v", c.value), c.key);
    }
}

// A bundle of our own, to see the count texts formatted and the
// enumeration resource read once.
class TestBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The running test's name goes into both the folder and the bundle identifier, so the
        // tests of this fixture get separate bundles even within one process.
        mFolder = ShellTest::freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(mFolder / "Resources" / "en.lproj");
        ShellTest::WriteFileText(mFolder / "Info.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                             "<key>LCBundleIdentifier</key><string>org.torvel.test." +
                                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                 "</string></dict></plist>");
        // The gain texts have a Negative variant alone, which lets a positive value exercise the
        // missing-key path. The None text has no placeholder, so the count passed to it goes
        // unused.
        ShellTest::WriteFileText(mFolder / "Resources" / "en.lproj" / "Localizable.strings",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                             "<key>clips-None</key><string>No clips</string>"
                             "<key>clips-One</key><string>%u clip</string>"
                             "<key>clips-Many</key><string>%u clips</string>"
                             "<key>gain-Negative</key><string>%.1f dB</string>"
                             "</dict></plist>");
        ShellTest::WriteFileText(mFolder / "Resources" / "en.lproj" / "EnumeratedStrings.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                             "<key>colours</key><array><string>red</string><string>green</string></array>"
                             "<key>notAnArray</key><string>x</string>"
                             "</dict></plist>");
        mBundle = LMBundle::bundleWithPath(mFolder);
        ASSERT_NE(mBundle, nullptr);
    }
    std::filesystem::path mFolder;
    LMBundle* mBundle = nullptr;
};

TEST_F(TestBundle, CountTextsAreFormattedWithTheCount)
{
    EXPECT_EQ(StringUtil::localizedCountString(mBundle, "clips", 0)->utf8(), "No clips");
    EXPECT_EQ(StringUtil::localizedCountString(mBundle, "clips", 1)->utf8(), "1 clip");
    EXPECT_EQ(StringUtil::localizedCountString(mBundle, "clips", 7)->utf8(), "7 clips");
    // Picks the Many variant for 7 but leaves the placeholder in, unlike the count version above.
    EXPECT_EQ(StringUtil::localizedFormatString(mBundle, "clips", 7)->utf8(), "%u clips");
    EXPECT_EQ(StringUtil::localizedValueString(mBundle, "gain", -2.5f)->utf8(), "-2.5 dB");
    EXPECT_EQ(StringUtil::localizedValueString(mBundle, "gain", 2.5f)->utf8(), " ");
}

TEST_F(TestBundle, EnumerationEntriesAndTheirEnds)
{
    EXPECT_EQ(StringUtil::localizedStringFromEnumeration("colours", 1, mBundle)->utf8(), "green");
    EXPECT_FALSE(StringUtil::localizedStringFromEnumeration("colours", 2, mBundle)); // index == count
    EXPECT_FALSE(StringUtil::localizedStringFromEnumeration("notAnArray", 0, mBundle));
    EXPECT_FALSE(StringUtil::localizedStringFromEnumeration("noSuchName", 0, mBundle));
    // A null bundle answers null, whereas a bundle without the resource raises, as checked below.
    EXPECT_FALSE(StringUtil::stringFromEnumeration("colours", 0, nullptr, "EnumeratedStrings", "plist"));

    // Read once: the second request does not go back to the disk.
    std::filesystem::remove(mFolder / "Resources" / "en.lproj" / "EnumeratedStrings.plist");
    // Entry 0 was not requested from this bundle before, so the whole resource must have been
    // kept, not just the entry already returned.
    EXPECT_EQ(StringUtil::localizedStringFromEnumeration("colours", 0, mBundle)->utf8(), "red");

    try {
        StringUtil::nonLocalizedStringFromEnumeration("colours", 0, mBundle);
        FAIL() << "a missing resource must raise";
    } catch (const LMException& e) {
        EXPECT_EQ(e.name(), LMGenericException);
        EXPECT_EQ(e.reason()->utf8(), "can't load nonLocEnumStrings.plist: (null)");
    }
}

TEST(StringUtilEnumerations, ApplicationTablesAnswer)
{
    EXPECT_EQ(StringUtil::localizedStringFromEnumeration("generalStrings", 1)->utf8(), "MB");
    // Null without an exception: unlike the test bundle, the application has the non-localized
    // resource, but not this entry.
    EXPECT_FALSE(StringUtil::nonLocalizedStringFromEnumeration("generalStrings", 0));
}

TEST(StringUtilTrailingCount, ReadsAndRaisesTheCount)
{
    // The location is where the counted suffix starts, delimiter included, in characters and not
    // bytes: in "Été 2" the space is at 3. A count of 0 is treated as no count, so "Clip 0"
    // becomes "Clip 0 1". Text after the digits is dropped on increment, so "Take 3b" becomes
    // "Take 4". In the eleven-digit row the kept part is "Take 1", to which the delimiter and
    // 345678902 are added.
    struct Case {
        const char* text;
        const char* delim;
        int32_t count;
        uint32_t location;
        const char* next;
    } cases[] = {
        {"Clip", " ", 0, KXNotFound, "Clip 1"},
        {"Clip 1", " ", 1, 4, "Clip 2"},
        {"Clip 9", " ", 9, 4, "Clip 10"},
        {"Clip 0", " ", 0, KXNotFound, "Clip 0 1"},
        {"Take abc", " ", 0, KXNotFound, "Take abc 1"},
        {"Take 3b", " ", 3, 4, "Take 4"},
        // Only the last nine of eleven digits are read; the range then starts
        // at the digit before them, not at the delimiter.
        {"Take 12345678901", " ", 345678901, 6, "Take 1 345678902"},
        {"clip_3", "_", 3, 4, "clip_4"},
        {"movie", "_tmp_", 0, KXNotFound, "movie_tmp_1"},
        {"movie_tmp_1", "_tmp_", 0, KXNotFound, "movie_tmp_1_tmp_1"},
        {"Été 2", " ", 2, 3, "Été 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The odd starting location shows that the function writes KXNotFound itself; an untouched
        // range would still hold 12345.
        KXTextRange range{12345, 0};
        EXPECT_EQ(StringUtil::getTrailingCount(S(c.text).get(), c.delim, &range), c.count);
        EXPECT_EQ(range.location, c.location);
        EXPECT_EQ(StringUtil::incrementTrailingCount(S(c.text).get(), c.delim)->utf8(), c.next);
    }
}

TEST(StringUtilTruncation, CutsToTheByteBudget)
{
    // The budget counts UTF-8 bytes, and whole characters are kept: two four-byte emoji take 8 of
    // 9 bytes, and a third would need 12. The cut is not grown back after halving: "ééééa" takes 9
    // bytes although the b would still fit in 10.
    struct Case {
        const char* text;
        int32_t budget;
        const char* result;
    } cases[] = {
        {"short", 10, "short"},
        {"abcdefghijklmnop", 10, "abcdefghij"},
        // 20 characters whose first 10 take 14 bytes: halved to 5 characters.
        {"ééééabcdefghijklmnop", 10, "ééééa"},
        // Halving still leaves 5 three-byte characters (15 bytes) over a budget
        // of 10: whole characters go until it fits.
        {"日本語の文字列をここに並べた", 10, "日本語"},
        {"😀😀😀😀😀😀", 9, "😀😀"},
        {"anything", 0, ""},
        {"anything", -4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LMRef<LMString> cut = StringUtil::truncateString(S(c.text).get(), c.budget);
        EXPECT_EQ(cut->utf8(), c.result);
        // std::max matters for the row with -4: converted directly to size_t it would be huge and
        // the check could not fail.
        EXPECT_LE(cut->utf8().size(), static_cast<size_t>(std::max(c.budget, 0)));
    }
}

TEST(StringUtilFileNames, BadCharactersAndExtensions)
{
    // Spaces next to a removed character or at the ends go too, so "My: Movie" loses its space
    // while "My Movie" keeps it. Invisible characters such as the soft hyphen and zero-width space
    // count as bad.
    struct Case {
        const char* name;
        const char* cleaned;
    } cases[] = {
        {"My: Movie", "MyMovie"},
        {"  a/b  ", "ab"},
        {"My Movie", "My Movie"},
        {"tab\there\\x", "tabherex"},
        {"a\u200Bb\u00ADc\u0085d", "abcd"},
        {"\n\r", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringUtil::stringWithBadCharactersRemovedFromFileName(S(c.name).get())->utf8(), c.cleaned);
    }
    // The extension is matched without regard to case, and the name's own spelling is kept.
    EXPECT_EQ(StringUtil::stringWithFileName(S("Holiday.MOV").get(), ".mov")->utf8(), "Holiday.MOV");
    EXPECT_EQ(StringUtil::stringWithFileName(S("Holiday").get(), ".mov")->utf8(), "Holiday.mov");
    EXPECT_EQ(StringUtil::stringWithFileName(S("ov").get(), ".mov")->utf8(), "ov.mov");
}

TEST(StringUtilCodes, FourCharCodesAndEncodings)
{
    EXPECT_EQ(StringUtil::stringFromFourCharCode(FourCC("dvc!"))->utf8(), "dvc!");
    EXPECT_EQ(StringUtil::fourCharCodeFromString(S("MooV").get()), FourCC("MooV"));
    // Short text is filled with zero bytes at the end: a is 0x61 and b is 0x62. The reverse call
    // drops them again.
    EXPECT_EQ(StringUtil::fourCharCodeFromString(S("ab").get()), 0x61620000u);
    EXPECT_EQ(StringUtil::stringFromFourCharCode(0x61620000u)->utf8(), "ab");
    // An older code with a Mac Roman byte (0xA9 is the copyright sign).
    EXPECT_EQ(StringUtil::stringFromFourCharCode(0xA9616263u)->utf8(), "\u00A9abc");
    // Codes and their strings turn into each other whatever their bytes:
    // each byte is one Mac Roman character.
    for (FourCharCode code : {0xA9616263u, 0x8E8F9092u, 0xFFFEC3A9u, FourCC("dvc!"), 0x61620000u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(StringUtil::fourCharCodeFromString(StringUtil::stringFromFourCharCode(code).get()), code);
    }
    EXPECT_EQ(StringUtil::stringFromFourCharCode(0xC3A96162u)->utf8(), "\u221A\u00A9ab");
    // A character Mac Roman lacks becomes '?'.
    EXPECT_EQ(StringUtil::fourCharCodeFromString(S("\u65E5b\u00E9z").get()), FourCC("?b\x8Ez"));

    EXPECT_EQ(StringUtil::stringWithCString(nullptr, "Helvetica")->utf8(), "");
    EXPECT_EQ(StringUtil::stringWithCString("Caf\xC3\xA9", "Helvetica")->utf8(), "Café");

    EXPECT_EQ(StringUtil::stringWithString(S("Café").get(), kTextEncodingMacRoman, false)->utf8(), "Café");
    // With false, a character the encoding lacks makes the result null; with true it becomes a
    // question mark. Empty text gives null even with true.
    EXPECT_FALSE(StringUtil::stringWithString(S("日本").get(), kTextEncodingMacRoman, false));
    EXPECT_EQ(StringUtil::stringWithString(S("a日b").get(), kTextEncodingMacRoman, true)->utf8(), "a?b");
    EXPECT_FALSE(StringUtil::stringWithString(S("").get(), kTextEncodingUTF8, true));
}

TEST(StringUtilByteSizes, DecimalSeparatorIsReadOnceAndOnlyAChangeIsKept)
{
    // A fresh process each time, even when every test runs in one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The separator is kept for the life of the process, so each case runs
    // in a process of its own.
    struct Case {
        const char* separator; // nullptr: none stored
        const char* expected;
    } cases[] = {{",", "1,50 MB"}, {".", "1.50 MB"}, {"", "1.50 MB"}, {nullptr, "1.50 MB"}};
    // The double answers 1.50 and MB for any size, so the rows differ in the separator alone; an
    // empty one leaves the point in place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.separator ? c.separator : "(none)");
        // The child reports through its exit code, since expectations failing there would not be
        // recorded in the parent; 0 means that both texts matched.
        EXPECT_EXIT(
            {
                ShellTest::NeighbourDouble neighbours;
                if (c.separator)
                    LMUserDefaults::standardUserDefaults().setObject(S(c.separator).get(), "LMDecimalSeparator");
                bool first = StringUtil::fileSizeStringFromBytes(1572864)->utf8() == c.expected;
                // Changing it later has no effect.
                LMUserDefaults::standardUserDefaults().setObject(S(";").get(), "LMDecimalSeparator");
                bool second = StringUtil::fileSizeStringFromBytes(1572864)->utf8() == c.expected;
                std::_Exit(first && second ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(DateTimeUtilTest, RemainingTimeTexts)
{
    // Ticks run at 60 per second, so a minute is 3600. Elapsed time is faked by moving the start
    // back: half done after 20 minutes (72000 ticks) leaves another 20. At 1% and at 0 the text is
    // empty.
    uint32_t now = TickCount();
    struct Case {
        float fraction;
        double elapsedMinutes;
        const char* text;
    } cases[] = {
        {0.01f, 5, ""},
        {0.0f, 5, ""},
        {0.5f, 20, "About 20 minutes remaining"},
        {0.5f, 1.4, "About a minute remaining"},
        {0.5f, 0.9, "Less than a minute remaining"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMinutes);
        uint32_t start = now - static_cast<uint32_t>(c.elapsedMinutes * 3600);
        EXPECT_EQ(DateTimeUtil::timeRemainingStringForPercentDone(c.fraction, start)->utf8(), c.text);
    }
}

TEST(DateTimeUtilTest, WaitsOnlyForWhatRemains)
{
    double start = DateTimeUtil::secondsSinceStartup();
    EXPECT_GT(start, 0);
    DateTimeUtil::waitForSeconds(0.05);
    double afterWait = DateTimeUtil::secondsSinceStartup();
    EXPECT_GE(afterWait - start, 0.05);
    // A start time further back than the wait returns at once.
    DateTimeUtil::waitForSeconds(0.5, afterWait - 10);
    // The limit is half of the requested 0.5 seconds: a full wait would exceed it, while
    // scheduling delays still have room.
    EXPECT_LT(DateTimeUtil::secondsSinceStartup() - afterWait, 0.25);
}

} // namespace
