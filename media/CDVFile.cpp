#include "media/CDVFile.h"

#include "core/RKAudioServices.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "media/KXVideoBridge.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLTime.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <thread>
#include <type_traits>

static_assert(std::is_standard_layout_v<CDVFileRequest>, "the completion finds its slot from the parameter block");
static_assert(offsetof(CDVFileRequest, paramBlock) == 0);

namespace {

// Set by every constructor, cleared by the completion that raises its thread.
std::atomic<bool> gRaiseCompletionThread{false};

constexpr double kCheckWindowMicroseconds = CDVFile::kThroughputWindowSeconds * 1000000.0;
constexpr std::uint32_t kCloseWaitTicks = 300;

[[noreturn]] void ThrowFileFailure(RKFailureMode mode, std::int32_t status, const char* message)
{
    RKThrowFailure(mode, status, message);
}

class HostBackEnd final : public CDVFileBackEnd {
public:
    OSErr ReadForkAsync(FLForkIOParam* paramBlock) override { return PBReadForkAsync(paramBlock); }
    OSErr WriteForkAsync(FLForkIOParam* paramBlock) override { return PBWriteForkAsync(paramBlock); }
    double Microseconds() override { return static_cast<double>(FLMicroseconds()); }
    std::uint32_t Ticks() override { return TickCount(); }
    void RaiseCompletionThread() override
    {
        // Without the audio subsystem (a tool, a test) the thread keeps its
        // inherited scheduling, as it does when the system refuses.
        try {
            RKAudio().RKSetThreadSchedulingPolicy(2, 38);
        } catch (...) {
        }
    }
};

void DisposeSlot(CDVFileRequest* slot)
{
    if (slot == nullptr)
        return;
    RKDisposePtr(slot->buffer);
    delete slot;
}

void ResetWindow(CDVFileShared& shared, bool all)
{
    shared.mWindowBytes = 0;
    shared.mWindowTime = 0.0;
    shared.mResetWindowRequested = false;
    if (all) {
        shared.mTotalBytes = 0;
        shared.mTotalTime = 0.0;
    }
}

} // namespace

OSErr CDVFileBackEnd::RequestResult(const FLForkIOParam* paramBlock) { return FLGetIOResult(paramBlock); }

CDVFileBackEnd& CDVFileHostBackEnd()
{
    static HostBackEnd backEnd;
    return backEnd;
}

void CDVFileIOCompletion(FLForkIOParam* paramBlock)
{
    auto* slot = reinterpret_cast<CDVFileRequest*>(paramBlock);
    CDVFileShared& shared = *slot->owner;
    if (gRaiseCompletionThread.exchange(false, std::memory_order_acq_rel))
        shared.backEnd->RaiseCompletionThread();

    const OSErr result = paramBlock->ioResult;
    bool givenUp = false;
    {
        // Under the lock the file cannot give the slot up half-way: a request
        // its file gave up on (Close did not wait for it) reports nothing to
        // the file, whose next session may already be running.
        std::lock_guard lock(shared.statsLock);
        givenUp = slot->busy.load(std::memory_order_acquire) == 2;
        if (!givenUp && result != noErr && result != eofErr) {
            // Only the first failure is kept; the buffer keeps its contents.
            OSErr none = noErr;
            shared.mLastError.compare_exchange_strong(none, result, std::memory_order_acq_rel);
        } else if (!givenUp) {
            slot->filled = 0;
            if (slot->reading) {
                slot->valid = paramBlock->actualCount;
                // The end of the fork ends the window; an error recorded
                // earlier stays for the caller to see.
                if (result == eofErr)
                    slot->last = true;
            }
            if (shared.mResetWindowRequested)
                ResetWindow(shared, false);
            // Each completion adds the time since the later of its own issue
            // and the previous completion, so overlapping requests count once.
            const double now = shared.backEnd->Microseconds();
            const double elapsed = now - slot->issueTime;
            shared.mTotalTime += elapsed;
            shared.mWindowTime += elapsed;
            shared.mTotalBytes += static_cast<std::int64_t>(paramBlock->actualCount);
            shared.mWindowBytes += static_cast<std::int64_t>(paramBlock->actualCount);
            for (CDVFileRequest* other : shared.slots)
                if (other != nullptr && other->busy.load(std::memory_order_relaxed) != 0)
                    other->issueTime = now;
        }
        // The last touch: from here the slot belongs to its file again.
        if (!givenUp)
            slot->busy.store(0, std::memory_order_release);
    }
    // Given up: the slot left its file's table, and its completion frees it
    // (after the lock, which the slot's reference may be keeping alive).
    if (givenUp)
        DisposeSlot(slot);
}

