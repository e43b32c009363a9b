#pragma once
// What the clip tracks over a core list (the video track, the shelf) share:
// the cells of the list's selected records, the notice that their selection
// changed, and their cells written to a drag pasteboard.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"

#include <string>

class DynamicTrack;
class LMPasteboard;

// The existing cells of the selected records of the list, in list order.
LMRef<LMArray> KXSelectedCellsOfList(_RKClip* head);
// The track is redrawn, KXVideoClipCellSelectionStateDidChangeNotification
// is posted with it and the core hears that the selection changed.
void KXAnnounceCellSelectionChange(DynamicTrack* track);
// The cells' records on the pasteboard as the type: their addresses
// (KXVideoClipPointerPboardType) or the media files they use
// (LMFilenamesPboardType, nothing when they use none).
void KXPutClipCellsOntoPasteboard(const LMArray* cells, LMPasteboard* pasteboard, const std::string& type);
