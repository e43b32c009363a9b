/*
 * Looks up localized texts and does small jobs on names, numbers and codes. A null bundle means
 * the main one, except for enumerations. Count and value texts first build a suffixed key, then
 * use the text found as a format. Text that is cut or searched goes through UTF-16 units or code
 * points and returns to UTF-8 at the end, because ranges and budgets are worked out in units and
 * the file-name rules in whole characters. The only state kept between calls is the decimal
 * separator for byte sizes.
 */
#include "shell/StringUtil.h"

#include "shell/KXNeighbourServices.h"
#include "shell/KXTextUnits.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMUserDefaults.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

const LMBundle* bundleOrMain(const LMBundle* bundle)
{
    return bundle ? bundle : LMBundle::mainBundle();
}

// C0 and C1 controls, DEL and the format characters, which a file name must
// not hold; plus the separators of paths on this and older systems.
bool isBadFileNameCharacter(char32_t c)
{
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
        return true;
    if (c == '\\' || c == '/' || c == ':')
        return true;
    return c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F ||
           c == 0x08E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
           (c >= 0xE0020 && c <= 0xE007F);
}

bool isWhiteSpaceOrLineBreak(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string toCodePoints(std::string_view utf8)
{
    std::u16string units = KXTextUnits::toUTF16(utf8);
    std::u32string out;
    for (std::size_t i = 0; i < units.size();) {
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600. The file-name rules need this, as some of the characters they refuse lie
        // above U+FFFF.
        std::size_t n = KXTextUnits::codePointLength(units, i);
        if (n == 2)
            out += char32_t(0x10000 + ((char32_t(units[i]) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
        else
            out += char32_t(units[i]);
        i += n;
    }
    return out;
}

std::string fromCodePoints(std::u32string_view points)
{
    std::u16string units;
    for (char32_t c : points) {
        if (c < 0x10000) {
            units += char16_t(c);
        } else {
            // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose top bits 0x3D give D83D and
            // whose low ten bits 0x200 give DE00.
            units += char16_t(0xD800 + ((c - 0x10000) >> 10));
            units += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return KXTextUnits::toUTF8(units);
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Text that is not UTF-8 is older 8-bit text, in Halcyon Roman.
LMRef<LMString> stringFromSystemBytes(std::string_view bytes)
{
    if (LMString::isValidUTF8(bytes))
        return LMString::string(bytes);
    std::string out(bytes.size() * 3, '\0');
    ByteCount written = 0;
    if (FLConvertTextToUTF8(kTextEncodingHalcyonRoman, bytes.data(), bytes.size(), out.data(), out.size(), &written) != noErr)
        return nullptr;
    out.resize(written);
    return LMString::string(out);
}

// The user's decimal separator, when it is one that changes the text: read
// once, on the first byte size, and kept for the process.
const std::optional<std::string>& keptDecimalSeparator()
{
    // No value means that the "." of the formatted number can stay, which covers an unset, empty
    // or "." setting as well as a refused read. The exception is caught inside the initialiser
    // because one that escaped would leave the static uninitialised, and the next call would read
    // again.
    static const std::optional<std::string> separator = []() -> std::optional<std::string> {
        try {
            LMRef<LMString> value = LMUserDefaults::standardUserDefaults().stringForKey("LMDecimalSeparator");
            if (value && !value->empty() && value->utf8() != ".")
                return value->utf8();
        } catch (const LMException&) {
            // A refused read is not retried: the plain "." stays.
        }
        return std::nullopt;
    }();
    return separator;
}

} // namespace

// Reads the setting at each call, unlike keptDecimalSeparator, so a changed setting counts here at
// once while byte sizes keep the first one. An empty setting is treated as unset.
std::string StringUtil::userDecimalSeparator()
{
    try {
        LMRef<LMString> value = LMUserDefaults::standardUserDefaults().stringForKey("LMDecimalSeparator");
        if (value && !value->empty())
            return value->utf8();
    } catch (const LMException&) {
        // A refused read falls back to the locale's.
    }
    const std::lconv* conventions = std::localeconv();
    if (conventions && conventions->decimal_point && *conventions->decimal_point)
        return conventions->decimal_point;
    return ".";
}

LMRef<LMString> StringUtil::localizedString(std::string_view key)
{
    return localizedStringFromBundle(nullptr, key);
}

LMRef<LMString> StringUtil::localizedStringFromBundle(const LMBundle* bundle, std::string_view key)
{
    return bundleOrMain(bundle)->localizedStringForKey(key, kMissingText);
}

LMRef<LMString> StringUtil::stringFromTable(std::string_view table, std::string_view key)
{
    return stringFromBundle(nullptr, table, key);
}

LMRef<LMString> StringUtil::stringFromBundle(const LMBundle* bundle, std::string_view table, std::string_view key)
{
    return bundleOrMain(bundle)->localizedStringForKey(key, kMissingText, table);
}

LMRef<LMString> StringUtil::stringWithKey(std::string_view key)
{
    LMRef<LMObject> value = LMBundle::mainBundle()->objectForInfoDictionaryKey(key);
    return LMRef<LMString>(LMCast<LMString>(value));
}

std::string StringUtil::countKey(std::string_view keyBase, uint32_t count)
{
    // For the base "Clips", 0 gives "Clips-None", 1 gives "Clips-One" and 2 or more "Clips-Many".
    return std::string(keyBase) + (count == 0 ? "-None" : count == 1 ? "-One" : "-Many");
}

std::string StringUtil::valueKey(std::string_view keyBase, float value)
{
    // 2 to the power -23: a float this close to zero shows as zero.
    constexpr float kZeroBand = 1.1920928955078125e-07f;
    // 0.0000001 lies inside the band and gives "-Zero"; 0.001 gives "-Positive". A NaN fails both
    // comparisons and ends as "-Negative".
    const char* suffix = std::fabs(value) < kZeroBand ? "-Zero" : value > 0 ? "-Positive" : "-Negative";
    return std::string(keyBase) + suffix;
}

LMRef<LMString> StringUtil::localizedCountString(const LMBundle* owner, std::string_view keyBase, uint32_t count)
{
    LMRef<LMString> format = localizedFormatString(owner, keyBase, count);
    return LMString::stringWithFormat(format->UTF8String(), count);
}

LMRef<LMString> StringUtil::localizedFormatString(const LMBundle* owner, std::string_view keyBase, uint32_t count)
{
    return localizedStringFromBundle(owner, countKey(keyBase, count));
}

LMRef<LMString> StringUtil::localizedValueString(const LMBundle* owner, std::string_view keyBase, float value)
{
    LMRef<LMString> format = localizedStringFromBundle(owner, valueKey(keyBase, value));
    return LMString::stringWithFormat(format->UTF8String(), static_cast<double>(value));
}

LMRef<LMString> StringUtil::localizedStringFromEnumeration(std::string_view name, uint32_t index)
{
    // Names the main bundle outright, because a null bundle answers nil here rather than falling
    // back as the key lookups do.
    return localizedStringFromEnumeration(name, index, LMBundle::mainBundle());
}

LMRef<LMString> StringUtil::localizedStringFromEnumeration(std::string_view name, uint32_t index,
                                                           const LMBundle* bundle)
{
    return stringFromEnumeration(name, index, bundle, "EnumeratedStrings", "plist");
}

LMRef<LMString> StringUtil::nonLocalizedStringFromEnumeration(std::string_view name, uint32_t index)
{
    return nonLocalizedStringFromEnumeration(name, index, LMBundle::mainBundle());
}

LMRef<LMString> StringUtil::nonLocalizedStringFromEnumeration(std::string_view name, uint32_t index,
                                                              const LMBundle* bundle)
{
    return stringFromEnumeration(name, index, bundle, "nonLocEnumStrings", "plist");
}

LMRef<LMString> StringUtil::stringFromEnumeration(std::string_view name, uint32_t index, const LMBundle* bundle,
                                                  std::string_view resource, std::string_view type)
{
    if (!bundle)
        return nullptr;
    // The bundle keeps each resource it has read for the life of the process
    // and raises "can't load ..." for one it cannot read, caching nothing.
    return bundle->stringFromEnumeration(name, index, resource, type);
}

// Finds the last delimiter and reads the number behind it. "Clip 12" with " " has the delimiter at
// 4, so the digits start at 5, the count is 12 and the range is location 4, length 3: delimiter
// and digits together, ready to be cut off. Zero means no counter, whether the delimiter is
// absent, no number follows or the number is 0; the range then has KXNotFound as its location and
// its length is not written.
int32_t StringUtil::getTrailingCount(const LMString* string, std::string_view delim, KXTextRange* range)
{
    if (range)
        range->location = KXNotFound;
    if (!string)
        return 0;
    std::u16string text = KXTextUnits::toUTF16(string->utf8());
    std::u16string delimiter = KXTextUnits::toUTF16(delim);
    // A search for an empty delimiter would match at the end of the text, so it is treated as not
    // found.
    std::size_t position = delimiter.empty() ? std::u16string::npos : text.rfind(delimiter);
    if (position == std::u16string::npos)
        return 0;
    std::size_t start = position + 1;
    std::size_t length = text.size() - start;
    // Nine digits always fit the count.
    if (length > 9) {
        start = text.size() - 9;
        length = 9;
    }
    std::string digits = KXTextUnits::toUTF8(std::u16string_view(text).substr(start, length));
    auto count = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
    if (count != 0 && range) {
        range->location = static_cast<uint32_t>(start - 1);
        range->length = static_cast<uint32_t>(length + 1);
    }
    return count;
}

LMRef<LMString> StringUtil::incrementTrailingCount(const LMString* string, std::string_view delim)
{
    KXTextRange range{};
    int32_t count = getTrailingCount(string, delim, &range);
    std::u16string text = KXTextUnits::toUTF16(string ? string->utf8() : std::string());
    // "Clip 9" is cut to "Clip" and becomes "Clip 10"; a name without a counter is kept whole, so
    // "Clip" becomes "Clip 1". A null string counts as empty and gives just the delimiter and 1.
    std::u16string base = (count != 0 && range.location != KXNotFound) ? text.substr(0, range.location) : text;
    std::string result = KXTextUnits::toUTF8(base) + std::string(delim) + std::to_string(static_cast<int64_t>(count) + 1);
    return LMString::string(result);
}

LMRef<LMString> StringUtil::fileSizeStringFromBytes(double bytes)
{
    const std::optional<std::string>& separator = keptDecimalSeparator();
    KXByteSizeText text = KXNeighbours().RKFormatByteSize(bytes);
    // The first "." of the number is replaced: with "," as the setting, "1.5" becomes "1,5". A
    // number without a point stays as it is.
    if (separator) {
        if (std::size_t dot = text.number.find('.'); dot != std::string::npos)
            text.number.replace(dot, 1, *separator);
    }
    return LMString::string(text.number + " " + text.unit);
}

// Cuts in up to three steps, each taken only while the text is still too long. With maxBytes 31,
// forty two-byte letters go to 31 units (62 bytes), then to 15 units (30 bytes), which fits. Forty
// three-byte characters still take 45 bytes at 15 units, and the last loop drops five more to end
// at 30 bytes. A zero or negative limit gives an empty string; null stays null.
LMRef<LMString> StringUtil::truncateString(const LMString* string, int32_t maxBytes)
{
    if (!string)
        return nullptr;
    const std::size_t budget = maxBytes > 0 ? static_cast<std::size_t>(maxBytes) : 0;
    std::u16string text = KXTextUnits::toUTF16(string->utf8());
    // A UTF-16 unit needs at least one byte in UTF-8, so units beyond the budget can never fit and
    // go first.
    if (text.size() > budget)
        text.resize(KXTextUnits::cutBefore(text, budget));
    std::string bytes = KXTextUnits::toUTF8(text);
    const std::size_t half = static_cast<std::size_t>(maxBytes > 0 ? maxBytes / 2 : 0);
    if (bytes.size() > budget && text.size() > half) {
        text.resize(KXTextUnits::cutBefore(text, half));
        bytes = KXTextUnits::toUTF8(text);
    }
    // Halving is a guess that suits two-byte text; wider characters can still
    // overflow the budget, and callers copy the result into buffers of
    // exactly that size. Drop whole characters until it fits.
    while (bytes.size() > budget && !text.empty()) {
        std::size_t last = KXTextUnits::cutBefore(text, text.size() - 1);
        text.resize(last);
        bytes = KXTextUnits::toUTF8(text);
    }
    return LMString::string(bytes);
}

// Copies the runs between refused characters and drops white space at the start of each run. "a/
// b:c" becomes "abc", while the space in "My Clip" lies inside a run and stays. A tab is both
// white space and refused, so it ends a run and is then skipped. A name made up of refused
// characters alone gives an empty string.
LMRef<LMString> StringUtil::stringWithBadCharactersRemovedFromFileName(const LMString* fileName)
{
    if (!fileName)
        return nullptr;
    std::u32string name = toCodePoints(fileName->utf8());
    std::u32string result;
    std::size_t position = 0;
    while (position < name.size()) {
        while (position < name.size() && isWhiteSpaceOrLineBreak(name[position]))
            ++position;
        std::size_t runStart = position;
        while (position < name.size() && !isBadFileNameCharacter(name[position]))
            ++position;
        result.append(name, runStart, position - runStart);
        // An empty run means that a refused character stands here; stepping over it keeps the loop
        // moving.
        if (position == runStart && position < name.size())
            ++position;
    }
    std::size_t first = 0;
    while (first < result.size() && isWhiteSpaceOrLineBreak(result[first]))
        ++first;
    std::size_t last = result.size();
    while (last > first && isWhiteSpaceOrLineBreak(result[last - 1]))
        --last;
    return LMString::string(fromCodePoints(std::u32string_view(result).substr(first, last - first)));
}

LMRef<LMString> StringUtil::stringWithFileName(const LMString* name, std::string_view extension)
{
    std::string text = name ? name->utf8() : std::string();
    // The length test comes first because the subtraction would wrap round for a name shorter than
    // the extension. "Trip.MOV" with ".mov" keeps its own spelling, "Trip" becomes "Trip.mov", and
    // an empty extension changes nothing.
    if (text.size() >= extension.size() &&
        asciiLower(std::string_view(text).substr(text.size() - extension.size())) == asciiLower(extension))
        return LMString::string(text);
    return LMString::string(text + std::string(extension));
}

// Codes travel in the old 8-bit encoding, as the toolbox's text does: each
// byte is one Halcyon Roman character, so that a code and its string turn into
// each other whatever their bytes.
LMRef<LMString> StringUtil::stringFromFourCharCode(FourCharCode code)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The highest byte is the first character, and a zero byte ends the text.
        char c = static_cast<char>((code >> shift) & 0xFF);
        if (c == '\0')
            break;
        bytes += c;
    }
    return LMString::string(FLTextToUTF8ForDisplay(kTextEncodingHalcyonRoman, bytes));
}

FourCharCode StringUtil::fourCharCodeFromString(const LMString* string)
{
    const std::string& utf8 = string ? string->utf8() : std::string();
    // A character that Halcyon Roman lacks becomes '?'.
    char bytes[4] = {};
    ByteCount written = 0;
    const OSStatus status =
        FLConvertUTF8ToText(kTextEncodingHalcyonRoman, utf8.data(), utf8.size(), bytes, sizeof bytes, &written, true);
    // A full buffer is no failure here: a longer string has filled the four bytes and the rest is
    // ignored. Any other error gives code 0.
    if (status != noErr && status != kTECOutputBufferFullStatus)
        written = 0;
    FourCharCode code = 0;
    // Missing bytes become zeros at the low end, so 0x41 0x42 packs to 0x41420000, which
    // stringFromFourCharCode unpacks to the same two bytes.
    for (std::size_t i = 0; i < 4; ++i)
        code = (code << 8) | (i < written ? static_cast<uint8_t>(bytes[i]) : 0);
    return code;
}

LMRef<LMString> StringUtil::stringWithCString(const char* cString, std::string_view fontName)
{
    if (!cString)
        return LMString::string();
    return stringFromSystemBytes(cString);
}

LMRef<LMString> StringUtil::stringWithString(const LMString* string, TextEncoding encoding, bool allowLossyConversion)
{
    if (!string)
        return nullptr;
    try {
        const std::string& utf8 = string->utf8();
        std::vector<uint8_t> encoded(utf8.size() * 4 + 4);
        ByteCount encodedLength = 0;
        if (FLConvertUTF8ToText(encoding, utf8.data(), utf8.size(), encoded.data(), encoded.size(), &encodedLength,
                                allowLossyConversion) != noErr)
            return nullptr;
        std::string back(encodedLength * 4 + 4, '\0');
        ByteCount backLength = 0;
        if (FLConvertTextToUTF8(encoding, encoded.data(), encodedLength, back.data(), back.size(), &backLength) !=
            noErr)
            return nullptr;
        // An empty string ends here too, so it answers nil rather than an empty string.
        if (backLength == 0)
            return nullptr;
        back.resize(backLength);
        return LMString::string(back);
    } catch (const std::exception&) {
        return nullptr;
    }
}
