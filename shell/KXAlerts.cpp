/*
 * Puts the editor's questions and reports on screen and reduces the answers to small codes. Texts
 * are looked up by key, a panel or alert runs modally, and the framework's return value is mapped
 * before it goes back to the caller. The confirm-save question goes through the alert runner and
 * can be a sheet; the other questions use free panels or the panel with the don't-ask-again box.
 * The generic functions end in KXRunAlertPanel. Two file-level variables keep the last
 * confirm-save answer and the count of answers for later callers.
 */
#include "shell/KXAlerts.h"

#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/loom/views/LMAlert.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMView.h"
#include "shell/KXAppController.h"
#include "shell/KXDiskSpaceController.h"
#include "shell/KXDontAskAgainPanel.h"
#include "shell/KXPreferences.h"
#include "shell/StringUtil.h"

#include <cstring>

namespace {

// Written only by KXRunConfirmSaveAlert; 0 means that the question has not been answered yet.
int16_t gLastConfirmSaveAnswer = 0;
uint64_t gConfirmSaveAnswers = 0;

LMRef<LMString> text(std::string_view key)
{
    return StringUtil::localizedString(key);
}

// The entry of an enumeration, or of the strings table; a missing entry
// shows as the missing-text blank.
LMRef<LMString> keyOrEntry(const char* key, int32_t index)
{
    if (!key)
        return LMString::string(StringUtil::kMissingText);
    // An index of 0 or more picks that entry of the enumeration named by the key; a negative one,
    // such as the -1 the short forms pass, makes the key an ordinary strings-table key.
    if (index >= 0) {
        LMRef<LMString> entry = StringUtil::localizedStringFromEnumeration(key, static_cast<uint32_t>(index));
        return entry ? entry : LMString::string(StringUtil::kMissingText);
    }
    return StringUtil::localizedString(key);
}

// The framework's panel by level: default, alternate and other answer
// LMAlertDefaultReturn, LMAlertAlternateReturn and LMAlertOtherReturn.
int32_t panelByLevel(int32_t level, const LMString* title, const LMString* message, const LMString* defaultButton,
                     const LMString* alternate, const LMString* other)
{
    if (level == 1)
        return LMRunInformationalAlertPanel(title, message, defaultButton, alternate, other);
    if (level == 2)
        return LMRunCriticalAlertPanel(title, message, defaultButton, alternate, other);
    return LMRunAlertPanel(title, message, defaultButton, alternate, other);
}

// Default 1, alternate 3, other 2.
int16_t defaultAlternateOther(int32_t answer)
{
    // Anything but the default and alternate answers counts as 2, so an unexpected return value
    // reads as the other button.
    return answer == LMAlertDefaultReturn ? 1 : answer == LMAlertAlternateReturn ? 3 : 2;
}

LMWindow* projectWindow()
{
    KXAppController* controller = KXAppController::sharedInstance();
    return controller ? controller->projectWindow() : nullptr;
}

} // namespace

int32_t KXLoomDialogs::runAlertWithMessageText(const LMString* message, const LMString* informative,
                                               const LMString* button1, const LMString* button2,
                                               const LMString* button3, int32_t style, bool useSheet,
                                               LMWindow* parentWindowForSheet)
{
    LMBeep();
    auto alert = LMMake<LMAlert>();
    if (message && !message->empty())
        alert->setMessageText(message);
    if (informative && !informative->empty())
        alert->setInformativeText(informative);
    // Skipped titles shift the codes: with an empty second title, the third button is the second
    // one added and answers 1001.
    for (const LMString* title : {button1, button2, button3})
        if (title && !title->empty())
            alert->addButtonWithTitle(title->utf8());
    alert->setAlertStyle(style == 1 ? LMInformationalAlertStyle : style == 2 ? LMCriticalAlertStyle : LMWarningAlertStyle);
    LMApplication& app = LMApplication::sharedApplication();
    if (useSheet) {
        LMWindow* parent = parentWindowForSheet ? parentWindowForSheet : projectWindow();
        // These tests keep the sheet off a window that is hidden, is itself a sheet, already has a
        // sheet or is running modally; in each of those cases the free alert below is used.
        if (parent && !parent->isSheet() && !parent->attachedSheet() && app.modalWindow() != parent &&
            parent->isVisible()) {
            // The sheet's answer arrives in the callback, which passes it to stopModalWithCode;
            // the modal run on the next line returns it, so the caller waits just as it would for
            // a free alert.
            alert->beginSheetModalForWindow(parent, [&app](int32_t code) { app.stopModalWithCode(code); });
            return app.runModalForWindow(alert->window());
        }
    }
    return alert->runModal();
}

