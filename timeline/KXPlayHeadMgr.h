#pragma once
// The play head: the one current frame of the timeline movie, kept in the
// project record. Every move goes through the manager, which remembers the
// frame before the move and the move's flags, may first drop a selection the
// new frame would contradict, and then tells every observer synchronously
// (only while a project is open and the start-up sequence has finished).
// An observer may move the play head again from inside its notification: the
// nested move runs whole before the outer pass goes on.
#include "core/RKForeignTypes.h"

#include "platform/loom/foundation/LMArray.h"

#include <cstdint>
#include <vector>

class KXPlayHeadObserver {
public:
    virtual ~KXPlayHeadObserver() = default;
    // Ask back playHead, lastPlayHead and flags; sender may be null.
    virtual void playHeadWasChangedBySender(LMObject* sender) = 0;
};

enum KXPlayHeadFlags : uint32_t {
    KXPlayHeadFlagIncremental = 0x01,     // one step of a continuous motion
    KXPlayHeadFlagScrollMinimal = 0x02,
    KXPlayHeadFlagScrollModerate = 0x04,
    KXPlayHeadFlagScrollAggressive = 0x08,
    KXPlayHeadFlagAdjustSelection = 0x10, // drop a selection the frame leaves
};

class KXPlayHeadMgr {
public:
    KXPlayHeadMgr() = delete;

    // The only operation that moves the play head. A negative frame is 0.
    static void setPlayHead(int32_t frame, LMObject* sender, uint32_t flags = 0);
    // Nothing at all when the play head is already 0.
    static void setPlayHeadAtMovieBeginWithSender(LMObject* sender);
    static void setPlayHeadAtFirstSelectedRKClipWithSender(LMObject* sender);
    static void setPlayHeadAtFirstSelectedAudioClipWithSender(LMObject* sender);
    // The clip's start in the timeline list plus the offset divided by its
    // speed factor (single precision, truncated).
    static void setPlayHeadAtFrameInVideoClip(int32_t frame, _RKClip* clip, LMObject* sender, uint32_t flags);
    // Always with flags 0x12, whatever is passed.
    static void setPlayHeadAtFrameInAudioClip(int32_t frame, _RKAudioClip* clip, LMObject* sender, uint32_t flags);

    static int32_t playHead();
    static int32_t lastPlayHead();
    static uint32_t flags();
    static float playHeadTime();
    static int32_t playHeadRelativeToSelection();
    // For video clip cells: the play head minus the start of the first cell's
    // clip in its list; the play head for no cells.
    static int32_t playHeadOffsetWithinClips(const std::vector<_RKClip*>& clips);

    // A null observer is ignored; the set does not keep observers alive.
    static void addObserver(KXPlayHeadObserver* observer);
    static void removeObserver(KXPlayHeadObserver* observer);
    // YES when it cleared the selection.
    static bool modifySelectionForProposedPlayHead(int32_t frame);
};

// The core's bridge: the play head, and a move by the application object.
int32_t KXGetPlayHead();
void KXSetPlayHead(int32_t frame);
