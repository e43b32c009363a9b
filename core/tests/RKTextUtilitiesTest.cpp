/*
 * Checks the text helpers: formatting sizes, numbers and times, editing length-prefixed and C
 * strings in place, and building alerts. Most strings here carry their length in the first byte,
 * and two small helpers convert them to and from std::string for the comparisons. The shell double
 * supplies localized strings and records each alert; a string without an entry comes back as its
 * own key, such as generalStrings#2, so tests can see which one was chosen.
 */
#include "CoreServiceDoubles.h"

#include "core/RKTextUtilities.h"
#include "testsupport/CommaLocale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using coretest::CoreTest;

// Takes the length from byte 0, so whatever lies behind the text in the buffer is ignored.
std::string pstring(const unsigned char* text)
{
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The text may have at most 255 characters, as the length has a single byte, and the buffer needs
// one byte more than the text. No terminator is written.
void setPString(unsigned char* out, const std::string& text)
{
    out[0] = static_cast<unsigned char>(text.size());
    std::memcpy(out + 1, text.data(), text.size());
}

class coreTextUtilities : public CoreTest {};

TEST_F(coreTextUtilities, ByteSizesPickTheirUnitAndPrecision)
{
    struct Case {
        uint32_t count;
        uint32_t unit;
        const char* text;
        const char* word;
    };
    // The amount is count times unit. 1024000 bytes is the point where string 1 takes over and
    // reads 1.0, so that unit equals 1000 times 1024; 1048576000 plays the same part for string 0.
    // Zero stays in the smallest unit.
    const Case counts[] = {
        {500, 1024, "500", "generalStrings#2"},
        {1024000, 1, "1.0", "generalStrings#1"},
        {200, 1024000, "200", "generalStrings#1"},
        {2, 1048576000, "2.00", "generalStrings#0"},
        {0, 1, "0", "generalStrings#2"},
    };
    for (const Case& c : counts) {
        SCOPED_TRACE(c.text);
        char text[32] = {};
        unsigned char word[256] = {};
        RKFormatByteCount(c.count, c.unit, text, word);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(pstring(word), c.word);
    }
    struct SizeCase {
        double bytes;
        const char* text;
        const char* word;
    };
    // This function divides by plain powers of 1024 instead: 5000000000 / 1073741824 is 4.66.
    // Decimals shrink as the number grows, from 4.66 to 50.0 to 500, and half of 1048576 drops to
    // the smaller unit as 512.
    const SizeCase sizes[] = {
        {5000000000.0, "4.66", "generalStrings#0"},
        {0.5 * 1048576.0, "512", "generalStrings#2"},
        {150.0 * 1048576.0, "150", "generalStrings#1"},
        {20.0 * 1048576.0, "20.0", "generalStrings#1"},
        {50.0 * 1073741824.0, "50.0", "generalStrings#0"},
        {500.0 * 1073741824.0, "500", "generalStrings#0"},
    };
    for (const SizeCase& c : sizes) {
        SCOPED_TRACE(c.text);
        char text[32] = {};
        unsigned char word[256] = {};
        RKFormatByteSize(c.bytes, text, word);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(pstring(word), c.word);
    }
}

TEST_F(coreTextUtilities, NumbersAndTimes)
{
    unsigned char out[256] = {};
    RKFormatThousands(1234567, out);
    EXPECT_EQ(pstring(out), "1,234,567");
    RKFormatThousands(999, out);
    EXPECT_EQ(pstring(out), "999");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the odd seconds are dropped, not rounded.
    RKFormatHoursMinutes(3725, out);
    EXPECT_EQ(pstring(out), "01:02");
    RKFormatFloatPString(out, 2.5);
    EXPECT_EQ(pstring(out), "2.5");
    float value = 0.0f;
    RKParseFloatPString(out, &value);
    EXPECT_FLOAT_EQ(value, 2.5f);
    // A full-length string is read without a terminator written past it.
    unsigned char full[256];
    full[0] = 255;
    // A number of 255 digits is far beyond the float range, so the test asks just for a very large
    // value.
    std::memset(full + 1, '7', 255);
    RKParseFloatPString(full, &value);
    EXPECT_GT(value, 1e30f);
    // An array rather than a literal, because the text is changed in place. The decimal separator
    // here is already a point, so nothing changes.
    char point[] = "3.25";
    RKLocalizeDecimalPoint(point);
    EXPECT_STREQ(point, "3.25");
}

TEST_F(coreTextUtilities, LengthPrefixedStrings)
{
    unsigned char a[256], b[256];
    struct Case {
        const char* a;
        const char* b;
        int16_t result;
    };
    // Where one string is the beginning of the other, the shorter sorts first.
    const Case comparisons[] = {{"abc", "abd", -1}, {"ab", "abc", -1}, {"", "", 0}, {"abc", "abc", 0},
                                {"b", "a", 1}};
    for (const Case& c : comparisons) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        setPString(a, c.a);
        setPString(b, c.b);
        EXPECT_EQ(RKComparePStrings(a, b), c.result);
    }
    // Half the letters are already lower case and must come through unchanged, while the length
    // stays 70.
    setPString(a, std::string(35, 'A') + std::string(35, 'z'));
    RKCopyPStringLowercase(b, a);
    EXPECT_EQ(b[0], 70);
    EXPECT_EQ(pstring(b), std::string(70, 'a').replace(35, 35, std::string(35, 'z')));
    setPString(a, "Keyword: value");
    // "Keyword: " is nine characters including the space. Deleting nine more from the remaining
    // five empties the string instead of letting the length byte wrap.
    RKDeletePStringPrefix(a, 9);
    EXPECT_EQ(pstring(a), "value");
    RKDeletePStringPrefix(a, 9);
    EXPECT_EQ(a[0], 0);
    setPString(a, "name");
    // Converts in the same buffer: the characters move down over the length byte, which makes room
    // for the terminator.
    RKPStringToCString(a);
    EXPECT_STREQ(reinterpret_cast<char*>(a), "name");

    // At most 255 characters move: the length byte cannot count more.
    char longText[400];
    std::memset(longText, 'x', 300);
    longText[300] = 0;
    RKCStringToPString(longText);
    EXPECT_EQ(static_cast<unsigned char>(longText[0]), 255);
    EXPECT_EQ(longText[255], 'x');
}

