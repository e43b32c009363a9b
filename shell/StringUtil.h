#pragma once
// The interface layer's user-visible texts and its small text utilities:
// localized text by key, count- and value-dependent keys, enumerated
// strings, byte sizes, trailing counters in names, byte budgets, file-name
// cleaning, extensions, four-character codes and encoding round trips.
//
// Class operations only. A key the table lacks answers " " (one space),
// never the key itself, so a forgotten text shows as a blank, not as an
// identifier. "Owner" arguments of the design (an object whose class names
// the bundle) are the bundle itself here: C++ classes do not know the
// bundle that loaded them, so a plug-in passes its own bundle.
#include "platform/flint/FLTextEncoding.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string_view>

class LMBundle;

// A character range in UTF-16 units, as the framework counts characters.
struct KXTextRange {
    uint32_t location;
    uint32_t length;
};

// The "not found" location of a range.
inline constexpr uint32_t KXNotFound = 2147483647;

class StringUtil {
public:
    StringUtil() = delete;

    // The missing-text value.
    static constexpr std::string_view kMissingText = " ";

    // Lookup.
    static LMRef<LMString> localizedString(std::string_view key);
    static LMRef<LMString> localizedStringFromBundle(const LMBundle* bundle, std::string_view key);
    static LMRef<LMString> stringFromTable(std::string_view table, std::string_view key);
    static LMRef<LMString> stringFromBundle(const LMBundle* bundle, std::string_view table, std::string_view key);
    // The main bundle's information dictionary (not localized); nil when absent
    // or not a string.
    static LMRef<LMString> stringWithKey(std::string_view key);

    // Keys that vary with a count ("-None", "-One", "-Many") or a value
    // ("-Zero", "-Positive", "-Negative"). The count and value forms use the
    // text as a format; a text whose conversions do not fit the number raises
    // LMInvalidArgumentException.
    static LMRef<LMString> localizedCountString(const LMBundle* owner, std::string_view keyBase, uint32_t count);
    static LMRef<LMString> localizedFormatString(const LMBundle* owner, std::string_view keyBase, uint32_t count);
    static LMRef<LMString> localizedValueString(const LMBundle* owner, std::string_view keyBase, float value);
    static LMRef<LMString> localizedCountString(std::string_view keyBase, uint32_t count) {
        return localizedCountString(nullptr, keyBase, count);
    }
    static LMRef<LMString> localizedFormatString(std::string_view keyBase, uint32_t count) {
        return localizedFormatString(nullptr, keyBase, count);
    }
    static LMRef<LMString> localizedValueString(std::string_view keyBase, float value) {
        return localizedValueString(nullptr, keyBase, value);
    }
    // The key actually looked up for a count or a value.
    static std::string countKey(std::string_view keyBase, uint32_t count);
    static std::string valueKey(std::string_view keyBase, float value);

    // Enumerations: entry index of the array under name; nil past the end or
    // for a name without an array. A missing or unreadable resource raises
    // LMGenericException "can't load <resource>.<type>: <path>".
    static LMRef<LMString> localizedStringFromEnumeration(std::string_view name, uint32_t index);
    static LMRef<LMString> localizedStringFromEnumeration(std::string_view name, uint32_t index, const LMBundle* bundle);
    static LMRef<LMString> nonLocalizedStringFromEnumeration(std::string_view name, uint32_t index);
    static LMRef<LMString> nonLocalizedStringFromEnumeration(std::string_view name, uint32_t index,
                                                             const LMBundle* bundle);
    // Nil without a bundle.
    static LMRef<LMString> stringFromEnumeration(std::string_view name, uint32_t index, const LMBundle* bundle,
                                                 std::string_view resource, std::string_view type);

    // Trailing counters: "Clip" → "Clip 1" → "Clip 2".
    // The delimiter may be longer than one character: the count is read from one
    // character after where it starts (at most the last nine characters).
    static int32_t getTrailingCount(const LMString* string, std::string_view delim, KXTextRange* range);
    static LMRef<LMString> incrementTrailingCount(const LMString* string, std::string_view delim);

    // The user's decimal separator for numbers typed and shown in fields:
    // "LMDecimalSeparator" when set, otherwise the locale's, otherwise ".".
    static std::string userDecimalSeparator();

    // "1.5 MB": the editing core's byte-size rule with the user's decimal
    // separator ("LMDecimalSeparator", read once per process).
    static LMRef<LMString> fileSizeStringFromBytes(double bytes);

    // Cut so that the UTF-8 form takes at most maxBytes bytes; whole
    // characters only.
    static LMRef<LMString> truncateString(const LMString* string, int32_t maxBytes);

    // Without control, format and path-separator characters, trimmed.
    static LMRef<LMString> stringWithBadCharactersRemovedFromFileName(const LMString* fileName);
    // The name with the extension (".mov", with its dot) unless it already
    // ends with it, letter case ignored.
    static LMRef<LMString> stringWithFileName(const LMString* name, std::string_view extension);

    static LMRef<LMString> stringFromFourCharCode(FourCharCode code);
    static FourCharCode fourCharCodeFromString(const LMString* string);

    // An empty string without a C string; otherwise the text decoded with the
    // encoding the font declares most compatible. Every font here is a Unicode
    // font, so that is the system encoding (UTF-8); bytes that are not UTF-8
    // are the older 8-bit text and read as Halcyon Roman.
    static LMRef<LMString> stringWithCString(const char* cString, std::string_view fontName);
    // Through the encoding and back; nil when that yields nothing or fails.
    static LMRef<LMString> stringWithString(const LMString* string, TextEncoding encoding, bool allowLossyConversion);
};
