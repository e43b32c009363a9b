#pragma once
// Screens in the framework's coordinates: y up from the bottom of the
// primary screen, which is the first of the list.

#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

#include <vector>

class LMScreen : public LMObject {
public:
    // The screen of the key window, else the primary one; nil without screens.
    static LMScreen* mainScreen();
    static std::vector<LMRef<LMScreen>> screens();
    LMRect frame() const;
    // Without the panels and docks of the desktop.
    LMRect visibleFrame() const;
    int32_t depth() const;

    struct Private;
    explicit LMScreen(void* qtScreen);
    void* qtScreen() const noexcept { return mScreen; }

private:
    void* mScreen;
};
