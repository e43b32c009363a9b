#pragma once
// The clip-cell services the project file stands on, answered by the real
// cells: every clip, audio clip, volume marker and chapter marker is written
// and read through the cells' records, the cells made while reading staying
// in the repository as the records' cells. Until the timeline view joins,
// the zoom and play-head proportion written are the project record's saved
// ones; bookmarks have no records yet and raise LMGenericException when a
// project holds one.
#include "shell/KXClipCellServices.h"

class KXTimelineClipCellServices : public KXClipCellServices {
public:
    LMRef<LMDictionary> videoClipPropertyList(_RKClip* clip) override;
    LMRef<LMDictionary> audioClipPropertyList(_RKAudioClip* clip) override;
    _RKClip* videoClipFromPropertyList(KXClipCellClass cellClass, LMDictionary* record, _RKProject* project,
                                       LMRef<LMString>* name) override;
    _RKAudioClip* audioClipFromPropertyList(LMDictionary* record, _RKProject* project,
                                            LMRef<LMString>* name) override;
    LMRef<LMDictionary> bookmarkPropertyList(LMObject* bookmark) override;
    LMRef<LMObject> bookmarkWithPropertyList(LMObject* record) override;
    float timelineZoom() override;
    float relativePlayHeadPosition() override;
};
