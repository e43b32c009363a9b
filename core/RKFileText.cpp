// Text of files and for display: lines and name tokens of the old project
// format, comparisons of file specifications, the Trash test, byte sizes,
// escapes and small text helpers.
#include "core/RKFileUtilities.h"

#include "core/KXFileBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKException.h"
#include "core/RKTextUtilities.h"
#include "platform/flint/FLFolders.h"
#include "platform/flint/FLMemory.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxNameToken = 255;
constexpr size_t kMaxSpecName = 63;
constexpr size_t kByteSizeCapacity = 64;
// getc returns the byte 0xFF as 255, distinct from the negative EOF; RKReadLine ends the text at
// either.
constexpr int kEndOfText = 0xFF;

bool isBlank(char c)
{
    // isspace is undefined for negative values other than EOF, which a signed char gives for bytes
    // above 127.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first word of the text: what follows the leading blanks, up to the
// next blank.
std::string firstWord(const char* text)
{
    while (*text != '\0' && isBlank(*text))
        ++text;
    const char* end = text;
    while (*end != '\0' && !isBlank(*end))
        ++end;
    return std::string(text, static_cast<size_t>(end - text));
}

// Undoes RKWriteNameToken's substitution, which keeps a name with blanks one word: "My:Clip"
// becomes "My Clip".
std::string colonsToBlanks(std::string word)
{
    for (char& c : word)
        if (c == ':')
            c = ' ';
    return word;
}

bool needsEscape(unsigned char c)
{
    return c < 32 || c > 126;
}

std::string escapeOf(unsigned char c)
{
    if (c == '\r')
        return "\\r";
    if (c == '\n')
        return "\\n";
    char escaped[4];
    // Backslash, two hex digits and the terminator fill the four bytes exactly; 7 becomes "\07".
    std::snprintf(escaped, sizeof escaped, "\\%02X", c);
    return escaped;
}

// Each character outside 32 to 126 escaped, as long as the longer text and
// its terminator fit the capacity; a character that does not fit stays.
std::string escapedWithin(const std::string& text, int32_t capacity)
{
    std::string escaped;
    size_t rest = text.size();
    for (char each : text) {
        --rest;
        const auto c = static_cast<unsigned char>(each);
        const std::string replacement = needsEscape(c) ? escapeOf(c) : std::string(1, each);
        // Reserves one byte for each character still to come and one for the terminator. For "a",
        // LF, "b" in capacity 5 the LF needs 1 + 2 + 1 + 1 = 5 and is escaped; in capacity 4 it
        // stays raw. A NUL that cannot be escaped becomes '?', as it would end the text early.
        if (escaped.size() + replacement.size() + rest + 1 <= static_cast<size_t>(capacity))
            escaped += replacement;
        else
            escaped.push_back(each == '\0' ? '?' : each);
    }
    return escaped;
}

} // namespace

// On 0 the buffer may still hold text: a last line without CR or LF, or the start of a line longer
// than the buffer.
int16_t RKReadLine(char* buffer, int32_t size, FILE* stream)
{
    if (buffer == nullptr || stream == nullptr || size < 1)
        return 0;
    // The line always ends in a terminator inside the buffer.
    int32_t length = 0;
    for (;;) {
        // Tested before reading, so no character is taken from the stream that cannot be stored;
        // the next call continues from there.
        if (length == size - 1) {
            buffer[length] = '\0';
            return 0;
        }
        const int c = std::getc(stream);
        if (c == EOF || c == kEndOfText) {
            buffer[length] = '\0';
            return 0;
        }
        if (c == '\r' || c == '\n') {
            buffer[length] = '\0';
            return 1;
        }
        buffer[length++] = static_cast<char>(c);
    }
}

void RKWriteNameToken(FILE* stream, const char* name)
{
    if (stream == nullptr || name == nullptr)
        return;
    std::string token(name, strnlen(name, kMaxNameToken));
    for (char& c : token)
        if (c == ' ')
            c = ':';
    std::fprintf(stream, "%s\r", token.c_str());
}

// Bad input leaves through the RKThrow calls, so the only value returned is 1; name is written
// after the word has passed its checks.
int16_t RKDecodeNameToken(const char* text, char* name)
{
    if (text == nullptr || name == nullptr)
        RKThrowArgumentFailure();
    const std::string word = firstWord(text);
    if (word.empty() || word.size() > kMaxNameToken)
        RKThrowFailure(kRKParseFailure, 0, nullptr);
    const std::string decoded = colonsToBlanks(word);
    std::memcpy(name, decoded.c_str(), decoded.size() + 1);
    return 1;
}

// Reports bad input by 0 instead of throwing, and fills spec only once everything has parsed.
// "(-1)(2)My:Clip" gives volume -1, parent 2 and the name "My Clip" with length byte 7.
int16_t RKDecodeFLSpecToken(const char* text, FLSpec* spec)
{
    if (text == nullptr || spec == nullptr)
        return 0;
    long volume = 0;
    long parent = 0;
    int consumed = 0;
    // sscanf does not count %n and returns 2 even if the last parenthesis is missing; consumed is
    // then still 0, which the second test catches.
    if (std::sscanf(text, "(%ld)(%ld)%n", &volume, &parent, &consumed) != 2 || consumed == 0)
        return 0;
    const std::string word = firstWord(text + consumed);
    // A name that a specification cannot hold does not scan either.
    if (word.empty() || word.size() > kMaxSpecName)
        return 0;
    const std::string name = colonsToBlanks(word);
    spec->vRefNum = static_cast<FLVolumeRefNum>(volume);
    spec->parID = static_cast<FLDirID>(parent);
    spec->name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(spec->name + 1, name.data(), name.size());
    return 1;
}

