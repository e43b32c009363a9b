#pragma once
// The shared interface utilities the panels ask of windows: which windows
// are visible and whether a window is covered by a modal dialog or a sheet.
// (The drawing utilities join this class later.) Class operations only.
#include <cstdint>
#include <vector>

class LMWindow;

class UserInterfaceUtil {
public:
    UserInterfaceUtil() = delete;

    // True when the current run loop runs in the modal-panel mode, the
    // application has a modal window, or the window has a sheet attached.
    static bool isWindowDisabledByModalDialogOrSheet(LMWindow* window);
    // The application's visible windows, front to back.
    static std::vector<LMWindow*> visibleWindows();
    static int32_t numberOfVisibleWindows();
};
