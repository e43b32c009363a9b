/*
 * Converts clip records and bookmarks to property lists and back, using the timeline's cells as
 * the translators. For writing, a clip's existing cell is preferred; otherwise a temporary one is
 * bound to the clip and released from it afterwards, even on an exception. For reading, a cell is
 * built from the record and the clip it holds is returned, or null if there is none. Two project
 * settings are also read here, with fallbacks for values out of range.
 */
#include "timeline/KXTimelineClipCellServices.h"

#include "timeline/KXBookmark.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipRecordValues.h"
#include "timeline/KXTimelineTransitionCell.h"
#include "timeline/KXVideoClipCell.h"

#include "core/RKProject.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMNumber.h"

#include <cmath>

LMRef<LMDictionary> KXTimelineClipCellServices::videoClipPropertyList(_RKClip* clip)
{
    // The checked cast also covers a clip whose clipCell is null or of another type; both go on to
    // the temporary cell.
    if (auto* cell = LMCast<KXCommonVideoClipCell>(clip->clipCell))
        return cell->objectAsPropertyList();
    // A cell made only for writing: bound while it writes, then let go.
    LMRef<KXCommonVideoClipCell> cell;
    if (clip->kind == kRKTransitionClip)
        cell = KXTimelineTransitionCell::cellWithRKClip(clip);
    else
        cell = KXVideoClipCell::cellWithRKClip(clip);
    LMRef<LMDictionary> record;
    try {
        record = cell->objectAsPropertyList();
    } catch (...) {
        // The clip is detached before the exception goes on, so the temporary cell never keeps a
        // pointer to it.
        cell->setRKClip(nullptr);
        throw;
    }
    cell->setRKClip(nullptr);
    return record;
}

LMRef<LMDictionary> KXTimelineClipCellServices::audioClipPropertyList(_RKAudioClip* clip)
{
    if (KXTimelineAudioClipCell* cell = KXCellRepository::sharedRepository()->existingCellForRKAudioClip(clip))
        return cell->objectAsPropertyList();
    LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithAudioClip(clip, nullptr);
    LMRef<LMDictionary> record;
    try {
        record = cell->objectAsPropertyList();
    } catch (...) {
        cell->unbind();
        throw;
    }
    cell->unbind();
    return record;
}

_RKClip* KXTimelineClipCellServices::videoClipFromPropertyList(KXClipCellClass cellClass, LMDictionary* record,
                                                               _RKProject* project, LMRef<LMString>* name)
{
    LMRef<KXCommonVideoClipCell> cell;
    if (cellClass == KXClipCellClass::Transition)
        cell = KXTimelineTransitionCell::cellWithPropertyList(record, project);
    else
        cell = KXVideoClipCell::cellWithPropertyList(record, project);
    // On failure name is left as the caller had it.
    if (!cell || !cell->rkClip())
        return nullptr;
    if (name)
        *name = cell->name();
    return cell->rkClip();
}

_RKAudioClip* KXTimelineClipCellServices::audioClipFromPropertyList(LMDictionary* record, _RKProject* project,
                                                                    LMRef<LMString>* name)
{
    LMRef<KXTimelineAudioClipCell> cell = KXTimelineAudioClipCell::cellWithPropertyList(record, project);
    if (!cell || !cell->audioClip())
        return nullptr;
    if (name)
        *name = cell->name();
    return cell->audioClip();
}

LMRef<LMDictionary> KXTimelineClipCellServices::bookmarkPropertyList(LMObject* bookmark)
{
    // An object that is not a bookmark gives null.
    auto* mark = dynamic_cast<KXBookmark*>(bookmark);
    return mark ? mark->objectAsPropertyList() : nullptr;
}

LMRef<LMObject> KXTimelineClipCellServices::bookmarkWithPropertyList(LMObject* record)
{
    return KXBookmark::bookmarkWithPropertyList(record);
}

float KXTimelineClipCellServices::timelineZoom()
{
    const float zoom = RKGetProject()->timelineZoom;
    // Zero, negative and NaN zooms all fail the comparison and become 1.
    return zoom > 0.0f ? zoom : 1.0f;
}

float KXTimelineClipCellServices::relativePlayHeadPosition()
{
    const float position = RKGetProject()->relativePlayHeadPosition;
    // Both ends, 0 and 1, are valid; 1.2 or NaN gives 0.
    return position >= 0.0f && position <= 1.0f ? position : 0.0f;
}