CDVFile::CDVFile(CDVFileBackEnd* backEnd) : mShared(std::make_shared<CDVFileShared>())
{
    mShared->backEnd = backEnd != nullptr ? backEnd : &CDVFileHostBackEnd();
    gRaiseCompletionThread.store(true, std::memory_order_release);
}

CDVFile::CDVFile(std::int16_t fork, CDVFileBackEnd* backEnd) : CDVFile(backEnd) { CDVFile::SetFork(fork, 0, -1, 1); }

CDVFile::~CDVFile()
{
    if (mMode != kCDVFileClosed) {
        try {
            Close();
        } catch (const RKException&) {
            // A destructor reports nothing; Close has freed what it could.
        }
    }
    FreeBuffers();
}

void CDVFile::SetFork(std::int16_t fork, std::int64_t start, std::int64_t end, std::int64_t repeat)
{
    if (mMode == kCDVFileWrite) {
        if (repeat != 1)
            RKThrowArgumentFailure();
        FlushBuffer();
    }
    mForkRefNum = fork;
    mStartPosition = start;
    mPosition = start;
    mEndPosition = end;
    mRepeatCount = repeat;
    mRepeatCounter = 0;
    mReadStarted = false;
}

std::int16_t CDVFile::GetForkRefNum() { return mForkRefNum; }

std::int16_t CDVFile::Open(std::uint64_t bufferSize, std::uint64_t bufferCount, std::uint8_t mode)
{
    // The slots are a fixed table, and buffers still held (a second Open)
    // would be lost: both are refused before anything changes.
    if ((mode != kCDVFileRead && mode != kCDVFileWrite) || mMode != kCDVFileClosed || mBufferCount != 0 ||
        bufferCount == 0 || bufferCount > kMaximumBuffers || bufferSize == 0 ||
        bufferSize > static_cast<std::uint64_t>(INT_MAX) - 511)
        RKThrowArgumentFailure();
    mMode = mode;
    ResetThroughputStats(true);
    try {
        AllocateBuffers(bufferSize, bufferCount);
    } catch (...) {
        FreeBuffers();
        mMode = kCDVFileClosed;
        throw;
    }
    return mForkRefNum;
}

void CDVFile::AllocateBuffers(std::uint64_t size, std::uint64_t count)
{
    if (mMode == kCDVFileWrite)
        size = (size + 511) & ~static_cast<std::uint64_t>(511);
    mBufferSize = size;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto* slot = new CDVFileRequest{};
        slot->owner = mShared;
        try {
            slot->buffer = reinterpret_cast<std::uint8_t*>(RKNewPtr(static_cast<std::int32_t>(size)));
        } catch (...) {
            delete slot;
            throw;
        }
        slot->forkBound = mForkRefNum != 0;
        {
            std::lock_guard lock(mShared->statsLock);
            mShared->slots[i] = slot;
        }
        mBufferCount = i + 1;
    }
    mCurrentBuffer = 0;
}

void CDVFile::FreeBuffers()
{
    std::lock_guard lock(mShared->statsLock);
    for (CDVFileRequest*& slot : mShared->slots) {
        if (slot == nullptr)
            continue;
        std::uint8_t inFlight = 1;
        // A request still under way keeps its slot and buffer: its
        // completion frees them.
        if (!slot->busy.compare_exchange_strong(inFlight, 2, std::memory_order_acq_rel))
            DisposeSlot(slot);
        slot = nullptr;
    }
    mBufferCount = 0;
}

void CDVFile::Close()
{
    if (mMode == kCDVFileClosed)
        return;
    bool failed = false;
    RKException kept{};
    // Runs one step; the first failure is kept for the end.
    auto step = [&](auto&& action) {
        try {
            action();
        } catch (const RKException& failure) {
            if (!failed)
                kept = failure;
            failed = true;
        } catch (...) {
            if (!failed) {
                kept = RKException{};
                kept.errorMessage = "Unknown error caught in CDVFile::Close";
                kept.failureMode = kRKBadArgumentFailure;
            }
            failed = true;
        }
    };
    if (mMode == kCDVFileWrite && mForkRefNum != 0)
        step([&] { FlushBuffer(); });
    // Even when the last buffer could not be written, the requests in flight
    // are waited for: none may land once the owner has closed the fork.
    step([&] { WaitForPendingIO(kCloseWaitTicks); });
    // A write that failed after the last buffer was issued must not pass as
    // written.
    if (mMode == kCDVFileWrite && mForkRefNum != 0)
        step([&] { ThrowIfLastError("CDVFile::mLastError not noErr upon call to Close"); });
    mMode = kCDVFileClosed;
    mForkRefNum = 0;
    FreeBuffers();
    mShared->mLastError.store(noErr, std::memory_order_release);
    if (failed)
        throw kept;
}

