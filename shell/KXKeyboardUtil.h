#pragma once
// Which modifier keys are down in the event being handled: commands that
// change what they do while a key is held ask here. Every test answers false
// when the application has no current event.
class KXKeyboardUtil {
public:
    KXKeyboardUtil() = delete;

    static bool isCapsLockKeyDown();
    static bool isShiftKeyDown();
    static bool isControlKeyDown();
    static bool isOptionKeyDown();
    static bool isCommandKeyDown();
    static bool isNumericKeyPadDown();
    static bool isHelpKeyDown();
    static bool isFunctionKeyDown();
};
