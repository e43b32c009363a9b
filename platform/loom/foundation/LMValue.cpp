/*
 * Describes the value by the address it holds, without reading what is there.
 */
#include "platform/loom/foundation/LMValue.h"

#include <cstdio>

std::string LMValue::description() const {
    char text[40];
    std::snprintf(text, sizeof text, "<%p>", mPointer);
    return text;
}
