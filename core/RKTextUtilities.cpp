// Length-prefixed strings beside the framework's text, number and byte-size
// texts for the user, and the alerts the core raises itself.
#include "core/RKTextUtilities.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLNumberLocale.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The largest value a length byte can hold. A buffer of 256 bytes thus fits either the length byte
// and the text, or the text and a terminator.
constexpr int32_t kPStringMax = 255;
constexpr double kBytesPerDisplayMegabyte = 1024000.0;
// Used only by RKFormatByteSize. RKFormatByteCount divides by the smaller display megabyte, so the
// two functions switch units at different sizes.
constexpr double kBytesPerMegabyte = 1048576.0;
// Entries of "generalStrings".
constexpr int32_t kGigabyteWord = 0;
constexpr int32_t kMegabyteWord = 1;
constexpr int32_t kKilobyteWord = 2;
// Entries of "alertStrings".
constexpr int32_t kErrorMessageAlert = 7;
constexpr int32_t kErrorMessageExplanation = 8;
constexpr int32_t kFileTooBigStatus = -1310;
constexpr int32_t kFileTooBigStatusOld = -1309;
// Room for any byte-size text the formats below make.
constexpr size_t kSizeTextCapacity = 32;

// The script's number format: decimal point and thousands separator. The
// host's locale supplies them; a locale without a separator groups with a
// comma, as the default script does.
struct NumberFormat {
    char decimalPoint;
    char thousandsSeparator;
};

// On false the caller's format is left as it was, so callers must give up instead of using it.
bool readNumberFormat(NumberFormat* format)
{
    const std::lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->decimal_point == nullptr)
        return false;
    format->decimalPoint = conventions->decimal_point[0];
    const char* separator = conventions->thousands_sep;
    format->thousandsSeparator = (separator != nullptr && separator[0] != 0) ? separator[0] : ',';
    return true;
}

// The output needs room for the length byte and up to 255 characters. Longer text is cut, and no
// terminator is written.
void storePString(unsigned char* out, const std::string& text)
{
    const size_t length = text.size() > kPStringMax ? kPStringMax : text.size();
    out[0] = static_cast<unsigned char>(length);
    std::memcpy(out + 1, text.data(), length);
}

void copyUnitWord(unsigned char* unitWord, int32_t entry)
{
    char word[kPStringMax + 1] = {};
    KXCopyLocalizedEnumCString(word, sizeof word, "generalStrings", entry);
    storePString(unitWord, word);
}

void writeSize(char* text, const char* format, double value)
{
    std::snprintf(text, kSizeTextCapacity, format, value);
}

// Reserves three UTF-8 bytes for each input byte plus one, so 10 bytes of text get a buffer of 31,
// which is then trimmed to what was written. A failed conversion gives null, whereas the display
// variant below is meant for text that must be shown regardless.
LMRef<LMString> stringFromProcessText(const char* text)
{
    const size_t length = std::strlen(text);
    std::string utf8(length * 3 + 1, '\0');
    ByteCount written = 0;
    if (FLConvertTextToUTF8(RKGetProcessTextEncoding(), text, length, utf8.data(), utf8.size(), &written) != noErr)
        return nullptr;
    utf8.resize(written);
    return LMString::string(utf8);
}

// A name or message for an alert: shown whatever bytes it holds (a Linux
// file name need not be valid in the process encoding).
LMRef<LMString> displayStringFromProcessText(const char* text)
{
    return LMString::string(FLTextToUTF8ForDisplay(RKGetProcessTextEncoding(), text));
}

// Without a format the argument is shown alone, so a missing localized string does not suppress
// the alert.
LMRef<LMString> formatWithText(LMString* format, LMString* argument)
{
    const LMFormatArg arguments[] = {LMFormatArg(argument)};
    return LMMake<LMString>(LMString::formatText(format ? format->UTF8String() : "%@", arguments));
}

} // namespace

// Groups from the last digit backwards and then reverses the result, so 1234567 becomes 1,234,567
// with a comma separator. If the number format cannot be read, the output is left untouched.
void RKFormatThousands(int32_t number, unsigned char* out)
{
    NumberFormat format{};
    if (!readNumberFormat(&format))
        return;
    const std::string digits = std::to_string(number);
    std::string grouped;
    int counted = 0;
    for (auto each = digits.rbegin(); each != digits.rend(); ++each) {
        // The minus sign takes no separator in front of it: -123456 gives -123,456 and not
        // -,123,456.
        if (counted > 0 && counted % 3 == 0 && *each != '-')
            grouped.push_back(format.thousandsSeparator);
        grouped.push_back(*each);
        ++counted;
    }
    storePString(out, std::string(grouped.rbegin(), grouped.rend()));
}

