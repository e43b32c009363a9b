// File references compared by the toolbox: the same item reached by any
// path compares equal.
#include "core/RKFileUtilities.h"

int16_t RKFLRefsEqual(const FLRef* a, const FLRef* b)
{
    return FLCompareRefs(a, b) == noErr ? 1 : 0;
}
