#pragma once
// The one main progress panel of the application, which most long
// operations and the editing core report through. An open request while a
// panel is current is dropped, so nested operations share the outer panel;
// subtasks spread a nested count over one step of the bar; closing a shown
// determinate panel shows the bar full for half a second first. Without a
// panel every setter does nothing and every getter answers 0, "" or false.
// Class operations only; main thread only.
#include "platform/loom/foundation/LMString.h"
#include "shell/KXProgressPanelController.h"

#include <cstdint>

class KXMainProgress {
public:
    KXMainProgress() = delete;

    // False while a panel is current, or while the project window is
    // covered by a modal dialog or a sheet.
    static bool canOpen();
    static bool isOpen();
    static void openWithTitle(const LMString* title, const LMString* upperText, const LMString* lowerText,
                              bool indeterminate, double maxValue, bool allowsCancel, bool delay);
    static void close();
    static void closeForException();
    static void prepareToClose();
    // How the full bar is held before a shown determinate panel closes:
    // DateTimeUtil::waitForSeconds unless replaced (nullptr restores it).
    static void setFullBarWait(void (*wait)(double seconds));
    static double value();
    static double maxValue();
    static LMRef<LMString> titleText();
    static LMRef<LMString> upperText();
    static LMRef<LMString> lowerText();
    static void setValue(double value);
    static void incrementBy(double delta);
    static void setMaxValue(double value);
    static void setTitleText(const LMString* text);
    static void setUpperText(const LMString* text);
    static void setLowerText(const LMString* text);
    static void beResponsive();
    // The lower line becomes the remaining time of a determinate bar.
    static void updateTimeEstimate();
    // Keeps the interface alive, then: Stop was pressed on a panel that offers it.
    static bool didUserCancel();
    static void beginSubtaskWithMaxValue(double maxValue);
    static void setSubtaskValue(double value);
    static void incrementSubtaskValueBy(double delta);
    static void endSubtask();
    static bool inSubtask();
    // Makes the controller current without owning it (nil: none).
    static void setProgressController(KXProgressPanelController* controller);
    static KXProgressPanelController* currentController();
};

// The editing core's entry points.
bool KXMainProgressCanOpen();
bool KXMainProgressIsOpen();
void KXMainProgressOpen(LMString* title, LMString* upperText, LMString* lowerText, uint8_t indeterminate,
                        double maxValue, uint8_t allowsCancel, uint8_t delay);
void KXMainProgressClose();
void KXMainProgressSetValue(double value);
void KXMainProgressSetUpperText(LMString* text);
void KXMainProgressUpdateTimeEstimate();
bool KXMainProgressDidUserCancel();