void CDVFile::ThrowIfLastError(const char* message)
{
    const OSErr error = mShared->mLastError.exchange(noErr, std::memory_order_acq_rel);
    if (error == noErr)
        return;
    if (mBufferCount != 0) {
        // The current buffer starts over, unless a request still owns it.
        CDVFileRequest& current = Slot(mCurrentBuffer);
        if (current.busy.load(std::memory_order_acquire) == 0) {
            current.filled = 0;
            current.valid = 0;
        }
    }
    ThrowFileFailure(error == dskFulErr ? kRKNotEnoughDiskFailure : kRKFileIOFailure, error, message);
}

void CDVFile::WaitForCurrentBuffer()
{
    if (mBufferCount == 0)
        return;
    const CDVFileRequest& current = Slot(mCurrentBuffer);
    const std::uint64_t limit = mShared->backEnd->PollLimit();
    for (std::uint64_t poll = 0; poll < limit; ++poll) {
        if (current.busy.load(std::memory_order_acquire) == 0)
            return;
        if ((poll & 1023) == 1023)
            std::this_thread::yield();
    }
    if (current.busy.load(std::memory_order_acquire) == 0)
        return;
    ThrowFileFailure(kRKFileIOFailure, 0, "I/O ON DV FILE NEVER COMPLETED after specified maximum time");
}

