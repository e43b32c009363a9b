#pragma once
// Comparing texts the way people read them: ignoring letter case (full
// Unicode case folding, not only ASCII).
#include "platform/loom/foundation/LMString.h"

// caseInsensitiveCompare: -1, 0 or 1; nil sorts before every text.
int LMCaseInsensitiveCompare(const LMString* a, const LMString* b);
