#pragma once
// Comparing texts the way people read them: ignoring letter case (full
// Unicode case folding, not only ASCII).
#include "platform/loom/foundation/LMString.h"

#include <string>
#include <string_view>
#include <vector>

// caseInsensitiveCompare: -1, 0 or 1; nil sorts before every text.
int LMCaseInsensitiveCompare(const LMString* a, const LMString* b);

// Whether the text holds the other, ignoring letter case; false for nil or
// an empty other text.
bool LMCaseInsensitiveContains(const LMString* text, const LMString* other);

// The text without white space (and line ends) at both ends.
std::string LMStringByTrimmingWhitespace(std::string_view text);

// The text's composed character sequences (what a reader takes for one
// character: a letter with its accents, an emoji with its modifiers), in
// order, each as UTF-8.
std::vector<std::string> LMComposedCharacterSequences(const LMString* text);

// The text case-folded as UTF-16: two texts compare in the order
// LMCaseInsensitiveCompare gives when their folded forms are compared, so a
// sort folds each text once instead of at every comparison.
std::u16string LMCaseFoldedText(const LMString* text);
