#include "shell/UserInterfaceUtil.h"

#include "platform/loom/LMApplication.h"
#include "platform/loom/LMRunLoop.h"
#include "platform/loom/LMWindow.h"

bool UserInterfaceUtil::isWindowDisabledByModalDialogOrSheet(LMWindow* window)
{
    if (LMRunLoop::currentRunLoop().currentMode() == LMModalPanelRunLoopMode)
        return true;
    if (LMApplication::sharedApplication().modalWindow())
        return true;
    return window && window->attachedSheet();
}

std::vector<LMWindow*> UserInterfaceUtil::visibleWindows()
{
    std::vector<LMWindow*> visible;
    for (LMWindow* window : LMApplication::sharedApplication().windows())
        if (window->isVisible())
            visible.push_back(window);
    return visible;
}

int32_t UserInterfaceUtil::numberOfVisibleWindows()
{
    return static_cast<int32_t>(visibleWindows().size());
}
