#pragma once
// The capture session: turns what the current deck's captor records into
// clips of the project. It keeps a small store of prepared clips whose
// empty media files are open for writing, hands the captor a fresh file
// whenever a scene begins, counts frames into the clip being written, moves
// clips into the capture destination list (timeline or shelf) once they show
// a picture, and when recording stops finishes each clip from its file's
// size and announces it. One session per process; everything runs on the
// main thread but the captor's new-file and frame callbacks, which run on
// the capture thread. The clip store, the captured-clip queue and the
// current clip are shared between the two under one lock.
#include "core/RKForeignTypes.h"

#include <atomic>
#include <cstdint>

struct RKVideoCaptureSession;

// Capture flags in a clip's runtime-state word.
inline constexpr uint32_t kCaptureClipUnannounced = 0x02;
inline constexpr uint32_t kCaptureClipNeedsLength = 0x08;
inline constexpr uint32_t kCaptureClipWriting = 0x10;

inline constexpr int32_t kCapturePrecaptureFrames = 15;
inline constexpr int32_t kCapturePreparedClips = 3;
inline constexpr uint64_t kCaptureSceneMinimumFrames = 30;
inline constexpr uint64_t kCaptureSceneMaximumFrames = 108000;
inline constexpr double kCaptureFreeSpaceFloor = 204800000.0;

// Set while the captor writes clips (from the start of recording until it
// stops); read by the camera-mode view and the automatic movie maker.
extern std::atomic<uint8_t> gCaptureRecording;

// Prepared clips: spare ones waiting, and those handed to the captor.
struct RKCaptureClipStore {
    _RKClip* spareList;
    int32_t spareCount;
    _RKClip* inUseList;
};

void RKResetCaptureSession();
void RKDisposeCaptureSession();
void RKToggleDVCapture(int32_t value1, int32_t value2);
void RKBeginDVCapture();
void RKStartCaptureRecording(int32_t value1, int32_t value2);
void RKStopCaptureRecording(int32_t value1, int32_t value2);
// Lets the captor write what it received but has not written yet (HDV is
// decoded behind the tape). Pictures it lost to a damaged signal are told
// to the user by an alert; any other failure is thrown by RKEndDVCapture.
void RKFinishCaptorInput();
// The current captor stops waiting for what it has not written yet: the
// next end of the session keeps what is written and drops the rest.
void RKAbandonCaptorInput();
// The current captor's source has gone: its input ends at once, what it
// received is still written; RKCaptorInputFinished tells when all has been
// (true without a captor).
void RKEndCaptorInput();
bool RKCaptorInputFinished();
// The user ends the recording while the tape plays on: the captor marks the
// point in its input; RKCaptorRecordingEndReached tells when what came
// before it has all been written (true without a captor).
void RKMarkCaptorRecordingEnd();
bool RKCaptorRecordingEndReached();
void RKEndDVCapture(int32_t value1, int32_t value2);
void RKIdleCaptureSession();
void RKPlayDeckForCapture();
void ProcessCapturedClips(bool all);

// The captor's callbacks.
int16_t RKCaptureNewFileProc(RKVideoCaptureSession* session, _RKClip** newClip);
int32_t RKCaptureFrameProc(RKVideoCaptureSession* session, const uint8_t* frame, uint32_t size);
int32_t RKCaptureUserProc(RKVideoCaptureSession* session);

// What the session holds, for the views and tests: the clip being written,
// the frames counted into it so far (0 without one; its out point, which
// the capture thread moves) and the number of spare clips.
_RKClip* RKGetCurrentCaptureClip();
int64_t RKCountCurrentCaptureClipFrames();
int32_t RKCountSpareCaptureClips();
