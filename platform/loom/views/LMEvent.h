#pragma once
// Events as the framework delivers them: made from Qt's input events (or by
// hand, for posting), with the framework's kinds and masks, the location in
// the window's coordinates (origin at the bottom left of the content area,
// y up), a time stamp in seconds since the machine started, the click count,
// the modifier flags with the design's bit values and the characters of a
// key, where the arrow, Home, End, page and forward-delete keys are the
// framework's private-use characters and the delete key is 0x7F.

#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <memory>

class LMWindow;

enum LMEventType : int32_t {
    LMLeftMouseDown = 1,
    LMLeftMouseUp = 2,
    LMRightMouseDown = 3,
    LMRightMouseUp = 4,
    LMMouseMoved = 5,
    LMLeftMouseDragged = 6,
    LMRightMouseDragged = 7,
    LMMouseEntered = 8,
    LMMouseExited = 9,
    LMKeyDown = 10,
    LMKeyUp = 11,
    LMFlagsChanged = 12,
    LMAppKitDefined = 13,
    LMSystemDefined = 14,
    LMApplicationDefined = 15,
    LMPeriodic = 16,
    LMCursorUpdate = 17,
    LMScrollWheel = 22,
    LMOtherMouseDown = 25,
    LMOtherMouseUp = 26,
    LMOtherMouseDragged = 27,
};

// One bit per kind: the mask of kind k is 1 << k.
inline constexpr uint64_t LMEventMaskFromType(LMEventType type) { return uint64_t(1) << type; }
inline constexpr uint64_t LMLeftMouseDownMask = 1u << LMLeftMouseDown;
inline constexpr uint64_t LMLeftMouseUpMask = 1u << LMLeftMouseUp;
inline constexpr uint64_t LMRightMouseDownMask = 1u << LMRightMouseDown;
inline constexpr uint64_t LMRightMouseUpMask = 1u << LMRightMouseUp;
inline constexpr uint64_t LMMouseMovedMask = 1u << LMMouseMoved;
inline constexpr uint64_t LMLeftMouseDraggedMask = 1u << LMLeftMouseDragged;
inline constexpr uint64_t LMRightMouseDraggedMask = 1u << LMRightMouseDragged;
inline constexpr uint64_t LMMouseEnteredMask = 1u << LMMouseEntered;
inline constexpr uint64_t LMMouseExitedMask = 1u << LMMouseExited;
inline constexpr uint64_t LMKeyDownMask = 1u << LMKeyDown;
inline constexpr uint64_t LMKeyUpMask = 1u << LMKeyUp;
inline constexpr uint64_t LMFlagsChangedMask = 1u << LMFlagsChanged;
inline constexpr uint64_t LMApplicationDefinedMask = 1u << LMApplicationDefined;
inline constexpr uint64_t LMPeriodicMask = 1u << LMPeriodic;
inline constexpr uint64_t LMCursorUpdateMask = 1u << LMCursorUpdate;
inline constexpr uint64_t LMScrollWheelMask = 1u << LMScrollWheel;
inline constexpr uint64_t LMOtherMouseDownMask = 1u << LMOtherMouseDown;
inline constexpr uint64_t LMOtherMouseUpMask = 1u << LMOtherMouseUp;
inline constexpr uint64_t LMOtherMouseDraggedMask = 1u << LMOtherMouseDragged;
inline constexpr uint64_t LMAnyEventMask = ~uint64_t(0);

// Modifier flags (the design's bits). Qt's keys map Command → Ctrl,
// Option → Alt, Control → Meta, Shift → Shift.
inline constexpr uint32_t LMAlphaShiftKeyMask = 1u << 16;
inline constexpr uint32_t LMShiftKeyMask = 1u << 17;
inline constexpr uint32_t LMControlKeyMask = 1u << 18;
inline constexpr uint32_t LMAlternateKeyMask = 1u << 19;
inline constexpr uint32_t LMCommandKeyMask = 1u << 20;
inline constexpr uint32_t LMNumericPadKeyMask = 1u << 21;
inline constexpr uint32_t LMHelpKeyMask = 1u << 22;
inline constexpr uint32_t LMFunctionKeyMask = 1u << 23;
inline constexpr uint32_t LMDeviceIndependentModifierFlagsMask = 0xffff0000u;

// Characters of keys without a character of their own.
inline constexpr char16_t LMUpArrowFunctionKey = 0xF700;
inline constexpr char16_t LMDownArrowFunctionKey = 0xF701;
inline constexpr char16_t LMLeftArrowFunctionKey = 0xF702;
inline constexpr char16_t LMRightArrowFunctionKey = 0xF703;
inline constexpr char16_t LMF1FunctionKey = 0xF704;
inline constexpr char16_t LMInsertFunctionKey = 0xF727;
inline constexpr char16_t LMDeleteFunctionKey = 0xF728; // forward delete
inline constexpr char16_t LMHomeFunctionKey = 0xF729;
inline constexpr char16_t LMEndFunctionKey = 0xF72B;
inline constexpr char16_t LMPageUpFunctionKey = 0xF72C;
inline constexpr char16_t LMPageDownFunctionKey = 0xF72D;
inline constexpr char16_t LMHelpFunctionKey = 0xF746;
inline constexpr char16_t LMDeleteCharacter = 0x7F;      // the delete (backspace) key
inline constexpr char16_t LMCarriageReturnCharacter = 0x0D;
inline constexpr char16_t LMEnterCharacter = 0x03;       // the keypad's enter key
inline constexpr char16_t LMTabCharacter = 0x09;
inline constexpr char16_t LMBackTabCharacter = 0x19;
inline constexpr char16_t LMEscapeCharacter = 0x1B;

