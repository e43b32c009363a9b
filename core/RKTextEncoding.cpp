// The process text encoding, fixed before the program's entry point runs and
// before any other code of the core.
#include "core/KXNotificationsBridge.h"
#include "platform/flint/FLTextEncoding.h"

namespace {

const uint32_t gProcessTextEncoding = FLGetSystemTextEncoding();

} // namespace

uint32_t RKGetProcessTextEncoding()
{
    return gProcessTextEncoding;
}
