#include "capture/RKCaptureSession.h"

#include "capture/RKCaptureFailures.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoCaptor.h"
#include "capture/RKVideoCaptor1394.h"
#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKDiskManager.h"
#include "media/RKFormatSequence.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/InkPort.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/foundation/LMString.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

std::atomic<uint8_t> gCaptureRecording{0};

namespace {

// The clip store, the captured-clip queue and the current clip: the capture
// thread finishes clips and takes prepared ones while the main thread tops
// the store up, moves clips and works through the queue. Never held while
// waiting for the capture thread.
std::recursive_mutex sCaptureLock;
RKClipQueue* sCapturedClipQueue = nullptr;
RKCaptureClipStore sClipStore{};
_RKClip* sCurrentCaptureClip = nullptr;
int32_t sLastTransportCommand = 0;
bool sDeckStartedForCapture = false;
std::thread::id sMainThread;

constexpr uint8_t kSessionPlayForward = 0x75;
constexpr int64_t kLoopGuard = 100000000;
constexpr int kStoreGuard = 1000;
constexpr int16_t kDestinationUndoKind = 14;
constexpr int8_t kWritePermission = 2;
constexpr OSType kDVFileType = FourCC("dvc!");

using Lock = std::lock_guard<std::recursive_mutex>;

int16_t ClipForkRefNum(const _RKClip* clip)
{
    return clip != nullptr && clip->clipFileRef != nullptr ? clip->clipFileRef->forkRefNum : 0;
}

bool IsDVFormat(uint8_t format) { return format == 1 || format == 2 || format == 5 || format == 6; }

// The clip's file name without its extension, or the base name.
LMRef<LMString> CaptureClipName(const FLRef* file, LMString* baseName)
{
    FLName fileName{};
    if (KXGetFLRefName(file, &fileName) != noErr || fileName.length == 0)
        return LMRef<LMString>(baseName);
    std::string name(fileName.text, std::min<size_t>(fileName.length, sizeof fileName.text));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return LMString::string(name);
}

// Closes and deletes a clip's media and frees it with its file record.
void DiscardCaptureClip(_RKClip* clip)
{
    RKCloseClipMedia(clip);
    if (_RKClipFileRef* ref = clip->clipFileRef) {
        RKDeleteClipMediaFile(clip);
        if (!RKIsClipFileRefListed(ref)) {
            clip->clipFileRef = nullptr;
            RKDisposeClipFileRef(ref);
        }
    }
    DisposeClip(clip);
}

// A prepared clip: a new empty media file in the Media folder, bound to a
// new clip of its own, opened for writing when asked, with a format
// sequence for its first frame.
_RKClip* RKNewCaptureClip(bool openForWriting)
{
    OSType creator = 0;
    OSType fileType = 0;
    KXGetMovieFileTypeAndCreator(&creator, &fileType);
    LMRef<LMString> baseName = KXLocalizedString("baseClipNameVideo");
    FLRef file{};
    FLSpec spec{};
    const OSErr status = KXCreateProjectMediaFile(baseName.get(), &file, &spec, creator, fileType);
    if (status != noErr)
        RKThrowIfOSErr(status, __FILE__, __LINE__, nullptr);
    _RKClip* clip = nullptr;
    try {
        clip = RKMediaLayer().KXCreateClip(kRKFileClip);
        if (clip == nullptr)
            RKThrowFailure(kRKAllocationFailure, -108, nullptr);
        clip->kind = kRKFileClip;
        RKAttachNewClipFile(clip, &file, kDVFileType, false);
        RKSetClipName(CaptureClipName(&file, baseName.get()).get(), clip);
        if (openForWriting && !RKOpenClipMedia(clip, kWritePermission, false))
            RKThrowFailure(kRKFileIOFailure, 0, "FAILED TO OPEN CAPTURE CLIP FOR WRITING");
        if (clip->formatSequence != nullptr)
            RKMediaLayer().RKDisposeFormatSequence(clip->formatSequence);
        clip->formatSequence = nullptr;
        clip->formatSequence = RKNewFormatSequence(RKMediaLayer().KXGetVideoFormatId(), nullptr);
        RKSetFormatSequenceDestination(clip->formatSequence, nullptr, nullptr, 256, -3);
    } catch (...) {
        // Nothing of a clip that could not be prepared stays behind: not
        // its file, not its record.
        if (clip != nullptr) {
            try {
                if (clip->clipFileRef == nullptr)
                    FLDeleteObject(&file);
                DiscardCaptureClip(clip);
            } catch (...) {
            }
        } else {
            FLDeleteObject(&file);
        }
        throw;
    }
    return clip;
}

void AddSpareClip()
{
    _RKClip* clip = RKNewCaptureClip(true);
    clip->itemType = kRKVideoClipItem;
    Lock lock(sCaptureLock);
    RKAppendListItem(&sClipStore.spareList, clip);
    ++sClipStore.spareCount;
}

_RKClip* RKTakeClipFromStore(RKCaptureClipStore* store)
{
    _RKClip* clip = store->spareList;
    if (clip == nullptr) {
        if (store->spareCount > 0)
            RKThrowArgumentFailure();
        return nullptr;
    }
    RKRemoveListItem(&store->spareList, clip);
    --store->spareCount;
    RKAppendListItem(&store->inUseList, clip);
    return clip;
}

// The captor is done with the clip: its length is to be taken from its
// file, and it waits in the queue. Under the lock.
void FinishCaptureClip(_RKClip* clip)
{
    clip->runtimeState.flags |= kCaptureClipNeedsLength | kCaptureClipUnannounced;
    clip->runtimeState.flags &= ~kCaptureClipWriting;
    if (sCapturedClipQueue == nullptr)
        sCapturedClipQueue = RKNewClipQueue();
    RKClipQueuePush(sCapturedClipQueue, reinterpret_cast<uintptr_t>(clip));
}

void RKMoveStoreClipToDestination(RKCaptureClipStore* store)
{
    if (store == nullptr)
        RKThrowArgumentFailure();
    Lock lock(sCaptureLock);
    _RKClip* clip = store->inUseList;
    if (clip == nullptr)
        return;
    const bool showsPicture = (clip->formatSequence != nullptr && clip->formatSequence->frameLoaded) ||
                              clip->thumbnailWorld != nullptr ||
                              (clip->clipCell != nullptr && RKShell().KXClipHasThumbnail(clip));
    if (showsPicture) {
        _RKClip** list = nullptr;
        RKGetCaptureDestinationList(&list, nullptr, nullptr);
        if (list == nullptr)
            RKThrowFailure(kRKBadArgumentFailure, 0, "Can't determine capture destination", kRKUnknownModule);
        RKRecordUndoStep(kDestinationUndoKind);
        RKRemoveListItem(&store->inUseList, clip);
        RKAppendClip(list, clip);
        RKAddClipFileRef(clip->clipFileRef);
        RKRefreshSelectionAndPlayhead();
        clip->selected = 1;
        RKGetCurrentSelection();
        clip->shelfX = -1;
        clip->shelfY = -1;
        KXNotifyListChangedAddedItem(list, clip);
    } else if (!(clip->runtimeState.flags & (kCaptureClipWriting | kCaptureClipNeedsLength))) {
        // A clip without a picture goes whole, file and record, once the
        // captor and the queue are done with it.
        RKRemoveListItem(&store->inUseList, clip);
        DiscardCaptureClip(clip);
    }
}

void RKDisposeClipStore()
{
    Lock lock(sCaptureLock);
    int disposed = 0;
    while (_RKClip* clip = sClipStore.spareList) {
        if (++disposed > kStoreGuard)
            RKThrowFailure(kRKProgrammerFailure, 0, nullptr);
        RKRemoveListItem(&sClipStore.spareList, clip);
        DiscardCaptureClip(clip);
    }
    sClipStore.spareCount = 0;
    for (int call = 0; sClipStore.inUseList != nullptr && call <= kStoreGuard; ++call)
        RKMoveStoreClipToDestination(&sClipStore);
}

void RKAnnounceCapturedClips()
{
    _RKClip** list = nullptr;
    RKGetCaptureDestinationList(&list, nullptr, nullptr);
    if (list == nullptr)
        RKThrowArgumentFailure();
    for (_RKClip* clip = *list; clip != nullptr; clip = static_cast<_RKClip*>(clip->next)) {
        if (!(clip->runtimeState.flags & kCaptureClipUnannounced))
            continue;
        const int16_t refNum = ClipForkRefNum(clip);
        int64_t asks = 0;
        while (RKGetCurrentCaptor() != nullptr && RKCaptorIsWritingTo(RKGetCurrentCaptor(), refNum)) {
            if (++asks > kLoopGuard)
                RKThrowFailure(kRKProgrammerFailure, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (refNum != 0)
            RKCloseClipMedia(clip);
        {
            Lock lock(sCaptureLock);
            clip->runtimeState.flags &= ~kCaptureClipUnannounced;
        }
        KXNotifyListChangedAddedItem(list, clip);
    }
}

bool OnMainThread() { return sMainThread == std::thread::id() || std::this_thread::get_id() == sMainThread; }

int16_t NewFileForCaptor(RKVideoCaptureSession* session, int32_t) { return RKCaptureNewFileProc(session, nullptr); }

// The session is over: no captor, no store, idle. Stopping the deck ends
// the session and finishes the clip being written; a deck that cannot be
// told to stop (its cable out) must not leave that clip half-made, its
// file open and its length uncounted.
void EndAfterFailure()
{
    RKTryStopDeck();
    if (RKGetCurrentCaptureClip() != nullptr) {
        try {
            RKEndDVCapture(0, 0);
        } catch (...) {
        }
    }
    RKDisposeClipStore();
    RKDeleteCurrentCaptor();
    gCaptureRecording = 0;
    RKSetCaptureState(0);
}

} // namespace

_RKClip* RKGetCurrentCaptureClip()
{
    Lock lock(sCaptureLock);
    return sCurrentCaptureClip;
}

int64_t RKCountCurrentCaptureClipFrames()
{
    Lock lock(sCaptureLock);
    return sCurrentCaptureClip != nullptr ? sCurrentCaptureClip->outPoint : 0;
}

int32_t RKCountSpareCaptureClips()
{
    Lock lock(sCaptureLock);
    return sClipStore.spareCount;
}

void RKResetCaptureSession()
{
    Lock lock(sCaptureLock);
    if (sCapturedClipQueue != nullptr)
        RKDisposeClipQueue(&sCapturedClipQueue);
    sCapturedClipQueue = RKNewClipQueue();
}

void RKDisposeCaptureSession()
{
    Lock lock(sCaptureLock);
    if (sCapturedClipQueue != nullptr)
        RKDisposeClipQueue(&sCapturedClipQueue);
    sCapturedClipQueue = nullptr;
    RKDisposeClipStore();
}

void RKPlayDeckForCapture()
{
    sLastTransportCommand = kSessionPlayForward;
    RKDeckPlay(RKGetCurrentDeck(), kSessionPlayForward);
}

void RKBeginDVCapture()
{
    if (!RKIsProjectOpen())
        return;
    if (RKGetCaptureState() != 0) {
        if (sLastTransportCommand != kSessionPlayForward)
            RKPlayDeckForCapture();
        return;
    }
    CRKVideoDeck* deck = RKGetCurrentDeck();
    if (deck == nullptr)
        RKThrowCameraException();
    sMainThread = std::this_thread::get_id();
    RKRefreshSelectionAndPlayhead();
    KXResetMediaFileCounter();
    {
        Lock lock(sCaptureLock);
        if (sCapturedClipQueue == nullptr)
            sCapturedClipQueue = RKNewClipQueue();
    }
    RKDisposeClipStore();
    try {
        for (int i = 0; i < kCapturePreparedClips; ++i)
            AddSpareClip();
        RKAdoptCurrentCaptor(RKCreateCaptor(deck));
    } catch (const RKException&) {
        RKDisposeClipStore();
        throw;
    }
    CGrafPtr port = RKDVCapture().previewPort();
    if (port == nullptr) {
        RKDeleteCurrentCaptor();
        RKDisposeClipStore();
        RKThrowArgumentFailure();
    }
    try {
        CRKVideoCaptor* captor = RKGetCurrentCaptor();
        if (captor == nullptr)
            RKThrowFailure(kRKBadArgumentFailure, 0, "cannot open deck for capture");
        int32_t width = 0;
        int32_t height = 0;
        RKGetDeckFrameGeometry(deck, &width, &height, nullptr);
        if (width == 0 || height == 0) {
            try {
                RKDeckStop(deck);
            } catch (...) {
            }
            RKThrowFailure(kRKBadArgumentFailure, 0, "Invalid width/height from camera");
        }
        Rect bounds{};
        GetPortBounds(port, &bounds);
        const uint64_t sceneMinimum = RKCameraMode().shouldDetectSceneBreaks() ? kCaptureSceneMinimumFrames : 0;
        const int32_t accuracy = RKCameraMode().shouldUseHighQualityPlayback() ? 1023 : 256;
        try {
            RKResetDVAudioState(RKMediaLayer().KXGetVideoFormatId());
            RKCaptorConfigure(captor, 0, 0, port, &bounds, accuracy);
            if (RKMediaLayer().KXGetVideoCodecType() == kDVFileType)
                RKCaptorSetPrecaptureFrames(captor, kCapturePrecaptureFrames);
            RKCaptorSetSceneCallbacks(captor, NewFileForCaptor, sceneMinimum, kCaptureSceneMaximumFrames);
        } catch (const RKException&) {
            RKDisposeDVAudioBuffers();
            throw;
        }
        try {
            RKCaptorStartCapture(captor, 1, 0, RKCaptureUserProc, RKCaptureFrameProc, &sCurrentCaptureClip);
            RKSetCaptureState(1);
        } catch (const RKException&) {
            try {
                RKDeckStop(deck);
            } catch (...) {
            }
            throw;
        }
    } catch (const RKException& failure) {
        RKDeleteCurrentCaptor();
        RKRefreshDeckList(RKCameraMode().fakeCameraSetting(), 0);
        RKDisposeClipStore();
        if (failure.failureMode == kRKAllocationFailure)
            throw;
        RKThrowCameraException();
    }
}

void RKToggleDVCapture(int32_t value1, int32_t value2)
{
    if (RKGetCaptureState() == 0) {
        if (RKGetCurrentDeck() == nullptr)
            RKThrowCameraException();
        RKBeginDVCapture();
        if (RKGetDeckState(RKGetCurrentDeck(), nullptr, false) != kRKDeckStatePlaying) {
            RKTogglePlayDeck();
            sDeckStartedForCapture = true;
        }
    }
    if (!gCaptureRecording) {
        try {
            RKStartCaptureRecording(value1, value2);
        } catch (const RKException& failure) {
            if (sDeckStartedForCapture) {
                RKTryStopDeck();
                sDeckStartedForCapture = false;
            }
            if (failure.failureMode == kRKDiskTooSlowFailure)
                throw;
        }
    } else if (!sDeckStartedForCapture) {
        RKStopCaptureRecording(value1, value2);
    } else {
        RKTryStopDeck();
        sDeckStartedForCapture = false;
    }
}

void RKStartCaptureRecording(int32_t, int32_t)
{
    // The flag stays set only when recording really starts.
    gCaptureRecording = 1;
    CRKVideoDeck* deck = RKGetCurrentDeck();
    if (deck == nullptr) {
        gCaptureRecording = 0;
        RKThrowCameraException();
    }
    if (!RKIsDeckStateActive(RKGetDeckState(deck, nullptr, false))) {
        gCaptureRecording = 0;
        RKShell().SysBeep(10);
        return;
    }
    _RKClip* clip = nullptr;
    const int16_t refNum = RKCaptureNewFileProc(nullptr, &clip);
    if (refNum == -1) {
        gCaptureRecording = 0;
        RKThrowFailure(kRKBadArgumentFailure, 0, "FAILED TO GET INITIAL CLIP FROM CLIP STORE FOR CAPTURE");
    }
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor())
        RKCaptorConfigure(captor, refNum, 0, nullptr, nullptr, -1);
}

int16_t RKCaptureNewFileProc(RKVideoCaptureSession* session, _RKClip** newClip)
{
    try {
        Lock lock(sCaptureLock);
        // A scene break the capture thread reached as recording stopped
        // takes no clip: the stop has finished (or is about to finish) the
        // current one and nothing more is recorded.
        if (session != nullptr && !gCaptureRecording)
            return -1;
        // The current clip is finished only when a prepared one takes its
        // place: with the store empty the captor goes on writing it.
        _RKClip* clip = RKTakeClipFromStore(&sClipStore);
        int16_t result = -1;
        if (clip != nullptr) {
            if (sCurrentCaptureClip != nullptr)
                FinishCaptureClip(sCurrentCaptureClip);
            sCurrentCaptureClip = clip;
            clip->runtimeState.flags |= kCaptureClipWriting;
            if (clip->clipFileRef == nullptr)
                RKThrowArgumentFailure();
            result = clip->clipFileRef->forkRefNum;
        }
        // The counts belong to the main thread, which renews them from the
        // captor at every idle step; the capture thread leaves them alone.
        if (session != nullptr && OnMainThread()) {
            session->dropCount = 0;
            session->frameCount = 0;
        }
        if (newClip != nullptr)
            *newClip = clip;
        return result;
    } catch (const RKException&) {
        gCaptureRecording = 0;
        // On the capture thread the failure reaches the main thread through
        // the captor's idle call, which ends the session there.
        if (OnMainThread())
            RKSetCaptureState(0);
        throw;
    }
}

int32_t RKCaptureFrameProc(RKVideoCaptureSession* session, const uint8_t* frame, uint32_t size)
{
    if (session == nullptr)
        return 1;
    Lock lock(sCaptureLock);
    _RKClip* clip = sCurrentCaptureClip;
    if (clip == nullptr)
        return 1;
    RKOffsetClipOutPoint(clip, 1);
    if (_RKClipFileRef* ref = clip->clipFileRef)
        ref->frameCount = (ref->frameCount < 0 ? 0 : ref->frameCount) + 1;
    std::mutex* thumbnailMutex = RKDVThumbnailMutex();
    std::unique_lock<std::mutex> thumbnailLock;
    if (thumbnailMutex != nullptr)
        thumbnailLock = std::unique_lock<std::mutex>(*thumbnailMutex);
    _RKFormatSequence* sequence = clip->formatSequence;
    // The sequence's buffer holds one frame of the clip's format: a frame
    // of any other size is not its first picture.
    if (clip->thumbnailWorld == nullptr && sequence != nullptr && !sequence->frameLoaded && frame != nullptr &&
        static_cast<int64_t>(size) == sequence->frameBufferSize) {
        std::memcpy(RKFormatSequenceFrameBuffer(sequence), frame, size);
        sequence->frameLoaded = 1;
        const int16_t refNum = ClipForkRefNum(clip);
        // The clip's pre-capture frame count.
        if (session->thisCaptor != nullptr && refNum != 0)
            clip->reserved = static_cast<uint32_t>(RKCaptorPrecaptureFrameCount(session->thisCaptor, refNum) + 1);
    }
    return 1;
}

int32_t RKCaptureUserProc(RKVideoCaptureSession* session)
{
    if (session == nullptr)
        return 1;
    if (!RKCameraMode().keepWorking())
        RKSetCaptureState(0);
    if (RKGetCaptureState() != 0)
        return 1;
    try {
        RKDeckStop(RKCaptorGetDeck(session->thisCaptor));
    } catch (...) {
    }
    return 0;
}

void RKIdleCaptureSession()
{
    if (RKGetCurrentCaptor() != nullptr) {
        if (!RKCameraMode().keepWorking()) {
            RKEndDVCapture(0, 0);
        } else if (RKGetCaptureState() != 0) {
            try {
                RKMoveStoreClipToDestination(&sClipStore);
                while (RKCountSpareCaptureClips() < kCapturePreparedClips)
                    AddSpareClip();
                if (gCaptureRecording && RKGetVolumeFreeBytes(RKGetProject()->projectFile.vRefNum) < kCaptureFreeSpaceFloor)
                    RKThrowFailure(kRKNotEnoughDiskFailure, 0, "You are getting dangerously low on disk space");
                uint8_t notNormalSpeed = 0;
                if (RKCaptorIdle(RKGetCurrentCaptor(), &notNormalSpeed) == 0 || !RKCameraMode().keepWorking())
                    RKEndDVCapture(0, 0);
            } catch (const RKException& failure) {
                EndAfterFailure();
                switch (static_cast<int>(failure.failureMode)) {
                case kRKNotEnoughDiskFailure:
                    RKCameraMode().alertWithKeys(1, "kAlertDiskFull", "kAlertDiskFullExplain");
                    break;
                case kRKDroppedFrameFailure:
                    RKCameraMode().alertWithKeys(1, "kAlertCapturePicturesLost", "kAlertCapturePicturesLostExplain");
                    break;
                case kRKAllocationFailure:
                case kRKFileIOFailure:
                case kRKDiskTooSlowFailure:
                case 19:
                    throw;
                default:
                    RKThrowCameraException();
                }
            }
        }
    }
    bool queued = false;
    {
        Lock lock(sCaptureLock);
        queued = sCapturedClipQueue != nullptr && !sCapturedClipQueue->empty;
    }
    if (queued)
        ProcessCapturedClips(false);
}

void ProcessCapturedClips(bool all)
{
    int64_t passes = 0;
    for (;;) {
        _RKClip* clip = nullptr;
        {
            Lock lock(sCaptureLock);
            if (sCapturedClipQueue == nullptr)
                return;
            clip = reinterpret_cast<_RKClip*>(RKClipQueuePop(sCapturedClipQueue));
        }
        if (clip == nullptr)
            return;
        if (clip->clipFileRef == nullptr)
            RKThrowArgumentFailure();
        CRKVideoCaptor* captor = RKGetCurrentCaptor();
        if (captor != nullptr && RKCaptorIsWritingTo(captor, ClipForkRefNum(clip))) {
            {
                Lock lock(sCaptureLock);
                RKClipQueuePush(sCapturedClipQueue, reinterpret_cast<uintptr_t>(clip));
            }
            // The capture thread moves on to the next file within a step.
            if (all)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            RKMediaLayerServices& media = RKMediaLayer();
            if (IsDVFormat(media.KXGetVideoFormatId())) {
                const auto frameBytes = static_cast<uint64_t>(media.KXGetFrameBufferSize());
                const uint64_t fileBytes = RKGetClipFileSize(clip);
                // A write that failed part-way (a full disk) leaves part of
                // a frame at the end: the file is cut back to whole frames.
                if (frameBytes != 0 && fileBytes % frameBytes != 0) {
                    const int16_t refNum = ClipForkRefNum(clip);
                    const OSErr cut = refNum != 0 ? FLSetForkSize(refNum, fsFromStart,
                                                                  static_cast<int64_t>(fileBytes - fileBytes % frameBytes))
                                                  : fnOpnErr;
                    if (cut != noErr)
                        RKThrowFailure(kRKFileIOFailure, cut, "COULDN'T CUT THE CLIP FILE BACK TO WHOLE FRAMES");
                }
                const int64_t frames = static_cast<int64_t>(fileBytes / frameBytes);
                RKSetClipMediaFrameCount(clip, frames);
                const int64_t count = RKUpdateClipMediaTime(clip);
                RKChangeClipInOutPoints(clip, 0, count);
            }
            Lock lock(sCaptureLock);
            clip->runtimeState.flags &= ~kCaptureClipNeedsLength;
        }
        if (++passes > kLoopGuard)
            RKThrowFailure(kRKOSStatusFailure, 0, "Infinite loop in ProcessCapturedClips");
        if (!all)
            return;
    }
}

void RKStopCaptureRecording(int32_t, int32_t)
{
    // A clip being written is finished even when the session has already
    // gone idle (the application stopping work, a failed file switch):
    // otherwise its frames would never reach the project.
    if (RKGetCurrentCaptureClip() == nullptr) {
        gCaptureRecording = 0;
        LMBeep();
        return;
    }
    gCaptureRecording = 0;
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor())
        RKCaptorConfigure(captor, 0, 0, nullptr, nullptr, -1);
    {
        Lock lock(sCaptureLock);
        FinishCaptureClip(sCurrentCaptureClip);
        sCurrentCaptureClip = nullptr;
    }
    ProcessCapturedClips(true);
    {
        // Every clip that shows a picture goes to the destination now, so
        // that it is announced and its file closed with the others; a clip
        // that got no frame, its length now known, goes with its file and
        // holds none of those after it back.
        Lock lock(sCaptureLock);
        for (int call = 0; sClipStore.inUseList != nullptr && call <= kStoreGuard; ++call) {
            _RKClip* first = sClipStore.inUseList;
            RKMoveStoreClipToDestination(&sClipStore);
            if (sClipStore.inUseList == first)
                break;
        }
    }
    RKAnnounceCapturedClips();
    RKGetCurrentSelection();
}

