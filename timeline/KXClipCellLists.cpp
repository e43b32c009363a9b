/*
 * Helpers over the linked list of clip records: one gathers the cells of the selected records, one
 * announces a changed selection, and one writes dragged cells to a pasteboard. Records are reached
 * from cells and cells from records, and either side may be missing, so both lookups skip entries
 * without a partner.
 */
#include "timeline/KXClipCellLists.h"

#include "timeline/DynamicMatrix.h"
#include "timeline/DynamicTrack.h"
#include "timeline/KXClipShelfTrack.h"
#include "timeline/KXTimelineVideoTrack.h"

#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/KXNotifications.h"
#include "shell/KXPasteboardUtil.h"

#include <vector>

LMRef<LMArray> KXSelectedCellsOfList(_RKClip* head)
{
    LMRef<LMMutableArray> cells = LMMutableArray::array();
    auto* first = static_cast<_RKClip*>(RKGetFirstSelectedListItem(reinterpret_cast<_RKListBaseItem*>(head)));
    // The walk starts at the first selected record, but later ones may be unselected, so each is
    // tested again. A selected record without a cell is left out.
    for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next))
        if (clip->selected)
            if (DynamicTrackCell* cell = KXTimelineVideoTrack::existingCellForRKClip(clip))
                cells->addObject(cell);
    return cells;
}

void KXAnnounceCellSelectionChange(DynamicTrack* track)
{
    if (track->view())
        track->view()->setNeedsDisplay();
    LMNotificationCenter::defaultCenter().postNotificationName(KXVideoClipCellSelectionStateDidChangeNotification,
                                                               LMRef<LMObject>(track));
    KXNotifySelectionChanged();
}

void KXPutClipCellsOntoPasteboard(const LMArray* cells, LMPasteboard* pasteboard, const std::string& type)
{
    if (type == KXVideoClipPointerPboardType) {
        KXClipShelfTrack::writeClipPointers(cells, pasteboard);
        return;
    }
    if (type != LMFilenamesPboardType)
        return;
    std::vector<_RKClip*> records;
    for (size_t i = 0; cells && i < cells->count(); ++i)
        if (_RKClip* clip = static_cast<DynamicTrackCell*>(cells->objectAtIndex(i))->rkClip())
            records.push_back(clip);
    const std::vector<std::string> files = DynamicMatrixNeighbour().filesUsedByClips(records);
    // Clips that use no media files leave the pasteboard untouched instead of putting an empty
    // list on it.
    if (files.empty())
        return;
    LMRef<LMMutableArray> names = LMMutableArray::array();
    for (const std::string& file : files)
        names->addObject(LMString::string(file).get());
    pasteboard->setPropertyList(names.get(), LMFilenamesPboardType);
}
