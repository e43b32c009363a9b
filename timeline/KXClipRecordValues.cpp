/*
 * Turns loosely typed record values into plain numbers, booleans and names. The number and boolean
 * readers try a number object first, then text, and fall back to zero or false for anything else.
 * The keyed forms look the value up and use the caller's default only when the key is absent.
 */
#include "timeline/KXClipRecordValues.h"

#include "platform/loom/foundation/LMNumber.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdlib>
#include <string>

float KXRecordReal(const LMObject* value)
{
    if (auto* number = LMCast<const LMNumber>(value))
        return number->floatValue();
    if (auto* text = LMCast<const LMString>(value))
        return std::strtof(text->utf8().c_str(), nullptr);
    return 0.0f;
}

int64_t KXRecordInteger(const LMObject* value)
{
    if (auto* number = LMCast<const LMNumber>(value))
        return number->integerValue();
    if (auto* text = LMCast<const LMString>(value)) {
        const std::string& s = text->utf8();
        size_t start = 0;
        while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
            ++start;
        // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by
        // hand. Thus " +12abc" gives 12, while text without digits or beyond 64 bits leaves the
        // result at 0.
        if (start < s.size() && s[start] == '+')
            ++start;
        int64_t result = 0;
        std::from_chars(s.data() + start, s.data() + s.size(), result);
        return result;
    }
    return 0;
}

double KXAudioRecordSeconds(const LMObject* value)
{
    double seconds = 0.0;
    if (auto* number = LMCast<const LMNumber>(value))
        seconds = number->doubleValue();
    else if (auto* text = LMCast<const LMString>(value))
        seconds = std::strtod(text->utf8().c_str(), nullptr);
    // A negated comparison, because NaN fails every ordering test and a plain test for zero or
    // less would let it through.
    if (!(seconds > 0.0))
        return 0.0;
    // Capped before truncation, so 12.9 gives 12 and infinity gives the maximum.
    return std::trunc(std::min(seconds, kKXAudioRecordMaxSeconds));
}

int64_t KXRecordInteger(const LMDictionary* record, std::string_view key, int64_t absent)
{
    LMObject* value = record->objectForKey(key);
    return value ? KXRecordInteger(value) : absent;
}

float KXRecordFloat(const LMDictionary* record, std::string_view key, float absent)
{
    LMObject* value = record->objectForKey(key);
    return value ? KXRecordReal(value) : absent;
}

bool KXRecordBool(const LMDictionary* record, std::string_view key)
{
    LMObject* value = record->objectForKey(key);
    if (auto* number = LMCast<const LMNumber>(value))
        return number->boolValue();
    if (auto* text = LMCast<const LMString>(value)) {
        const std::string& s = text->utf8();
        size_t start = 0;
        while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start])))
            ++start;
        if (start == s.size())
            return false;
        // Only the first character after blanks decides: "yes" and "10" are true, "01" is false.
        const char c = s[start];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

LMRef<LMString> KXRecordLastPathComponent(const LMString* path)
{
    const std::string& text = path->utf8();
    const size_t slash = text.rfind('/');
    return LMString::string(slash == std::string::npos ? text : text.substr(slash + 1));
}
