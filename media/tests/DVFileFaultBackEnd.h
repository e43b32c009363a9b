#pragma once
// A back end for the buffered DV file object that performs requests on a
// thread of its own and can refuse, fail, hold or slow them; the media
// layer's and the capture layer's tests use it.
#include "media/CDVFile.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLTime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace dvfiletest {

// Performs requests on a thread of its own through the synchronous fork
// calls, in issue order, and can refuse, fail or hold chosen requests; its
// microsecond clock moves only by what each completed request is said to
// take, and its ticks jump, so hang checks give up at once.
class FaultBackEnd final : public CDVFileBackEnd {
public:
    struct Issued {
        bool read;
        std::int64_t offset;
        std::uint64_t count;
        std::uint16_t positionMode;
    };

    FaultBackEnd() : mThread([this] { Run(); }) {}
    ~FaultBackEnd() override
    {
        Release();
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        mThread.join();
    }

    // Request numbers count from 1 over reads and writes together.
    std::map<int, OSErr> refuse;    // refused when issued
    std::map<int, OSErr> fail;      // completes with this status, moving nothing (or `partial`'s bytes)
    std::map<int, ByteCount> partial; // a failing write's bytes that reach the disk first (a disk filling up)
    int hold = 0;                   // completes only after Release
    std::set<int> holdEach;         // each completes after Release(number) or Release()
    double microsPerRequest = 1000.0;
    std::uint64_t pollLimit = 1000000000ULL;
    std::atomic<bool> fastTicks{false}; // the test may turn it off while requests run

    OSErr ReadForkAsync(FLForkIOParam* pb) override { return Issue(pb, true); }
    OSErr WriteForkAsync(FLForkIOParam* pb) override { return Issue(pb, false); }
    double Microseconds() override { return static_cast<double>(mClock.load()); }
    // Real ticks, or ticks that jump a second per look.
    std::uint32_t Ticks() override { return fastTicks ? (mTicks += 60) : TickCount(); }
    std::uint64_t PollLimit() override { return pollLimit; }
    void RaiseCompletionThread() override { ++mRaised; }

    void Release()
    {
        {
            std::lock_guard lock(mMutex);
            mReleased = true;
        }
        mWake.notify_all();
    }
    // Lets one request of holdEach complete.
    void Release(int number)
    {
        {
            std::lock_guard lock(mMutex);
            mReleasedEach.insert(number);
        }
        mWake.notify_all();
    }
    // Waits until every issued request has completed.
    void Drain()
    {
        std::unique_lock lock(mMutex);
        mIdle.wait(lock, [this] { return mQueue.empty() && !mPerforming; });
    }
    std::vector<Issued> issued()
    {
        std::lock_guard lock(mMutex);
        return mIssued;
    }
    void AdvanceClock(std::int64_t micros) { mClock += micros; }
    // Waits until n requests have completed.
    void WaitCompleted(int n)
    {
        std::unique_lock lock(mMutex);
        mIdle.wait(lock, [&] { return mCompleted >= n; });
    }
    int completed()
    {
        std::lock_guard lock(mMutex);
        return mCompleted;
    }
    int raised() const { return mRaised; }

private:
    struct Pending {
        FLForkIOParam* pb;
        bool read;
        int number;
    };

    OSErr Issue(FLForkIOParam* pb, bool read)
    {
        std::lock_guard lock(mMutex);
        const int number = ++mCount;
        mIssued.push_back({read, pb->positionOffset, pb->requestCount, pb->positionMode});
        if (auto it = refuse.find(number); it != refuse.end()) {
            __atomic_store_n(&pb->ioResult, it->second, __ATOMIC_RELEASE);
            return it->second;
        }
        __atomic_store_n(&pb->ioResult, OSErr{1}, __ATOMIC_RELEASE);
        mQueue.push_back({pb, read, number});
        mWake.notify_all();
        return noErr;
    }

    void Run()
    {
        for (;;) {
            Pending request{};
            {
                std::unique_lock lock(mMutex);
                mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
                if (mQueue.empty())
                    return;
                request = mQueue.front();
                mQueue.pop_front();
                mPerforming = true;
                if (request.number == hold)
                    mWake.wait(lock, [this] { return mReleased; });
                else if (holdEach.count(request.number) != 0)
                    mWake.wait(lock, [&] { return mReleased || mReleasedEach.count(request.number) != 0; });
            }
            FLForkIOParam* pb = request.pb;
            OSErr result = noErr;
            ByteCount actual = 0;
            if (auto it = fail.find(request.number); it != fail.end()) {
                result = it->second;
                if (auto part = partial.find(request.number); part != partial.end() && !request.read) {
                    FLWriteFork(pb->forkRefNum, pb->positionMode, pb->positionOffset,
                                std::min<ByteCount>(part->second, pb->requestCount), pb->buffer, &actual);
                }
            } else if (request.read) {
                result = FLReadFork(pb->forkRefNum, pb->positionMode, pb->positionOffset, pb->requestCount, pb->buffer,
                                    &actual);
            } else {
                result = FLWriteFork(pb->forkRefNum, pb->positionMode, pb->positionOffset, pb->requestCount, pb->buffer,
                                     &actual);
            }
            pb->actualCount = actual;
            mClock += static_cast<std::int64_t>(microsPerRequest);
            __atomic_store_n(&pb->ioResult, result, __ATOMIC_RELEASE);
            if (pb->ioCompletion)
                pb->ioCompletion(pb);
            {
                std::lock_guard lock(mMutex);
                mPerforming = false;
                ++mCompleted;
            }
            mIdle.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::deque<Pending> mQueue;
    std::vector<Issued> mIssued;
    int mCount = 0;
    int mCompleted = 0;
    bool mStopping = false;
    bool mReleased = false;
    std::set<int> mReleasedEach;
    bool mPerforming = false;
    std::atomic<std::int64_t> mClock{0};
    std::atomic<std::uint32_t> mTicks{0};
    std::atomic<int> mRaised{0};
    std::thread mThread;
};

} // namespace dvfiletest