int16_t RKFLSpecsEqual(const FLSpec* a, const FLSpec* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 1 : 0;
    // The length bytes are compared first, so memcmp reads no further than either name goes; names
    // differing only in case are unequal.
    return a->vRefNum == b->vRefNum && a->parID == b->parID && a->name[0] == b->name[0] &&
                   std::memcmp(a->name + 1, b->name + 1, a->name[0]) == 0
               ? 1
               : 0;
}

int16_t RKIsFileInTrash(const FLRef* ref)
{
    // Anything below a Trash counts, also a project package's file and the
    // volumes' own Trash folders, not only the Trash's direct items.
    return FLIsInTrash(ref) ? 1 : 0;
}

void RKFormatByteSize(char* buffer, double bytes)
{
    if (buffer == nullptr)
        return;
    auto kilobytes = static_cast<uint64_t>(bytes / 1024.0);
    // A started kilobyte counts as a whole one: 1025 bytes leave a rest of 1 and give 2.
    if (bytes - static_cast<double>(kilobytes) * 1024.0 > 0.0)
        ++kilobytes;
    char number[32];
    char unit[32];
    if (kilobytes <= 1023) {
        std::snprintf(number, sizeof number, kilobytes == 0 ? "%" PRIu64 " " : "%" PRIu64, kilobytes);
        KXCopyLocalizedEnumCString(unit, sizeof unit, "generalStrings", 2);
    } else {
        // Rounds to the nearest megabyte: 1535 kilobytes leave 511 and give 1, 1536 leave 512 and
        // give 2.
        const uint64_t megabytes = kilobytes / 1024 + (kilobytes % 1024 > 511 ? 1 : 0);
        if (megabytes <= 1023) {
            std::snprintf(number, sizeof number, "%" PRIu64, megabytes);
            KXCopyLocalizedEnumCString(unit, sizeof unit, "generalStrings", 1);
        } else {
            std::snprintf(number, sizeof number, "%.2f", static_cast<double>(megabytes) / 1024.0);
            RKLocalizeDecimalPoint(number);
            KXCopyLocalizedEnumCString(unit, sizeof unit, "generalStrings", 0);
        }
    }
    std::snprintf(buffer, kByteSizeCapacity, "%s%s", number, unit);
}

void RKEscapeControlCharacters(char* text, int32_t capacity)
{
    if (text == nullptr || capacity < 1)
        return;
    // Works on a copy, since escapes lengthen the text. Reading at most capacity - 1 characters
    // guarantees that the unescaped text and its terminator fit.
    const std::string escaped =
        escapedWithin(std::string(text, strnlen(text, static_cast<size_t>(capacity) - 1)), capacity);
    std::memcpy(text, escaped.c_str(), escaped.size() + 1);
}

void RKFourCharCodeToEscapedText(OSType code, char* buffer, int32_t capacity)
{
    if (buffer == nullptr || capacity < 1)
        return;
    const char characters[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                                static_cast<char>(code >> 8), static_cast<char>(code)};
    // A small capacity keeps just the leading characters. Four NULs escape to twelve characters,
    // so full escaping can need 13 bytes.
    const size_t kept = capacity - 1 < 4 ? static_cast<size_t>(capacity - 1) : 4;
    // A NUL among the four characters is escaped like any control character.
    const std::string escaped = escapedWithin(std::string(characters, kept), capacity);
    std::memcpy(buffer, escaped.c_str(), escaped.size() + 1);
}

void RKStripLeadingDots(unsigned char* name)
{
    if (name == nullptr)
        return;
    // The ranges overlap, hence memmove. "..a" goes from length 3 to 1, and a name of dots alone
    // ends with length 0.
    while (name[0] > 0 && name[1] == '.') {
        std::memmove(name + 1, name + 2, static_cast<size_t>(name[0] - 1));
        --name[0];
    }
}

void RKStripLeadingDotsFromSpecName(FLSpec* spec)
{
    if (spec != nullptr)
        RKStripLeadingDots(spec->name);
}

void RKFormatWithThousands(char* buffer, uint32_t value)
{
    if (buffer == nullptr)
        return;
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left are a multiple of three: 1234567 gets
        // them with 6 and 3 left, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.push_back(',');
        grouped.push_back(digits[i]);
    }
    std::memcpy(buffer, grouped.c_str(), grouped.size() + 1);
}

void RKCopySafeFileName(char* destination, const char* source, int32_t maxLength)
{
    if (destination == nullptr || source == nullptr)
        return;
    // A limit outside 1 to 31 means 31, and the destination then needs 32 bytes.
    const int32_t most = maxLength <= 0 || maxLength > 31 ? 31 : maxLength;
    int32_t length = 0;
    for (; length < most && source[length] != '\0'; ++length)
        destination[length] = source[length] == ':' ? '_' : source[length];
    destination[length] = '\0';
}

int32_t RKPadWithBlanks(char* text, int32_t width)
{
    if (text == nullptr)
        return width;
    // The buffer must hold the larger of width and the text's length, plus the terminator. Longer
    // text is not cut, and width is returned even then.
    auto length = static_cast<int32_t>(std::strlen(text));
    while (length < width)
        text[length++] = ' ';
    text[length] = '\0';
    return width;
}
