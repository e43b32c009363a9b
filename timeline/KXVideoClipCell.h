#pragma once
// The cell of a shelf or clip-viewer clip of every kind but transitions: its
// record's "class" is "video".
#include "timeline/KXCommonVideoClipCell.h"

class KXVideoClipCell : public KXCommonVideoClipCell {
public:
    KXVideoClipCell() = default;
    // A cell bound to an existing record (not entered in the repository).
    static LMRef<KXVideoClipCell> cellWithRKClip(_RKClip* clip);
    // A cell read from a clip record, bound to its new core record and
    // entered in the repository; none when the record's media file is
    // missing. Raises LMGenericException for a refused record.
    static LMRef<KXVideoClipCell> cellWithPropertyList(const LMObject* plist, _RKProject* project);

    const char* clipClassNameForArchiving() const override { return "video"; }
};