void RKFormatByteCount(uint32_t count, uint32_t unit, char* text, unsigned char* unitWord)
{
    // Multiplied as doubles, because the product of two 32-bit counts can exceed 32 bits.
    const double size = static_cast<double>(count) * static_cast<double>(unit);
    unitWord[0] = 0;
    // The display megabyte is 1,024,000 bytes, not 2^20.
    const double megabytes = size / kBytesPerDisplayMegabyte;
    if (megabytes < 1.0) {
        // The fraction is dropped and not rounded, so 1535 bytes show as 1 and 500 bytes as 0.
        std::snprintf(text, kSizeTextCapacity, "%d", static_cast<int32_t>(size / 1024.0));
        copyUnitWord(unitWord, kKilobyteWord);
        return;
    }
    const double gigabytes = megabytes / 1024.0;
    if (gigabytes <= 1.0) {
        const float rounded = static_cast<float>(megabytes);
        // From 100 megabytes up the decimal is dropped: 150.4 is shown as 150, but 12.34 as 12.3.
        writeSize(text, static_cast<int64_t>(rounded) > 99 ? "%3.0f" : "%3.1f", rounded);
        copyUnitWord(unitWord, kMegabyteWord);
        return;
    }
    writeSize(text, "%3.2f", static_cast<float>(gigabytes));
    RKLocalizeDecimalPoint(text);
    copyUnitWord(unitWord, kGigabyteWord);
}

void RKFormatByteSize(double bytes, char* text, unsigned char* unitWord)
{
    const double megabytes = bytes * (1.0 / kBytesPerMegabyte);
    if (megabytes < 1.0) {
        // Below 2^20 bytes the value fits a uint32_t. The other function may still choose
        // megabytes: 1,030,000 bytes are under one megabyte here but over one display megabyte
        // there, and show as 1.0.
        RKFormatByteCount(static_cast<uint32_t>(bytes), 1, text, unitWord);
        return;
    }
    unitWord[0] = 0;
    const double gigabytes = megabytes / 1024.0;
    if (gigabytes <= 1.0) {
        writeSize(text, static_cast<int64_t>(megabytes) > 99 ? "%3.0f" : "%3.1f", megabytes);
        copyUnitWord(unitWord, kMegabyteWord);
        return;
    }
    // Keeps about three significant digits: 5.25, then 12.3, then 150.
    writeSize(text, gigabytes < 10.0 ? "%3.2f" : gigabytes < 100.0 ? "%3.1f" : "%3.0f", gigabytes);
    RKLocalizeDecimalPoint(text);
    copyUnitWord(unitWord, kGigabyteWord);
}

// Replaces one character with one character in place, so the text keeps its length.
void RKLocalizeDecimalPoint(char* text)
{
    NumberFormat format{};
    if (text == nullptr || !readNumberFormat(&format))
        return;
    const char point = format.decimalPoint;
    // A digit, a minus sign or a terminator in place of the point would change or cut the number,
    // and a plain point needs no work.
    if ((point >= '0' && point <= '9') || point == '-' || point == 0 || point == '.')
        return;
    const size_t length = std::strlen(text);
    // The first and last characters are skipped, so only a point with text on both sides is
    // replaced. With a comma, 1.25 becomes 1,25 while .5 stays as it is.
    for (size_t i = 1; i + 1 < length; ++i) {
        if (text[i] == '.') {
            text[i] = point;
            return;
        }
    }
}

// The output must hold 256 bytes, since the text is first written as a C string and then shifted
// to make room for the length byte. Leftover seconds are dropped: 3725 seconds give 01:02.
void RKFormatHoursMinutes(int32_t seconds, unsigned char* out)
{
    const auto hours = static_cast<int16_t>(seconds / 3600);
    const int32_t minutes = (seconds % 3600) / 60;
    std::snprintf(reinterpret_cast<char*>(out), kPStringMax + 1, "%02d:%02d", hours, minutes);
    RKCStringToPString(reinterpret_cast<char*>(out));
}

