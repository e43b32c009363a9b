#pragma once
// What the plug-in lists and the sound-effects list look like, shared by
// the plug-in panes and the outline views' delegate: the transitions list's
// icon for each kind of transition and the sound-effects list's two fonts.
// Each is made once, on first request, and kept for the process.
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMImage.h"

#include <cstdint>

class KXPluginListLooks {
public:
    KXPluginListLooks() = delete;

    // "trans_icon-in", "trans_icon-cross", "trans_icon-out" at 14 by 14
    // points: a transition at the start of a clip, between two clips, at the
    // end of a clip.
    static LMImage* transitionBeforeIcon();
    static LMImage* transitionBetweenIcon();
    static LMImage* transitionAfterIcon();
    // The icon of a transition kind (102, 103, 104); nil for any other.
    static LMImage* transitionIconForKind(uint8_t kind);

    // The label font at 10 points, and the same font in bold (group rows).
    static LMFont* soundFXRegularFont();
    static LMFont* soundFXBoldFont();
};
