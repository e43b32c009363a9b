#pragma once
// The cell of a transition clip (kind 2) in the clip viewer and the
// timeline: its record's "class" is "transition"; it cannot be trimmed.
#include "timeline/KXCommonVideoClipCell.h"

class KXTimelineTransitionCell : public KXCommonVideoClipCell {
public:
    KXTimelineTransitionCell() = default;
    static LMRef<KXTimelineTransitionCell> cellWithRKClip(_RKClip* clip);
    // As KXVideoClipCell::cellWithPropertyList; when the record's media file
    // is missing nothing is entered and none answered.
    static LMRef<KXTimelineTransitionCell> cellWithPropertyList(const LMObject* plist, _RKProject* project);

    const char* clipClassNameForArchiving() const override { return "transition"; }
    bool trimmableOnLeft() const { return false; }
    bool trimmableOnRight() const { return false; }
};
