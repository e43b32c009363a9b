/*
 * Answers each key test by checking one mask against the modifier flags of the application's
 * current event.
 */
#include "shell/KXKeyboardUtil.h"

#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMEvent.h"

#include <cstdint>

namespace {

bool currentEventHas(uint32_t mask)
{
    // The flags are those the event carries, not the keyboard's state now: a key released since
    // still counts as down. Several tests can be true for the same event.
    const LMEvent* event = LMApplication::sharedApplication().currentEvent();
    return event && (event->modifierFlags() & mask) != 0;
}

} // namespace

bool KXKeyboardUtil::isCapsLockKeyDown() { return currentEventHas(LMAlphaShiftKeyMask); }
bool KXKeyboardUtil::isShiftKeyDown() { return currentEventHas(LMShiftKeyMask); }
bool KXKeyboardUtil::isControlKeyDown() { return currentEventHas(LMControlKeyMask); }
bool KXKeyboardUtil::isOptionKeyDown() { return currentEventHas(LMAlternateKeyMask); }
bool KXKeyboardUtil::isCommandKeyDown() { return currentEventHas(LMCommandKeyMask); }
bool KXKeyboardUtil::isNumericKeyPadDown() { return currentEventHas(LMNumericPadKeyMask); }
bool KXKeyboardUtil::isHelpKeyDown() { return currentEventHas(LMHelpKeyMask); }
bool KXKeyboardUtil::isFunctionKeyDown() { return currentEventHas(LMFunctionKeyMask); }