class LMEvent : public LMObject {
public:
    // A mouse event (down, up, moved, dragged, entered, exited) at a location
    // in the window's coordinates; window may be nil (screen coordinates).
    static LMRef<LMEvent> mouseEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags,
                                             double timestamp, LMWindow* window, int32_t clickCount,
                                             float pressure = 1.0f);
    // A key event; characters are UTF-8.
    static LMRef<LMEvent> keyEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags,
                                           double timestamp, LMWindow* window, const LMString* characters,
                                           const LMString* charactersIgnoringModifiers, bool isARepeat,
                                           uint16_t keyCode);
    // Periodic, application-defined and system-defined events.
    static LMRef<LMEvent> otherEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags,
                                             double timestamp, LMWindow* window, int16_t subtype, intptr_t data1,
                                             intptr_t data2);
    // Entered and exited events of a tracking rectangle.
    static LMRef<LMEvent> enterExitEventWithType(LMEventType type, LMPoint location, uint32_t modifierFlags,
                                                 double timestamp, LMWindow* window, int32_t trackingNumber,
                                                 void* userData);

    // Seconds since the machine started, on the clock the events use.
    static double currentTimestamp();
    // The modifier flags and mouse buttons (bit 0 left, 1 right, 2 middle)
    // as they are now, outside the event stream.
    static uint32_t currentModifierFlags();
    static uint32_t pressedMouseButtons();
    // The pointer's location in screen coordinates now.
    static LMPoint mouseLocation();

    LMEventType type() const noexcept { return mType; }
    uint64_t mask() const noexcept { return uint64_t(1) << mType; }
    LMPoint locationInWindow() const noexcept { return mLocation; }
    uint32_t modifierFlags() const noexcept { return mModifierFlags; }
    double timestamp() const noexcept { return mTimestamp; }
    // Nil for events of no window; the event keeps the window alive.
    LMWindow* window() const noexcept;
    int32_t clickCount() const noexcept { return mClickCount; }
    // 0 left, 1 right, 2 and up the other buttons.
    int32_t buttonNumber() const noexcept { return mButtonNumber; }
    float pressure() const noexcept { return mPressure; }
    // Scrolling: lines (positive y scrolls up, towards the start).
    float deltaX() const noexcept { return mDeltaX; }
    float deltaY() const noexcept { return mDeltaY; }
    float deltaZ() const noexcept { return 0; }

    // Key events.
    LMString* characters() const noexcept { return mCharacters.get(); }
    LMString* charactersIgnoringModifiers() const noexcept { return mCharactersIgnoringModifiers.get(); }
    // The first character of charactersIgnoringModifiers as a UTF-16 unit
    // (0 when there is none): the form key handlers compare.
    char16_t firstCharacterIgnoringModifiers() const;
    bool isARepeat() const noexcept { return mIsARepeat; }
    uint16_t keyCode() const noexcept { return mKeyCode; }

    // Tracking rectangles.
    int32_t trackingNumber() const noexcept { return mTrackingNumber; }
    void* userData() const noexcept { return mUserData; }

    // Other events.
    int16_t subtype() const noexcept { return mSubtype; }
    intptr_t data1() const noexcept { return mData1; }
    intptr_t data2() const noexcept { return mData2; }

    std::string description() const override;

    LMEvent();
    ~LMEvent() override;

    // The Qt event an event came from (the platform layer's own business).
    struct Native;
    Native* native() const noexcept { return mNative.get(); }

private:
    friend struct LMEventAccess;
    LMEventType mType = LMAppKitDefined;
    LMPoint mLocation;
    uint32_t mModifierFlags = 0;
    double mTimestamp = 0;
    LMRef<LMObject> mWindow;
    int32_t mClickCount = 0;
    int32_t mButtonNumber = 0;
    float mPressure = 0;
    float mDeltaX = 0;
    float mDeltaY = 0;
    LMRef<LMString> mCharacters;
    LMRef<LMString> mCharactersIgnoringModifiers;
    bool mIsARepeat = false;
    uint16_t mKeyCode = 0;
    int32_t mTrackingNumber = 0;
    void* mUserData = nullptr;
    int16_t mSubtype = 0;
    intptr_t mData1 = 0;
    intptr_t mData2 = 0;
    std::unique_ptr<Native> mNative;
};
