#pragma once
// The polling thread of an IEEE 1394 deck: AV/C status queries can take a
// long time, so once a deck has a checker the main thread only sets request
// flags and reads the deck fields that this thread updates. While the
// automatic movie maker captures, it also watches the time code for the
// running DV captor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CRKVideoDeck1394;

// What the checker watches during an automatic capture (the DV captor).
class RKTimeCodeWatcher {
public:
    virtual ~RKTimeCodeWatcher() = default;
    virtual void CheckTimeCode() = 0;
};

// Whether the automatic movie maker is running (set by the maker).
bool RKAutoreelMakerIsRunning();
void RKSetAutoreelMakerRunning(bool running);

class DVDeckStateChecker {
public:
    // Starts the thread; the deck owns the checker.
    static std::unique_ptr<DVDeckStateChecker> startDVDeckStateChecker(CRKVideoDeck1394* deck);
    explicit DVDeckStateChecker(CRKVideoDeck1394* deck);
    // Stops the loop and waits for the thread, so the deck it polls is never
    // reached after the deck has gone.
    ~DVDeckStateChecker();
    DVDeckStateChecker(const DVDeckStateChecker&) = delete;
    DVDeckStateChecker& operator=(const DVDeckStateChecker&) = delete;

    void getDeckState() { mGetDeckState = true; }
    void getDeckTime() { mGetDeckTime = true; }
    bool stateCheckInProgress() const { return mIsDoingStateCheck; }
    void stopDVDeckStateChecker() { mShouldRun = false; }
    // Returns only when no check of the previous captor is running, so a
    // captor that deregisters itself may then go.
    void doCaptorTCChecks(RKTimeCodeWatcher* captor);
    bool threadExited() const { return mThreadExited; }

private:
    void doDVStateChecks();

    CRKVideoDeck1394* mDeck;
    std::atomic<bool> mShouldRun{true};
    std::atomic<bool> mIsDoingStateCheck{false};
    std::atomic<bool> mThreadExited{false};
    std::atomic<bool> mGetDeckState{false};
    std::atomic<bool> mGetDeckTime{false};
    std::mutex mCaptorLock; // guards the watched captor while it is checked
    RKTimeCodeWatcher* mCaptorTCCheckObject = nullptr;
    uint32_t mLastTCCheck = 0;
    std::thread mThread;
};