void RKParseFloatPString(unsigned char* text, float* value)
{
    // Read from a terminated copy: a full 255-character string has no room
    // for the terminator in its own buffer.
    char copy[kPStringMax + 1];
    const size_t length = text[0];
    std::memcpy(copy, text + 1, length);
    copy[length] = 0;
    float parsed = 0.0f;
    // Numbers in files are read and written with "." whatever the locale.
    FLCNumberScope cNumbers;
    // Empty or non-numeric text leaves the value unchanged, so callers should set a default first.
    // Text after the number is ignored.
    if (std::sscanf(copy, "%f", &parsed) == 1 && value != nullptr)
        *value = parsed;
}

void RKFormatFloatPString(unsigned char* out, double value)
{
    char text[512];
    // Must be in place before the number is formatted and last until that is done, or a locale's
    // comma could end up in the text.
    FLCNumberScope cNumbers;
    const int length = std::snprintf(text, sizeof text, "%G", value);
    // At most 254 characters are kept, and no terminator is written. The format gives six
    // significant digits, so 1234567 becomes 1.23457E+06.
    const int kept = length >= kPStringMax ? kPStringMax - 1 : length;
    std::memcpy(out + 1, text, static_cast<size_t>(kept));
    out[0] = static_cast<unsigned char>(kept);
}

// Returns the position after the prefix, or null if the text does not start with it, and stores
// the same answer in rest. An empty prefix matches and returns the text itself.
const char* RKMatchPrefix(const char* text, const char* prefix, const char** rest)
{
    const size_t length = std::strlen(prefix);
    const char* after = std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
    if (rest != nullptr)
        *rest = after;
    return after;
}

// The count of spaces is stored even when the prefix does not match. Only spaces are skipped, not
// tabs.
const char* RKMatchPrefixAfterSpaces(const char* text, const char* prefix, const char** rest, int16_t* spaces)
{
    int16_t count = 0;
    while (*text == ' ') {
        ++text;
        ++count;
    }
    if (spaces != nullptr)
        *spaces = count;
    return RKMatchPrefix(text, prefix, rest);
}

void RKDeletePStringPrefix(unsigned char* text, int16_t count)
{
    if (count <= 0)
        return;
    // Deleting as many characters as there are, or more, leaves an empty string. Otherwise the
    // rest moves forward: Hello less 2 becomes llo with length 3.
    if (text[0] <= count) {
        text[0] = 0;
        return;
    }
    const int remaining = text[0] - count;
    std::memmove(text + 1, text + 1 + count, static_cast<size_t>(remaining));
    text[0] = static_cast<unsigned char>(remaining);
}

void RKCopyPString(unsigned char* destination, const unsigned char* source)
{
    // Copies the length byte with the text. The two buffers may overlap, but the destination must
    // have room for the source's length plus one.
    std::memmove(destination, source, static_cast<size_t>(source[0]) + 1);
}

// Changes only the letters A to Z and copies other bytes as they are. Source and destination may
// be the same buffer.
void RKCopyPStringLowercase(unsigned char* destination, const unsigned char* source)
{
    const int length = source[0];
    destination[0] = source[0];
    for (int i = 1; i <= length; ++i) {
        const unsigned char c = source[i];
        destination[i] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    }
}

// Lengths are compared first, so b sorts before aa. Zero means equal, but the sign does not give
// alphabetical order.
int16_t RKComparePStrings(const unsigned char* a, const unsigned char* b)
{
    if (a[0] != b[0])
        return static_cast<int16_t>(a[0] - b[0]);
    for (int i = 1; i <= a[0]; ++i)
        if (a[i] != b[i])
            return static_cast<int16_t>(a[i] - b[i]);
    return 0;
}

// Works in place: the text moves down over the length byte, which frees exactly the one byte the
// terminator needs.
void RKPStringToCString(unsigned char* text)
{
    const size_t length = text[0];
    std::memmove(text, text + 1, length);
    text[length] = 0;
}

void RKCStringToPString(char* text)
{
    // A length byte holds at most 255: longer text is cut there rather than
    // moved past the end of a 256-byte buffer.
    size_t length = std::strlen(text);
    if (length > kPStringMax)
        length = kPStringMax;
    // The last character lands where the terminator was, so the result is no longer a C string and
    // the buffer need not grow.
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(static_cast<unsigned char>(length));
}

