/*
 * Answers the core's questions by passing them on to the deck layer, the capture session, the HDV
 * clips and the system's component list. Decks travel as void pointers and are cast back here, so
 * a caller must hand in only what currentDeck returned or another CRKVideoDeck pointer. No deck or
 * captor is kept between calls.
 */
#include "capture/RKDeckCaptureServices.h"

#include "capture/RKCaptureSession.h"
#include "capture/HDVCapturingClip.h"
#include "capture/RKDeckControl.h"
#include "capture/RKVideoCaptor.h"
#include "capture/RKVideoCaptor1394.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSTweencode.h"

int32_t RKDeckCaptureServices::RKIdleDVCapture() { return ::RKIdleDVCapture(); }

void* RKDeckCaptureServices::currentDeck() { return RKGetCurrentDeck(); }

int32_t RKDeckCaptureServices::RKGetDeckState(void* deck, int32_t, int32_t force)
{
    // The leading :: picks the free function; without it the name would find this class's own
    // method.
    return ::RKGetDeckState(static_cast<CRKVideoDeck*>(deck), nullptr, force != 0);
}

void RKDeckCaptureServices::RKTryStopDeck() { ::RKTryStopDeck(); }

void RKDeckCaptureServices::RKReleaseDeck(void* deck) { ::RKReleaseDeck(static_cast<CRKVideoDeck*>(deck)); }

void RKDeckCaptureServices::RKEndDVCapture(int32_t value1, int32_t value2) { ::RKEndDVCapture(value1, value2); }

uint64_t RKDeckCaptureServices::RKCaptorGetBytesWritten()
{
    CRKVideoCaptor* captor = RKGetCurrentCaptor();
    return captor != nullptr ? ::RKCaptorGetBytesWritten(captor) : 0;
}

bool RKDeckCaptureServices::isCaptureInProgress() { return gCaptureRecording != 0; }

std::mutex* RKDeckCaptureServices::dvCaptureMutex() { return RKDVThumbnailMutex(); }

bool RKDeckCaptureServices::isTweencodeInstalled()
{
    // The search runs on the first call only, so a compressor that appears later goes unnoticed
    // until the next run.
    static const bool installed = [] {
        ComponentDescription looking{};
        looking.componentType = compressorComponentType;
        looking.componentSubType = kTweencodeCodecType;
        return FindNextComponent(nullptr, &looking) != nullptr;
    }();
    return installed;
}

int32_t RKDeckCaptureServices::hdvClipsPendingCloseCount() { return HDVCapturingClip::hdvClipsPendingCloseCount(); }
