#pragma once
// The two ends of a render step: preparing the shared scratch frame that
// plug-ins draw into, and writing the drawn frame into the target clip's
// media (compressed to DV with its mixed audio and appended by an
// asynchronous write); the media file a new clip gets and the disk-space
// test made before a render is queued.
#include "effects/RKPluginRecords.h"
#include "platform/flint/FLAsyncIO.h"

#include <cstdint>

struct RKPluginFrame;

void RKBeginEffectFrame(RKEffectRecord* effect);
// A status other than 0 writes nothing.
void RKWriteEffectFrame(RKEffectRecord* effect, std::int32_t status);
// After a failure between the two: the saved port and the destination's
// pixel state are put back, so the next frame can be prepared.
void RKAbandonEffectFrame(RKEffectRecord* effect);
void RKPrepareScratchFrame(RKPluginFrame** scratch, std::int16_t width, std::int16_t height, std::int16_t depth);
RKPluginFrame* RKGetScratchFrame();
// Makes the scratch frame at this size when there is none; answers it.
RKPluginFrame* RKEnsureScratchFrame(std::int16_t width, std::int16_t height);
// Appends one frame (100 units) of the use's clip's sound to the slot's
// sound track of the movie a render builds: from the clip's in point plus
// the use's before offset (before) or its own offset; silence when the clip
// has no sound. Nothing for a use without a clip. A failure raises the
// framework's exception.
void RKAppendEffectFrameAudio(_RKClip* target, RKEffectRenderState* state, KXMPEGPluginRenderHelper* helper,
                              const RKFrameUse* use, Track* slot, bool before);
// The last frame of a movie-built render is done: the media goes into the
// video track, the movie into its file, and the movie and its storage go. A
// failure raises the framework's exception (the movie goes all the same).
void RKFinishEffectMovie(RKEffectRecord* effect);
// A render that ends without finishing its movie: the movie and its storage
// go unwritten.
void RKDisposeEffectMovie(RKEffectRenderState* state);
// Starts the write of the scratch frame's DV data at framesDone × frame size
// of the target clip's open media.
void RKWriteDVFrameAsync(RKEffectRecord* effect);
void RKEffectWriteCompletion(FLForkIOParam* block);
// Waits for the write in flight (with a time-out) and raises what it
// reported: a full disk as failure mode 7, any other failure by its status.
// A write that moved fewer bytes than asked counts as a full disk.
void RKFinishEffectFrameWrites();
// Waits for the write in flight and forgets what it reported (its render
// is going).
void RKDiscardEffectFrameWrites();
// The scratch frame goes (with the render globals).
void RKDisposeEffectFrameGlobals();

// A new, uniquely named file in the project's media folder, each "/" of the
// name turned into "-"; answers the status.
std::int16_t RKMakeMediaFileForName(LMString* name, FLRef* file, std::uint32_t creator, std::uint32_t fileType);
// Failure mode 7 unless the project's volume keeps more than 1,280,000
// bytes free after frames × the format's frame size.
void RKEnsureDiskSpaceForFrames(std::int32_t frames);

// Frames of a pending render so far, by the placeholder's identifier (-1:
// none noted).
void RKNoteClipRenderProgress(_RKClip* clip, std::int32_t frames);
std::int32_t RKGetClipRenderProgress(std::uint64_t clipID);