int16_t KXRunConfirmSaveAlert()
{
    LMRef<LMString> name = RKShell().projectName(RKGetProject());
    LMRef<LMString> title = LMString::stringWithFormat(text("confirmSave-title")->UTF8String(),
                                                       name ? name : LMString::string());
    if (KXAppController* controller = KXAppController::sharedInstance())
        if (LMView* movie = controller->movieView(); movie && !movie->isHidden())
            movie->setNeedsDisplay(true);
    // The order save, Cancel, don't save fixes the mapping below; no title may be empty, or the
    // codes after it would shift.
    const int32_t code = KXLoomDialogs::runAlertWithMessageText(title.get(), text("confirmSave-msg").get(),
                                                                text("confirmSave-saveBtn").get(), text("Cancel").get(),
                                                                text("confirmSave-dontSaveBtn").get(), 0, true, nullptr);
    // Codes 1000 and 1002 become 1 and 3; 1001 and any other value become 2, so an unexpected end
    // of the alert reads as Cancel.
    const int16_t answer = code == LMAlertFirstButtonReturn    ? 1
                           : code == LMAlertThirdButtonReturn ? 3
                                                               : 2;
    // Both are updated on every answer, Cancel included, so a caller that compares the count
    // before and after can tell whether the question was asked.
    gLastConfirmSaveAnswer = answer;
    ++gConfirmSaveAnswers;
    return answer;
}

int16_t KXLastConfirmSaveAnswer()
{
    return gLastConfirmSaveAnswer;
}

uint64_t KXConfirmSaveAnswerCount()
{
    return gConfirmSaveAnswers;
}

int16_t KXRunExplodeClipAlert()
{
    LMBeep();
    // The strings made by text() live until the whole expression ends, so the raw pointers stay
    // valid while the panel is open.
    return defaultAlternateOther(LMRunAlertPanel(text("explodeClip-title").get(), text("explodeClip-msg").get(),
                                                 text("explodeClip-convertBtn").get(),
                                                 text("explodeClip-dontConvertBtn").get(), text("Cancel").get()));
}

int16_t KXRunSlowMotionRenderAlert()
{
    LMBeep();
    return defaultAlternateOther(LMRunAlertPanel(text("sloMoRenderDialog-Title").get(), text("sloMoRenderDialog-Msg").get(),
                                                 text("sloMoRenderDialog-defaultBtn").get(),
                                                 text("sloMoRenderDialog-btn2").get(), text("Cancel").get()));
}

int16_t KXRunNoTapeAlert()
{
    LMBeep();
    // There is no alternate button; Cancel is passed as the other one, and every answer but the
    // default gives 2.
    return LMRunAlertPanel(text("exportNoTape-title").get(), text("exportNoTape-msg").get(),
                           text("cameraExportProgressTitle").get(), nullptr, text("Cancel").get()) == LMAlertDefaultReturn
               ? 1
               : 2;
}

uint8_t KXRunQuitWhileRenderingAlert(int32_t renderingClips)
{
    LMBeep();
    // With nothing rendering no question is put and the answer is 1, the same as for the default
    // button.
    if (renderingClips <= 0)
        return 1;
    // One clip uses the singular text, two or more the plural; either format gets the count.
    LMRef<LMString> format =
        renderingClips > 1 ? text("quitWhileRenderingMsg-manyFiles") : text("quitWhileRenderingMsg-oneFile");
    LMRef<LMString> message = LMString::stringWithFormat(format->UTF8String(), renderingClips);
    return LMRunAlertPanel(text("quitWhileRenderingMsg-title").get(), message.get(), text("quitWhileRendering-btn").get(),
                           nullptr, text("Cancel").get()) == LMAlertDefaultReturn
               ? 1
               : 2;
}

void KXRunManualCameraAlert()
{
    if (!KXPreferences::shouldShowManualCameraAlert()) {
        KXPreferences::setShowManualCameraAlert(false);
        return;
    }
    // Stays 0 unless the panel sets it: an unticked box stores true and the alert comes again, a
    // ticked one stores false.
    uint8_t dontAskAgain = 0;
    KXDontAskAgainPanel::runModalWithTitleText(text("manualCameraAlert-title").get(), text("manualCameraAlert-msg").get(),
                                               &dontAskAgain, "KXDontAskAgainBigNoCancel");
    KXPreferences::setShowManualCameraAlert(!dontAskAgain);
}

void KXRunNoWritePermissionAlert()
{
    LMBeep();
    LMRunAlertPanel(text("CantOpenNoWritePermission_AlertTitle").get(), text("CantOpenNoWritePermission_AlertMessage").get(),
                    nullptr, nullptr, nullptr);
}

namespace {

// A question remembered by a preference: asked only while it is true; the
// default button answers yes and stores the opposite of the box.
uint8_t rememberedQuestion(bool ask, const LMString* title, const LMString* message, void (*store)(bool))
{
    // A question switched off counts as answered yes, so callers go ahead as if the default button
    // had been pressed.
    if (!ask)
        return 1;
    uint8_t dontAskAgain = 0;
    // Any other answer returns before the store, so a ticked box has no effect when the user
    // declines.
    if (KXDontAskAgainPanel::runModalWithTitleText(title, message, &dontAskAgain, nullptr) != 1)
        return 0;
    store(!dontAskAgain);
    return 1;
}

} // namespace

