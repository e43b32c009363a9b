#pragma once
// Shortens a string in the middle, with an ellipsis, until it fits a width
// in pixels: for clip names, progress texts and list cells. Class operations
// only; the default ellipsis and text attributes are process-wide.
#include "platform/gfx/TextLayout.h"
#include "platform/loom/foundation/LMString.h"

class LMStringTruncator {
public:
    LMStringTruncator() = delete;

    static void setDefaultEllipsisString(const LMString* ellipsis);
    static void setDefaultStringAttributes(const TextAttributes& attributes);

    // The string itself when it fits; otherwise a new string with whole
    // characters taken out of its middle, alternately left and right of the
    // ellipsis. A width not wider than the ellipsis gives the string whole.
    // attributes and ellipsis nil: the defaults.
    static LMRef<LMString> centerTruncateString(const LMString* string, float width, const TextAttributes* attributes,
                                                const LMString* ellipsis);
    static LMRef<LMString> centerTruncateString(const LMString* string, float width) {
        return centerTruncateString(string, width, nullptr, nullptr);
    }
};
