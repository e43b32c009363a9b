#pragma once
// What the core asks of capture and device control, answered by the decks
// and the capture session: the program installs one while it runs.
#include "core/RKCaptureServices.h"

class RKDeckCaptureServices : public RKCaptureServices {
public:
    int32_t RKIdleDVCapture() override;
    void* currentDeck() override;
    int32_t RKGetDeckState(void* deck, int32_t, int32_t force) override;
    void RKTryStopDeck() override;
    void RKReleaseDeck(void* deck) override;
    void RKEndDVCapture(int32_t value1, int32_t value2) override;
    uint64_t RKCaptorGetBytesWritten() override;
    bool isCaptureInProgress() override;
    std::mutex* dvCaptureMutex() override;
    // Whether the intermediate codec's compressor is there (asked once a run).
    bool isTweencodeInstalled() override;
    // HDV clip movies being finished on their closing threads.
    int32_t hdvClipsPendingCloseCount() override;
};