void CDVFile::WaitForPendingIO(std::uint32_t ticks)
{
    CDVFileBackEnd& backEnd = *mShared->backEnd;
    for (std::uint64_t i = 0; i < mBufferCount; ++i) {
        const CDVFileRequest& slot = Slot(i);
        if (slot.busy.load(std::memory_order_acquire) == 0)
            continue;
        const std::uint32_t deadline = backEnd.Ticks() + ticks;
        while (slot.busy.load(std::memory_order_acquire) != 0) {
            if (static_cast<std::int32_t>(backEnd.Ticks() - deadline) > 0) {
                if (slot.busy.load(std::memory_order_acquire) == 0)
                    break;
                ThrowFileFailure(kRKFileIOFailure, backEnd.RequestResult(&slot.paramBlock), "DV FILE I/O IS HUNG");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

void CDVFile::IssueWith(CDVFileRequest& request, std::int64_t offset, std::uint64_t requestCount, bool reading)
{
    request.paramBlock = FLForkIOParam{};
    request.paramBlock.ioCompletion = CDVFileIOCompletion;
    request.paramBlock.positionMode = kCDVFilePositionMode;
    request.paramBlock.forkRefNum = mForkRefNum;
    request.paramBlock.positionOffset = offset;
    request.paramBlock.buffer = request.buffer;
    request.paramBlock.requestCount = requestCount;
    request.reading = reading;
    // The issue time and the flag change together under the lock: a
    // completion in between would otherwise miss the new request when it
    // restarts the issue times of those in flight, and the overlap would be
    // counted twice.
    std::lock_guard lock(mShared->statsLock);
    request.issueTime = mShared->backEnd->Microseconds();
    request.busy.store(1, std::memory_order_release);
}

void CDVFile::WriteBuffer(std::uint64_t index)
{
    ThrowIfLastError("DV FILE ERROR before WriteBuffer");
    CDVFileRequest& slot = Slot(index);
    if (!slot.forkBound) {
        slot.filled = 0;
        return;
    }
    if (mMode != kCDVFileWrite)
        ThrowFileFailure(kRKFileIOFailure, 0, "DV FILE NOT OPEN FOR WRITE");
    const std::uint64_t count = slot.filled;
    slot.last = false;
    const std::int64_t offset = mPosition;
    mPosition += static_cast<std::int64_t>(count);
    IssueWith(slot, offset, count, false);
    // The status the call answers, not the parameter block, which the I/O
    // thread may already be writing.
    const OSErr status = mShared->backEnd->WriteForkAsync(&slot.paramBlock);
    if (status < 0) {
        OSErr none = noErr;
        mShared->mLastError.compare_exchange_strong(none, status, std::memory_order_acq_rel);
        slot.filled = 0;
        slot.busy.store(0, std::memory_order_release);
        ThrowIfLastError("COULDN'T ISSUE ASYNC WRITE TO DV FILE");
    }
}

void CDVFile::ReadBuffer(std::uint64_t index)
{
    ThrowIfLastError("DV FILE ERROR before ReadBuffer");
    if (mMode != kCDVFileRead)
        RKThrowArgumentFailure();
    CDVFileRequest& slot = Slot(index);
    std::uint64_t request = mBufferSize;
    std::int64_t offset = mPosition;
    std::int64_t next = mPosition;
    bool last = false;
    const bool backwards = mEndPosition != -1 && mEndPosition < mStartPosition;
    if (backwards) {
        request = static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(
            static_cast<std::int64_t>(mBufferSize), mPosition - mEndPosition)));
        offset = mPosition - static_cast<std::int64_t>(request);
        next = offset;
        if (next <= mEndPosition) {
            last = true;
            next = mEndPosition;
        }
    } else {
        if (mEndPosition != -1 && mEndPosition != mStartPosition)
            request = static_cast<std::uint64_t>(std::max<std::int64_t>(
                0, std::min<std::int64_t>(static_cast<std::int64_t>(mBufferSize), mEndPosition - mPosition)));
        next = mPosition + static_cast<std::int64_t>(request);
        if (mEndPosition != -1 && next >= mEndPosition) {
            last = true;
            next = mEndPosition;
        }
    }
    // Everything the completion may also write is set before the request
    // is issued.
    slot.last = last;
    IssueWith(slot, offset, request, true);
    const OSErr status = mShared->backEnd->ReadForkAsync(&slot.paramBlock);
    if (status == eofErr) {
        // Refused at the end of the fork: an empty last buffer.
        slot.filled = 0;
        slot.valid = 0;
        slot.last = true;
        slot.busy.store(0, std::memory_order_release);
    } else if (status < 0) {
        // Nothing was read: the buffer is not the window's end, so the next
        // Read issues it again from the same position.
        slot.last = false;
        slot.busy.store(0, std::memory_order_release);
        ThrowFileFailure(kRKFileIOFailure, status, "COULDN'T ISSUE ASYNC READ TO DV FILE");
    }
    mPosition = next;
    mReadStarted = true;
}

void CDVFile::FlushBuffer()
{
    if (mMode != kCDVFileWrite)
        RKThrowArgumentFailure();
    if (mBufferCount == 0)
        return;
    CDVFileRequest& current = Slot(mCurrentBuffer);
    // The flag first: while a request is in flight its counts are the
    // completion's.
    if (current.busy.load(std::memory_order_acquire) == 0 && current.filled != 0)
        WriteBuffer(mCurrentBuffer);
    mCurrentBuffer = (mCurrentBuffer + 1) % mBufferCount;
}

void CDVFile::WriteFrame(void* source, std::uint64_t count, bool wide)
{
    if (wide && source != nullptr)
        KXSetWidescreenBitIfNecessary(static_cast<std::uint8_t*>(source));
    ThrowIfLastError("CDVFile::mLastError not noErr upon call to WriteFrame");
    if (mMode != kCDVFileWrite)
        RKThrowArgumentFailure();
    const auto* bytes = static_cast<const std::uint8_t*>(source);
    std::uint64_t remaining = count;
    do {
        WaitForCurrentBuffer();
        CDVFileRequest& current = Slot(mCurrentBuffer);
        current.forkBound = mForkRefNum != 0;
        const std::uint64_t n = std::min(remaining, mBufferSize - std::min(current.filled, mBufferSize));
        if (n != 0)
            std::memcpy(current.buffer + current.filled, bytes, n);
        current.filled += n;
        bytes += n;
        remaining -= n;
        if (current.filled >= mBufferSize)
            FlushBuffer();
    } while (remaining > 0);
    CheckThroughput();
}

bool CDVFile::Read(void* destination, std::uint64_t* count)
{
    auto* bytes = static_cast<std::uint8_t*>(destination);
    const std::uint64_t wanted = *count;
    std::uint64_t delivered = 0;
    bool more = true;
    while (delivered < wanted) {
        std::uint64_t n = wanted - delivered;
        more = CopyFromBuffers(bytes + delivered, &n);
        delivered += n;
        if (!more) {
            more = RestartIfLooping(true);
            if (!more)
                break;
        }
    }
    *count = delivered;
    CheckThroughput();
    return more;
}

bool CDVFile::CopyFromBuffers(void* destination, std::uint64_t* count)
{
    if (mMode != kCDVFileRead)
        RKThrowArgumentFailure();
    auto* bytes = static_cast<std::uint8_t*>(destination);
    const std::uint64_t wanted = *count;
    std::uint64_t delivered = 0;
    while (delivered < wanted) {
        // The failure of the request waited for surfaces here, before its
        // buffer could pass for the end of the data.
        WaitForCurrentBuffer();
        ThrowIfLastError("ERROR READING FROM FILE");
        CDVFileRequest& current = Slot(mCurrentBuffer);
        if (mRepeatCounter >= mRepeatCount)
            mRepeatCounter = 0;
        const std::uint64_t available = current.valid > current.filled ? current.valid - current.filled : 0;
        const std::uint64_t n = std::min(wanted - delivered, available);
        if (n > 0) {
            std::memcpy(bytes, current.buffer + current.filled, n);
            ++mRepeatCounter;
            if (mRepeatCounter >= mRepeatCount) {
                bytes += n;
                current.filled += n;
            }
            delivered += n;
        }
        if (current.filled >= current.valid) {
            if (current.last) {
                *count = delivered;
                return false;
            }
            ReadBuffer(mCurrentBuffer);
            mCurrentBuffer = (mCurrentBuffer + 1) % mBufferCount;
        }
    }
    *count = delivered;
    return true;
}

void CDVFile::StartReading()
{
    if (mReadStarted)
        return;
    if (mMode != kCDVFileRead)
        ThrowFileFailure(kRKFileIOFailure, 0, "FILE NOT OPEN FOR READ!");
    for (std::uint64_t i = 0; i < mBufferCount; ++i) {
        const std::uint64_t index = (mCurrentBuffer + i) % mBufferCount;
        CDVFileRequest& slot = Slot(index);
        if (slot.busy.load(std::memory_order_acquire) == 0 && slot.valid == 0)
            ReadBuffer(index);
    }
}

std::uint8_t CDVFile::IsDataReady(std::uint64_t count, bool startReading)
{
    if (mMode != kCDVFileRead)
        RKThrowArgumentFailure();
    CDVFileRequest& current = Slot(mCurrentBuffer);
    if (current.busy.load(std::memory_order_acquire) != 0)
        return 0;
    const std::uint64_t available = current.valid > current.filled ? current.valid - current.filled : 0;
    if (available >= count)
        return 1;
    if (current.last)
        return RestartIfLooping(startReading) ? 0 : 2;
    if (current.valid == 0) {
        if (startReading)
            StartReading();
        return 0;
    }
    RKThrowArgumentFailure();
}

void CDVFile::SetLooping(bool looping) { mLooping = looping; }

bool CDVFile::IsLooping() { return mLooping; }

bool CDVFile::RestartIfLooping(bool startReading)
{
    if (!mLooping) {
        SetFork(0, 0, -1, 1);
        return false;
    }
    SetFork(mForkRefNum, mStartPosition, mEndPosition, 1);
    // The window is read again from its start: the requests of the pass
    // that ended complete, and every buffer forgets that pass.
    WaitForPendingIO(kCloseWaitTicks);
    for (std::uint64_t i = 0; i < mBufferCount; ++i) {
        CDVFileRequest& slot = Slot(i);
        slot.filled = 0;
        slot.valid = 0;
        slot.last = false;
    }
    if (startReading)
        StartReading();
    return true;
}

bool CDVFile::HasRoomFor(std::uint64_t count)
{
    std::uint64_t room = 0;
    for (std::uint64_t i = 0; i < mBufferCount && room < count; ++i) {
        const CDVFileRequest& slot = Slot((mCurrentBuffer + i) % mBufferCount);
        if (slot.busy.load(std::memory_order_acquire) != 0)
            break;
        room += mBufferSize - std::min(slot.filled, mBufferSize);
    }
    return room >= count;
}

void CDVFile::SetMinimumThroughput(double bytesPerSecond) { mMinimumThroughput = bytesPerSecond; }

void CDVFile::ResetThroughputStats(bool all)
{
    std::lock_guard lock(mShared->statsLock);
    ResetWindow(*mShared, all);
}

double CDVFile::GetThroughput()
{
    std::lock_guard lock(mShared->statsLock);
    if (mShared->mWindowTime <= 0.0)
        return 0.0;
    return static_cast<double>(mShared->mWindowBytes) / (mShared->mWindowTime / 1000000.0);
}

std::int64_t CDVFile::TotalBytes()
{
    std::lock_guard lock(mShared->statsLock);
    return mShared->mTotalBytes;
}

void CDVFile::CheckThroughput()
{
    if (mMinimumThroughput < 0.0)
        return;
    double windowTime = 0.0;
    {
        std::lock_guard lock(mShared->statsLock);
        windowTime = mShared->mWindowTime;
    }
    if (windowTime <= kCheckWindowMicroseconds)
        return;
    if (GetThroughput() < mMinimumThroughput)
        ThrowFileFailure(kRKDiskTooSlowFailure, 0, "DISK THROUGHPUT TOO SLOW");
    std::lock_guard lock(mShared->statsLock);
    mShared->mResetWindowRequested = true;
}