uint8_t KXRunReRenderInvalidTransitionsAlert()
{
    // The lambda captures nothing, so it converts to the plain function pointer that
    // rememberedQuestion takes.
    return rememberedQuestion(KXPreferences::shouldConfirmReRenderInvalidTransitions(),
                              text("confirmRenderInvalidTrans-title").get(), text("confirmRenderInvalidTrans-msg").get(),
                              [](bool value) { KXPreferences::setConfirmReRenderInvalidTransitions(value); });
}

uint8_t KXRunDeleteInvalidTransitionsAlert(int32_t kind)
{
    // Kind 2 picks the paste text, any other value the general one; both share one title and one
    // preference.
    LMRef<LMString> message = kind == 2 ? text("transitionMustBeDeleted-pasteMsg") : text("transitionMustBeDeleted-msg");
    return rememberedQuestion(KXPreferences::shouldConfirmDeleteInvalidTransitions(),
                              text("transitionMustBeDeleted-title").get(), message.get(),
                              [](bool value) { KXPreferences::setConfirmDeleteInvalidTransitions(value); });
}

uint8_t KXRunCantOpenFileOnLoadAlert(const char* fileName)
{
    // Old projects carry names in the old 8-bit encoding, newer ones UTF-8:
    // the text reads as UTF-8 when it is, else as the old encoding.
    LMRef<LMString> name = StringUtil::stringWithCString(fileName, "");
    LMRef<LMString> button = text("cantOpenFileOnLoad-button");
    // The format receives the file name and then the alternate button's title, so the text can
    // name the button the user will see.
    LMRef<LMString> message = LMString::stringWithFormat(text("cantOpenFileOnLoad-msg")->UTF8String(), name, button);
    return LMRunAlertPanel(text("cantOpenFileOnLoad-title").get(), message.get(), text("OK").get(), button.get(),
                           nullptr) == LMAlertDefaultReturn
               ? 0
               : 1;
}

int16_t KXRunAlertPanel(int32_t level, const LMString* title, const LMString* message, bool hasCancel)
{
    LMRef<LMString> cancel = hasCancel ? text("Cancel") : nullptr;
    LMRef<LMString> shown = message ? LMRef<LMString>(const_cast<LMString*>(message)) : LMString::string();
    LMBeep();
    // The empty string made for a missing title is a temporary that lasts until this whole return
    // expression ends, and so outlives the panel.
    return panelByLevel(level, title ? title : LMString::string().get(), shown.get(), nullptr, cancel.get(), nullptr) ==
                   LMAlertDefaultReturn
               ? 1
               : 2;
}

int16_t KXAlertWithTextAndExplanation(int32_t level, const LMString* title, const LMString* message, bool hasCancel)
{
    return KXRunAlertPanel(level, title, message, hasCancel);
}

int16_t KXAlertWithText(int32_t level, const LMString* text, bool hasCancel)
{
    return KXRunAlertPanel(level, text, LMString::string().get(), hasCancel);
}

int16_t KXAlertWithKeysOrEnumerations(int32_t level, const char* titleKey, int32_t titleIndex, const char* messageKey,
                                      int32_t messageIndex, bool hasCancel)
{
    // The whole key with its terminating zero: a longer key that only
    // begins with these letters does not count.
    static const char kDiskFull[] = "kAlertDiskFull";
    // Only the title key is looked at; the same key passed as the message leaves the low-space
    // warning as it is.
    if (titleKey && std::strcmp(titleKey, kDiskFull) == 0)
        KXDiskSpaceController::setLowDiskSpaceAlertEnabled(false);
    LMRef<LMString> message = keyOrEntry(messageKey, messageIndex);
    if (!titleKey)
        return KXRunAlertPanel(level, message.get(), LMString::string().get(), hasCancel);
    LMRef<LMString> title = keyOrEntry(titleKey, titleIndex);
    return KXRunAlertPanel(level, title.get(), message.get(), hasCancel);
}

int16_t KXAlertWithMessageKey(int32_t level, const char* messageKey, bool hasCancel)
{
    // The two -1 indexes make this a plain strings-table lookup, and the null title key puts the
    // message text in the title's place.
    return KXAlertWithKeysOrEnumerations(level, nullptr, -1, messageKey, -1, hasCancel);
}

int16_t KXAlertWithTitleAndMessageKeys(int32_t level, const char* titleKey, const char* messageKey, bool hasCancel)
{
    return KXAlertWithKeysOrEnumerations(level, titleKey, -1, messageKey, -1, hasCancel);
}

int16_t KXAlertWithEnumeratedMessage(int32_t level, const char* enumerationName, int32_t index, bool hasCancel)
{
    return KXAlertWithKeysOrEnumerations(level, nullptr, -1, enumerationName, index, hasCancel);
}
