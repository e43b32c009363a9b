#pragma once
// The alerts through which the editing core and the interface ask and
// report: the alert runner (a sheet on a window, or free), the plain
// question functions, each with its texts by key and its small result code,
// and the generic alerts by key, enumeration entry or ready text.
//
// Result codes: 1 the default (first) button, 2 Cancel and anything not
// otherwise mapped, 3 the alternate button; questions answered by a flag
// give 1 for yes. Levels: 1 informational, 2 critical, any other plain.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMWindow.h"

#include <cstdint>

class KXLoomDialogs {
public:
    KXLoomDialogs() = delete;
    // Plays the alert sound, then shows the alert with the given buttons in
    // argument order (missing or empty titles are skipped; the first added
    // is the default) and waits: as a sheet on the parent (or the project
    // window) when asked and the parent can take one, else as a free
    // application-modal alert. Answers 1000, 1001 or 1002 for the first,
    // second or third button added. Style: 0 warning, 1 informational,
    // 2 critical.
    static int32_t runAlertWithMessageText(const LMString* message, const LMString* informative,
                                           const LMString* button1, const LMString* button2, const LMString* button3,
                                           int32_t style, bool useSheet, LMWindow* parentWindowForSheet);
};

int16_t KXRunConfirmSaveAlert();
int16_t KXRunExplodeClipAlert();
int16_t KXRunSlowMotionRenderAlert();
int16_t KXRunNoTapeAlert();
uint8_t KXRunQuitWhileRenderingAlert(int32_t renderingClips);
void KXRunManualCameraAlert();
void KXRunNoWritePermissionAlert();
uint8_t KXRunReRenderInvalidTransitionsAlert();
uint8_t KXRunDeleteInvalidTransitionsAlert(int32_t kind);
// 0 when OK was pressed, 1 for the other button.
uint8_t KXRunCantOpenFileOnLoadAlert(const char* fileName);

int16_t KXRunAlertPanel(int32_t level, const LMString* title, const LMString* message, bool hasCancel);
int16_t KXAlertWithTextAndExplanation(int32_t level, const LMString* title, const LMString* message, bool hasCancel);
int16_t KXAlertWithText(int32_t level, const LMString* text, bool hasCancel);
// With a title key: its text (or, with an index of 0 or more, that entry of
// the enumeration it names) is the title and the message key's the
// message; without one the message's text is the title. The title key
// "kAlertDiskFull" first turns the low-disk-space warning off.
int16_t KXAlertWithKeysOrEnumerations(int32_t level, const char* titleKey, int32_t titleIndex, const char* messageKey,
                                      int32_t messageIndex, bool hasCancel);
int16_t KXAlertWithMessageKey(int32_t level, const char* messageKey, bool hasCancel);
int16_t KXAlertWithTitleAndMessageKeys(int32_t level, const char* titleKey, const char* messageKey, bool hasCancel);
int16_t KXAlertWithEnumeratedMessage(int32_t level, const char* enumerationName, int32_t index, bool hasCancel);

// What the last confirm-save question answered (1 save, 2 cancel, 3 don't
// save) and how many were answered, so that quitting can tell "don't save"
// from a save that failed.
int16_t KXLastConfirmSaveAnswer();
uint64_t KXConfirmSaveAnswerCount();