void RKDeleteCChars(char* text, int32_t position, int32_t count)
{
    const auto length = static_cast<int64_t>(std::strlen(text));
    // A range that does not lie wholly inside the text deletes nothing. The 64-bit sum keeps a
    // large position and count from wrapping past this test.
    if (count < 1 || position < 0 || static_cast<int64_t>(position) + count > length)
        return;
    // The extra byte carries the terminator along. Deleting 2 characters at position 1 of abcdef
    // moves four bytes and leaves adef.
    std::memmove(text + position, text + position + count, static_cast<size_t>(length - position - count + 1));
}

void RKInsertCString(char* text, int32_t position, const char* insertion, int32_t capacity)
{
    const auto length = static_cast<int64_t>(std::strlen(text));
    const auto inserted = static_cast<int64_t>(std::strlen(insertion));
    // Capacity includes the terminator, so adding 2 characters to 5 needs a capacity of 8. Text
    // that does not fit is not inserted at all.
    if (inserted == 0 || length + inserted >= capacity || position < 0 || position > length)
        return;
    // The tail moves before the insertion is copied, so the insertion must not point into the text
    // itself.
    std::memmove(text + position + inserted, text + position, static_cast<size_t>(length - position + 1));
    std::memcpy(text + position, insertion, static_cast<size_t>(inserted));
}

void RKGetIndString(unsigned char* out, int16_t resourceID, int16_t index)
{
    storePString(out, LMBundle::mainBundle()->indexedString(resourceID, index));
}

LMString* RKCreateCFStringFromIndString(int16_t resourceID, int16_t index)
{
    // Detaching hands the reference to the caller, who has to release it.
    return LMString::string(LMBundle::mainBundle()->indexedString(resourceID, index)).detach();
}

LMString* RKCreateCFStringFromCString(const char* text)
{
    if (text == nullptr)
        return nullptr;
    return stringFromProcessText(text).detach();
}

LMRef<LMString> RKGetNamedStringListEntry(const char* listName, int16_t index)
{
    // List entries are numbered from 1 here but from 0 in the bundle call, so entry 1 is looked up
    // as 0. A lookup that throws LMException gives null like a bad index.
    if (index < 1)
        return nullptr;
    try {
        return LMBundle::mainBundle()->stringFromEnumeration(listName, static_cast<uint32_t>(index - 1),
                                                              "EnumeratedStrings", "plist");
    } catch (const LMException&) {
        return nullptr;
    }
}

void RKShowCantOpenFileAlert(unsigned char* fileName)
{
    // Converts the caller's buffer in place, so it holds a C string afterwards and must not be
    // read again as a length-prefixed one.
    RKPStringToCString(fileName);
    LMRef<LMString> name = displayStringFromProcessText(reinterpret_cast<const char*>(fileName));
    LMRef<LMString> message = formatWithText(KXLocalizedString("kAlertCantOpenFile").get(), name.get());
    RKShell().KXAlertWithText(1, message.get(), false);
}

void RKShowOSErrExceptionAlert(RKException failure)
{
    // Other kinds of failure, and a status of zero, return without showing an alert.
    if (failure.failureMode != kRKOSStatusFailure || failure.osStatus == 0)
        return;
    if (failure.osStatus == kFileTooBigStatus || failure.osStatus == kFileTooBigStatusOld) {
        RKShell().KXAlertWithMessageKey(0, "kAlertFileTooBig", false);
        return;
    }
    LMRef<LMString> message =
        LMString::stringWithFormat("%@ (%d)", KXLocalizedString("kOSErrExceptionAlert"), failure.osStatus);
    RKShell().KXAlertWithText(0, message.get(), false);
}

void RKShowPascalMessageAlert(const unsigned char* message)
{
    // The message is const, so it is copied here for termination. The buffer fits the longest
    // possible message, 255 characters, and its terminator.
    char text[kPStringMax + 1];
    std::memcpy(text, message + 1, message[0]);
    text[message[0]] = 0;
    LMRef<LMString> argument = displayStringFromProcessText(text);
    LMRef<LMString> format = KXLocalizedStringFromEnumeration("alertStrings", kErrorMessageAlert);
    LMRef<LMString> explanation = KXLocalizedStringFromEnumeration("alertStrings", kErrorMessageExplanation);
    LMRef<LMString> shown = formatWithText(format.get(), argument.get());
    RKShell().KXAlertWithTextAndExplanation(0, shown.get(), explanation.get(), false);
}
