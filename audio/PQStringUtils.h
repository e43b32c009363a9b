#pragma once
// Texts of the music list: localized strings with a "???" fallback, and
// strings cut to a width in points with an ellipsis, from the end or from
// the centre, a composed character at a time.
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMStringDrawing.h"

#include <optional>
#include <string_view>

class PQStringUtils {
public:
    // The main bundle's text of the key, else this library's, else "???".
    // A key without a localization gives the key itself back.
    static LMRef<LMString> localizedString(std::string_view key);

    // The string itself when it fits; otherwise a copy with characters taken
    // out (the last one, or the one at the middle, again and again) and the
    // ellipsis where they were, until it fits or nothing is left but the
    // ellipsis. A width at or below the default ellipsis's measured width
    // leaves the string whole (once that width has been measured).
    static LMRef<LMString> truncateString(const LMString* string, float width, bool fromCenter,
                                          const LMStringAttributes* attributes, const LMString* ellipsis);
    // From the end, default attributes and ellipsis.
    static LMRef<LMString> truncateString(const LMString* string, float width);
    // From the centre, default attributes and ellipsis.
    static LMRef<LMString> centerTruncateString(const LMString* string, float width);
    // Both from the centre, with the attributes and the ellipsis (the
    // default one when none is given).
    static LMRef<LMString> truncateString(const LMString* string, float width, const LMStringAttributes* attributes,
                                          const LMString* ellipsis);
    static LMRef<LMString> centerTruncateString(const LMString* string, float width,
                                                const LMStringAttributes* attributes, const LMString* ellipsis);

    // The default ellipsis's measured width (0 until first measured).
    static float defaultEllipsisWidth();

    // How texts are measured; the views' measuring unless replaced (tests
    // count in characters).
    using Measure = float (*)(std::string_view text, const LMStringAttributes& attributes);
    static void setMeasure(Measure measure);
    // Forgets the measured ellipsis width.
    static void resetDefaultEllipsisWidth();
};
