/*
 * Works on UTF-16 text, so positions count code units, and converts back to UTF-8 at the end. The
 * process-wide defaults sit in one function-local object, whose measured ellipsis width is reused
 * until a setter marks it stale.
 */
#include "shell/LMStringTruncator.h"

#include "shell/KXTextUnits.h"

#include <optional>

namespace {

// The defaults, and the width of the default ellipsis in the default
// attributes, measured again after either default changes.
struct TruncatorDefaults {
    LMRef<LMString> ellipsis = LMString::string("...");
    TextAttributes attributes;
    float ellipsisWidth = 0;
    bool measureEllipsis = true;
};

TruncatorDefaults& truncatorDefaults()
{
    static TruncatorDefaults defaults;
    return defaults;
}

float widthOf(const std::u16string& text, const TextAttributes& attributes)
{
    return TextWidthOfLine(text, attributes);
}

} // namespace

void LMStringTruncator::setDefaultEllipsisString(const LMString* ellipsis)
{
    TruncatorDefaults& defaults = truncatorDefaults();
    defaults.ellipsis = ellipsis ? LMRef<LMString>(const_cast<LMString*>(ellipsis)) : LMString::string();
    defaults.measureEllipsis = true;
}

void LMStringTruncator::setDefaultStringAttributes(const TextAttributes& attributes)
{
    TruncatorDefaults& defaults = truncatorDefaults();
    defaults.attributes = attributes;
    defaults.measureEllipsis = true;
}

LMRef<LMString> LMStringTruncator::centerTruncateString(const LMString* string, float width,
                                                        const TextAttributes* attributes, const LMString* ellipsis)
{
    if (!string)
        return nullptr;
    TruncatorDefaults& defaults = truncatorDefaults();
    const TextAttributes& useAttributes = attributes ? *attributes : defaults.attributes;
    std::u16string ellipsisText = KXTextUnits::toUTF16(ellipsis ? ellipsis->utf8() : defaults.ellipsis->utf8());

    float ellipsisWidth = 0;
    // The stored width holds only for the default ellipsis in the default attributes. If the
    // caller gives either one, the width is measured for this call alone.
    if (!attributes && !ellipsis) {
        if (defaults.measureEllipsis) {
            defaults.ellipsisWidth = widthOf(ellipsisText, defaults.attributes);
            defaults.measureEllipsis = false;
        }
        ellipsisWidth = defaults.ellipsisWidth;
    } else {
        ellipsisWidth = widthOf(ellipsisText, useAttributes);
    }

    std::u16string working = KXTextUnits::toUTF16(string->utf8());
    if (widthOf(working, useAttributes) <= width)
        return LMRef<LMString>(const_cast<LMString*>(string));
    // Tested after the fit, so a short string still comes back as itself however narrow the width
    // is.
    if (width <= ellipsisWidth)
        return LMString::string(string->utf8());

    std::u16string result = working;
    while (!working.empty()) {
        // "abcdef" loses index 3 and becomes "abc...ef", then index 2 for "ab...ef", then index 2
        // again for "ab...f". Erasing a whole composed sequence keeps a character from being
        // split.
        auto [start, length] = KXTextUnits::composedSequenceAt(working, working.size() / 2);
        working.erase(start, length);
        // Rebuilt from working each time, so the ellipsis is never among the characters being
        // removed. At the latest, the loop ends with the ellipsis alone.
        result = working;
        result.insert(start, ellipsisText);
        if (widthOf(result, useAttributes) <= width)
            break;
    }
    return LMString::string(KXTextUnits::toUTF8(result));
}
