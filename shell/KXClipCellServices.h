#pragma once
// What the project file asks of the timeline's clip cells: the property-list
// records that the cells make of clip records and the records they make of
// property lists, the bookmarks' records, and the live zoom and play-head
// position of the timeline view. The timeline installs one implementation at
// start-up; tests install a double. Asking while nothing is installed raises
// LMGenericException.
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"

// The three cell classes that clip records name under "class".
enum class KXClipCellClass { Video, Audio, Transition };

class KXClipCellServices {
public:
    virtual ~KXClipCellServices() = default;

    // The record of the cell that stands for a video clip: the cell attached
    // to the clip, or one made only for writing (a transition cell for kind 2)
    // that the repository does not keep. Nil when the cell gives no record.
    virtual LMRef<LMDictionary> videoClipPropertyList(_RKClip* clip) = 0;
    // The record of the repository's cell for an audio clip, or of one made
    // for writing. Nil when the cell gives no record.
    virtual LMRef<LMDictionary> audioClipPropertyList(_RKAudioClip* clip) = 0;
    // A new cell of the class made from a record (it stays in the repository
    // as the clip's cell); answers the cell's clip record, or null when the
    // cell refused the record or holds no clip; *name gets the cell's name.
    // May raise LMException for a damaged record.
    virtual _RKClip* videoClipFromPropertyList(KXClipCellClass cellClass, LMDictionary* record, _RKProject* project,
                                               LMRef<LMString>* name) = 0;
    virtual _RKAudioClip* audioClipFromPropertyList(LMDictionary* record, _RKProject* project,
                                                    LMRef<LMString>* name) = 0;

    // A bookmark's record ({"location": frame}); nil when it gives none.
    virtual LMRef<LMDictionary> bookmarkPropertyList(LMObject* bookmark) = 0;
    // A new bookmark from a record; nil when refused.
    virtual LMRef<LMObject> bookmarkWithPropertyList(LMObject* record) = 0;

    // The timeline view's current zoom, and the play head's position across
    // its visible part, limited to 0.0 ... 1.0.
    virtual float timelineZoom() = 0;
    virtual float relativePlayHeadPosition() = 0;
};

// Keeps the pointer (not owned); null uninstalls.
void KXInstallClipCellServices(KXClipCellServices* services);
KXClipCellServices& KXClipCells();