namespace {
// A failure the captor reported while finishing its input before recording
// stopped; the session's end throws it.
bool sFinishFailed = false;
RKException sFinishFailure{};
} // namespace

void RKFinishCaptorInput()
{
    CRKVideoCaptor* captor = RKGetCurrentCaptor();
    if (captor == nullptr)
        return;
    try {
        captor->FinishInput();
    } catch (const RKException& caught) {
        if (caught.failureMode == kRKDroppedFrameFailure) {
            // The clips keep what came through; the user hears that
            // pictures were lost.
            RKCameraMode().alertWithKeys(1, "kAlertCapturePicturesLost", "kAlertCapturePicturesLostExplain");
        } else if (!sFinishFailed) {
            sFinishFailed = true;
            sFinishFailure = caught;
        }
    }
}

void RKAbandonCaptorInput()
{
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor())
        captor->AbandonInput();
}

void RKEndCaptorInput()
{
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor())
        captor->EndInput();
}

void RKMarkCaptorRecordingEnd()
{
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor())
        captor->MarkRecordingEnd();
}

bool RKCaptorRecordingEndReached()
{
    CRKVideoCaptor* captor = RKGetCurrentCaptor();
    return captor == nullptr || captor->RecordingEndReached();
}

bool RKCaptorInputFinished()
{
    CRKVideoCaptor* captor = RKGetCurrentCaptor();
    return captor == nullptr || captor->InputFinished();
}

