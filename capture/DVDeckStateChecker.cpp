/*
 * Polls a deck from a thread of its own, so that callers never wait for a query. Callers raise
 * atomic request flags; each pass of the loop serves at most one state and one time code request,
 * sleeping after each, and then checks the registered captor if one is due. The captor pointer is
 * shared under a lock, and destroying the checker ends the loop.
 */
#include "capture/DVDeckStateChecker.h"

#include "capture/RKDeckClock.h"
#include "capture/RKVideoDeck1394.h"
#include "core/RKException.h"

namespace {
std::atomic<bool> gAutoreelMakerRunning{false};
}

bool RKAutoreelMakerIsRunning() { return gAutoreelMakerRunning; }
void RKSetAutoreelMakerRunning(bool running) { gAutoreelMakerRunning = running; }

std::unique_ptr<DVDeckStateChecker> DVDeckStateChecker::startDVDeckStateChecker(CRKVideoDeck1394* deck)
{
    auto checker = std::make_unique<DVDeckStateChecker>(deck);
    // The thread starts only once the checker is fully built, and it keeps the plain pointer, so
    // the object must stay alive until the join.
    checker->mThread = std::thread(&DVDeckStateChecker::doDVStateChecks, checker.get());
    return checker;
}

DVDeckStateChecker::DVDeckStateChecker(CRKVideoDeck1394* deck) : mDeck(deck) {}

DVDeckStateChecker::~DVDeckStateChecker()
{
    mShouldRun = false;
    if (mThread.joinable())
        mThread.join();
}

void DVDeckStateChecker::doCaptorTCChecks(RKTimeCodeWatcher* captor)
{
    std::lock_guard lock(mCaptorLock);
    mCaptorTCCheckObject = captor;
}

void DVDeckStateChecker::doDVStateChecks()
{
    mThreadExited = false;
    while (mShouldRun) {
        // A request is served while the device is open; a failure of one
        // query must not end the thread: the deck's fields then keep what
        // they had, and the next request tries again.
        auto serve = [this](std::atomic<bool>& request, void (CRKVideoDeck1394::*query)()) {
            // The flag is cleared before the query, so a request arriving meanwhile is served on
            // the next pass. A request found while the device is closed is dropped.
            if (!request.exchange(false) || !mDeck->IsDeviceOpen())
                return;
            mIsDoingStateCheck = true;
            try {
                (mDeck->*query)();
            } catch (const RKException&) {
            }
            mIsDoingStateCheck = false;
        };
        serve(mGetDeckState, &CRKVideoDeck1394::UpdateState);
        RKDeckSleep(30);
        serve(mGetDeckTime, &CRKVideoDeck1394::ReadTimeCode);
        RKDeckSleep(30);
        const int32_t state = mDeck->CachedState();
        const uint32_t now = RKDeckTicks();
        bool checked = false;
        // The unsigned difference survives a wrap of the tick counter: from 0xFFFFFFFA to 10 is
        // 16, so a check is due.
        if (RKAutoreelMakerIsRunning() && state != 11 && state != 12 && state != 13 && now - mLastTCCheck > 15) {
            std::lock_guard lock(mCaptorLock);
            if (mCaptorTCCheckObject != nullptr) {
                try {
                    mCaptorTCCheckObject->CheckTimeCode();
                } catch (const RKException&) {
                }
                mLastTCCheck = now;
                checked = true;
            }
        }
        // This sleeps after the lock is released, so registering a captor does not wait for it.
        if (checked)
            RKDeckSleep(30);
    }
    mThreadExited = true;
}