TEST_F(coreTextUtilities, CTextEditsRefuseWhatDoesNotFit)
{
    char text[32] = "0123456789";
    // Ten characters, two new ones and the terminator need 13 bytes, so a size of 12 leaves the
    // text untouched and 13 is just enough.
    RKInsertCString(text, 3, "ab", 12);
    EXPECT_STREQ(text, "0123456789");
    RKInsertCString(text, 3, "ab", 13);
    EXPECT_STREQ(text, "012ab3456789");
    // There is plenty of room, but position 13 lies beyond the 12 characters.
    RKInsertCString(text, 13, "x", 32);
    EXPECT_STREQ(text, "012ab3456789");
    RKDeleteCChars(text, 3, 2);
    EXPECT_STREQ(text, "0123456789");
    // Three characters from position 8 would reach 11 in a text of ten; the call deletes nothing
    // rather than the two that exist.
    RKDeleteCChars(text, 8, 3);
    EXPECT_STREQ(text, "0123456789");
    const char* rest = nullptr;
    int16_t spaces = 0;
    EXPECT_STREQ(RKMatchPrefixAfterSpaces("   Clip: x", "Clip: ", &rest, &spaces), "x");
    EXPECT_EQ(spaces, 3);
    // Without a match both the result and rest are null, so a position from an earlier match
    // cannot linger.
    EXPECT_EQ(RKMatchPrefix("Clap", "Clip", &rest), nullptr);
    EXPECT_EQ(rest, nullptr);
}

TEST_F(coreTextUtilities, AlertsOnlyForStatusFailures)
{
    RKException failure{};
    failure.failureMode = kRKFileIOFailure;
    failure.osStatus = -36;
    RKShowOSErrExceptionAlert(failure);
    EXPECT_TRUE(shell.alertTexts.empty());
    EXPECT_TRUE(shell.alertKeys.empty());
    // The status is the same -36 as before; the failure mode alone decides whether an alert
    // appears.
    failure.failureMode = kRKOSStatusFailure;
    RKShowOSErrExceptionAlert(failure);
    EXPECT_EQ(shell.alertTexts, std::vector<std::string>{"kOSErrExceptionAlert (-36)"});
    // This status has a message of its own, looked up by key, instead of the general text with the
    // number.
    failure.osStatus = -1310;
    RKShowOSErrExceptionAlert(failure);
    EXPECT_EQ(shell.alertKeys, std::vector<std::string>{"kAlertFileTooBig"});
    unsigned char message[32];
    // Neither string has an entry here, so the alert shows the bare keys, and without a
    // placeholder the message itself does not appear.
    setPString(message, "disk full");
    RKShowPascalMessageAlert(message);
    EXPECT_EQ(shell.alertTexts.back(), "alertStrings#7|alertStrings#8");
}

// A name that is not valid in the process encoding (Linux names can be any
// bytes) is shown as Halcyon Roman text, never as "(null)".
TEST_F(coreTextUtilities, AlertsShowNamesWhateverTheirBytes)
{
    shell.localized["kAlertCantOpenFile"] = "Can't open %@.";
    shell.localized["alertStrings#7"] = "Error: %@";
    struct Case {
        const char* bytes;
        const char* shown;
    };
    // The first name is valid UTF-8 and shown as such. A lone E9 is not, so the whole name is read
    // as Roman text, where that byte is a different letter, and FF FE likewise gives two accent
    // signs.
    for (const Case& c : {Case{"caf\xC3\xA9.dv", "caf\u00E9.dv"}, Case{"caf\xE9.dv", "caf\u00C8.dv"},
                          Case{"\xFF\xFE", "\u02C7\u02DB"}}) {
        SCOPED_TRACE(c.shown);
        unsigned char name[64];
        setPString(name, c.bytes);
        RKShowCantOpenFileAlert(name);
        EXPECT_EQ(shell.alertTexts.back(), std::string("Can't open ") + c.shown + ".");
        // Filled again so that the second alert starts from the same bytes.
        setPString(name, c.bytes);
        RKShowPascalMessageAlert(name);
        EXPECT_EQ(shell.alertTexts.back(), std::string("Error: ") + c.shown + "|alertStrings#8");
    }
}

// Numbers that go into files keep their point under a comma-decimal locale.
TEST_F(coreTextUtilities, FileNumbersUseAPointWhateverTheLocale)
{
    torvel::testsupport::CommaDecimalLocale comma;
    ASSERT_TRUE(comma.ready()) << comma.error();
    unsigned char text[256];
    RKFormatFloatPString(text, 1.5);
    EXPECT_EQ(pstring(text), "1.5");
    // A reader that followed the locale would stop at the point and return 2.
    setPString(text, "2.25");
    float value = 0.0f;
    RKParseFloatPString(text, &value);
    EXPECT_FLOAT_EQ(value, 2.25f);
}

} // namespace