void RKEndDVCapture(int32_t, int32_t)
{
    RKFinishCaptorInput();
    bool failed = sFinishFailed;
    RKException failure = sFinishFailure;
    sFinishFailed = false;
    sFinishFailure = RKException{};
    // A web camera's recording raises the capturing flag too; the end of a
    // DV capture leaves it to the camera view that raised it (the flag and
    // the clip it records into stay until that recording ends).
    const bool flagIsOurs = !RKIsWebCameraRecording();
    if ((flagIsOurs && gCaptureRecording) || RKGetCurrentCaptureClip() != nullptr) {
        try {
            RKStopCaptureRecording(0, 0);
        } catch (const RKException& caught) {
            failed = true;
            failure = caught;
        }
    }
    RKSetCaptureState(0);
    if (flagIsOurs)
        gCaptureRecording = 0;
    if (CRKVideoCaptor* captor = RKGetCurrentCaptor()) {
        try {
            RKCaptorStopCapture(captor);
        } catch (const RKException& caught) {
            if (!failed) {
                failed = true;
                failure = caught;
            }
        }
        RKDeleteCurrentCaptor();
    }
    sLastTransportCommand = 0;
    sDeckStartedForCapture = false;
    RKDisposeDVAudioBuffers();
    RKDisposeClipStore();
    if (failed && failure.failureMode != 0)
        throw failure;
}
