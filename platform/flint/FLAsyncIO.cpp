/*
 * Runs fork reads, writes and closes either on the calling thread or on one background thread. The
 * asynchronous calls go through Issue, which checks the block, marks it in flight and queues it;
 * the thread takes blocks from the queue in order, performs them, stores the status and calls the
 * completion routine. The synchronous calls share Perform but bypass the queue. The queue is
 * guarded by a mutex, while ioResult is exchanged through atomic stores and loads.
 */
#include "platform/flint/FLAsyncIO.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/flint/internal/ForkTable.h"

namespace {

enum class RequestKind { read, write, close };

struct PendingRequest {
    RequestKind kind;
    FLForkIOParam* block;
};

// The release store pairs with the acquire load in FLGetIOResult: whoever sees the new status also
// sees the counts and data written before it.
void StoreResult(FLForkIOParam* pb, OSErr result)
{
    __atomic_store_n(&pb->ioResult, result, __ATOMIC_RELEASE);
}

OSErr Perform(RequestKind kind, FLForkIOParam* pb)
{
    ByteCount actual = 0;
    OSErr result = noErr;
    switch (kind) {
    case RequestKind::read:
        result = FLReadFork(pb->forkRefNum, pb->positionMode, pb->positionOffset, pb->requestCount, pb->buffer,
                            &actual);
        break;
    case RequestKind::write:
        result = FLWriteFork(pb->forkRefNum, pb->positionMode, pb->positionOffset, pb->requestCount, pb->buffer,
                             &actual);
        break;
    case RequestKind::close:
        result = FLCloseFork(pb->forkRefNum);
        break;
    }
    pb->actualCount = actual;
    // After a close the fork number names nothing to ask, so positionOffset is left alone. For
    // transfers the mark is fetched even after an error, since part of the data may have moved.
    if (kind != RequestKind::close) {
        std::int64_t mark = 0;
        if (FLGetForkPosition(pb->forkRefNum, &mark) == noErr)
            pb->positionOffset = mark;
    }
    return result;
}

// One thread performs every asynchronous request in issue order, so the
// writes of a file land in the order they were made and a close follows the
// transfers issued before it.
class IOThread {
public:
    IOThread() : mThread([this] { Run(); }) {}

    ~IOThread()
    {
        {
            // The flag changes under the mutex, or the thread could test it, miss the notification
            // and sleep on while join waits.
            std::lock_guard lock(mMutex);
            mStopping = true;
        }
        mWake.notify_one();
        mThread.join();
    }

    void Enqueue(PendingRequest request)
    {
        {
            std::lock_guard lock(mMutex);
            mQueue.push_back(request);
        }
        mWake.notify_one();
    }

private:
    void Run()
    {
        for (;;) {
            PendingRequest request{};
            {
                std::unique_lock lock(mMutex);
                mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
                // Requests issued before the process ends still complete.
                if (mQueue.empty())
                    return;
                request = mQueue.front();
                mQueue.pop_front();
            }
            // The lock is released by now, so Enqueue does not wait for a transfer and a
            // completion routine may issue further requests.
            FLForkIOParam* pb = request.block;
            const OSErr result = Perform(request.kind, pb);
            // Read before the status is stored, because the owner of a block without a completion
            // routine may release it as soon as it sees the final status.
            const FLIOCompletionProc completion = pb->ioCompletion;
            StoreResult(pb, result);
            if (completion)
                completion(pb);
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<PendingRequest> mQueue;
    bool mStopping = false;
    // Declared last so that the mutex, condition and queue exist before the thread starts to use
    // them.
    std::thread mThread;
};

IOThread& TheIOThread()
{
    static IOThread thread;
    return thread;
}

OSErr Issue(RequestKind kind, FLForkIOParam* pb)
{
    if (!pb)
        return paramErr;
    OSErr refused = noErr;
    if (!flint::detail::FindFork(pb->forkRefNum))
        refused = rfNumErr;
    else if (kind != RequestKind::close && pb->requestCount > 0 && !pb->buffer)
        refused = paramErr;
    if (refused != noErr) {
        StoreResult(pb, refused);
        return refused;
    }
    // Both fields are set before queueing; afterwards the thread may already have stored its
    // results, which these lines would overwrite.
    pb->actualCount = 0;
    StoreResult(pb, 1);
    TheIOThread().Enqueue(PendingRequest{kind, pb});
    return noErr;
}

// Does not wait for the queue, so it can overtake asynchronous requests still pending on the same
// fork.
OSErr RunNow(RequestKind kind, FLForkIOParam* pb)
{
    if (!pb)
        return paramErr;
    const OSErr result = Perform(kind, pb);
    StoreResult(pb, result);
    return result;
}

} // namespace

OSErr PBReadForkAsync(FLForkIOParam* paramBlock)
{
    return Issue(RequestKind::read, paramBlock);
}

OSErr PBWriteForkAsync(FLForkIOParam* paramBlock)
{
    return Issue(RequestKind::write, paramBlock);
}

OSErr PBCloseForkAsync(FLForkIOParam* paramBlock)
{
    return Issue(RequestKind::close, paramBlock);
}

OSErr PBReadForkSync(FLForkIOParam* paramBlock)
{
    return RunNow(RequestKind::read, paramBlock);
}

OSErr PBWriteForkSync(FLForkIOParam* paramBlock)
{
    return RunNow(RequestKind::write, paramBlock);
}

OSErr PBCloseForkSync(FLForkIOParam* paramBlock)
{
    return RunNow(RequestKind::close, paramBlock);
}

OSErr FLGetIOResult(const FLForkIOParam* paramBlock)
{
    return paramBlock ? __atomic_load_n(&paramBlock->ioResult, __ATOMIC_ACQUIRE) : paramErr;
}
