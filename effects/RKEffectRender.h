#pragma once
// Effect records and the render queue: applied titles, transitions and
// effects wait in the queue and are rendered one frame per step into the
// media of a new clip, which finally takes its placeholder's place in every
// list and undo snapshot. Failures, low memory, a full disk, cancelling and
// closing take records off the queue and put the project back.
#include "effects/RKPluginRecords.h"

#include <cstdint>

struct FLRef;
struct _RKClip;
struct RKUndoSnapshot;

// Render statuses passed between the step and the operations around it.
enum : std::int32_t {
    kRKRenderOK = 0,
    kRKRenderCancelled = 1,
    kRKRenderAllDone = 2,
    kRKRenderLowMemory = 4,
    kRKRenderDiskFull = 5,
    kRKRenderFailed = 6,
    kRKRenderClipStillRendering = 9,
};

// Records.
RKEffectRecord* RKNewEffect();
RKEffectRenderState* RKNewEffectRenderState();
// A copy with the settings and the replaced clips; a render state copies
// only its block (the plug-in's private slot cleared), clip identifier,
// counts and frame use.
RKEffectRecord* RKCopyEffect(RKEffectRecord* effect);
// A missing record throws failure mode 16.
void RKDisposeEffect(RKEffectRecord* effect);
void RKDisposeEffectRenderState(RKEffectRenderState* state);
void RKForgetEffectUndoRecord(RKEffectRecord* effect, RKUndoSnapshot* snapshot);

// The queue.
void RKQueueEffectRender(RKEffectRecord* effect);
void RKUnqueueEffectRender(RKEffectRecord* effect);
RKEffectRecord* RKGetEffectRenderQueue();
// Records whose placeholder is still in the timeline or the shelf (or that
// have none).
std::int16_t RKCountEffectRenders();
bool RKEffectRendersPending();
RKEffectRecord* RKFindEffectRenderForClipID(std::uint64_t clipID);
RKEffectRecord* RKFindEffectRenderForClipFile(const FLRef* file);
void RKSetRenderingFlag();
void RKClearRenderingFlag();
bool RKGetRenderingFlag();

// Rendering and ending renders.
std::int32_t RKRenderEffectStep();
std::int32_t RKEndEffectRender(RKEffectRecord* effect, std::int32_t status);
// Status 0 or below: success, the rendered clip replaces its placeholder;
// otherwise the target clip and its media go and the placeholder is taken
// out with what it replaced put back.
void RKCompleteEffectRender(RKEffectRecord* effect, std::int32_t status);
void RKUndoFailedEffectRenders(std::int32_t status);
void RKRemoveEffectRender(RKEffectRecord** effect);
void RKCancelEffectRenderForClip(_RKClip* clip);
void RKAbortEffectRenderQueue(std::int32_t status);
void RKCancelAllEffectRenders();
// The same as the project closes or the program quits: the stills being
// rendered stay where they are, photo-library ones too.
void RKStopAllEffectRendersForClosing();
void RKFailLastEffectRenders(std::int32_t count);
void RKDisposeRenderGlobals();
bool RKIsMemoryLow();
// The free memory the low-memory test reads (the system's by default);
// tests put their own.
void RKSetFreeMemorySource(double (*source)());
// The memory alert and the abort count, as the step and the undo after a
// failure keep them.
bool RKGetMemoryAlertFlag();
std::int16_t RKGetAbortCount();

// The walks over every clip of the project.
struct RKClipIDSearch {
    std::uint64_t clipID;
    std::uint8_t found;
};
struct RKClipRenderProgress {
    std::uint64_t clipID;
    std::int32_t frames;
};
void RKMarkClipIDFound(_RKListBaseItem* clip, bool, void* context);
void RKSetClipRenderProgress(_RKListBaseItem* clip, bool, void* context);
