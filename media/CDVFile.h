#pragma once
// Buffered, asynchronous reading and writing of raw DV streams on an open
// data fork. Bytes move between the caller and a ring of fixed-size buffers;
// each buffer is read or written by one asynchronous fork request whose
// completion routine runs on the toolbox's I/O thread, so while the caller
// fills or drains one buffer the others' requests run. The object measures
// the throughput of its requests, fails when the disk is slower than the
// minimum its caller sets, and notices requests that never complete.
//
// The object neither opens nor closes forks: its owner opens the data fork,
// binds it with SetFork (or the constructor) and closes it after Close.
// Capture writes its clip file through it (4 buffers of 4 frames, a
// minimum throughput, HasRoomFor before each frame, SetFork when the output
// file changes, TotalBytes for the bytes written); DV stream import copies
// a file frame by frame through a reader and a writer of 2 one-frame
// buffers each (the plain functions of RKDVFiles.h).
//
// Threads: the caller's thread fills and drains buffers and issues
// requests; the completion routine touches only the completed request, the
// issue times of the requests in flight, the first recorded error and the
// statistics. A request's `busy` flag hands its buffer between the two
// (release when handed over, acquire when taken back); the statistics are
// kept under a small lock. A request still in flight when the object closes
// keeps its buffer, and the state the completion touches, until it
// completes.
#include "platform/flint/FLAsyncIO.h"
#include "platform/flint/FLErrors.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// How requests reach the disk, and the clocks the object measures and waits
// with. The host's back end issues the toolbox's asynchronous fork requests;
// tests put one in front of it that fails, delays or holds requests.
class CDVFileBackEnd {
public:
    virtual ~CDVFileBackEnd() = default;
    // Issue a request: noErr once it is under way (its completion routine
    // will run), or the status of a request refused at once (no completion).
    virtual OSErr ReadForkAsync(FLForkIOParam* paramBlock) = 0;
    virtual OSErr WriteForkAsync(FLForkIOParam* paramBlock) = 0;
    // A request's current result (1 while in flight), from any thread.
    virtual OSErr RequestResult(const FLForkIOParam* paramBlock);
    // The microsecond clock of the throughput figures.
    virtual double Microseconds() = 0;
    // The tick clock (1/60 s) of the hang check.
    virtual std::uint32_t Ticks() = 0;
    // How many times a wait for the current buffer looks at it before
    // giving up.
    virtual std::uint64_t PollLimit() { return 1000000000ULL; }
    // Called on the completion thread by the first completion after an
    // object is made: raises that thread to round-robin scheduling.
    virtual void RaiseCompletionThread() {}
};

// The toolbox's asynchronous fork requests, microsecond clock and ticks;
// the completion thread raised through the audio subsystem's scheduling
// entry when the application has installed it.
CDVFileBackEnd& CDVFileHostBackEnd();

inline constexpr std::uint8_t kCDVFileClosed = 1;
inline constexpr std::uint8_t kCDVFileRead = 2;
inline constexpr std::uint8_t kCDVFileWrite = 3;

// Absolute position from the start of the fork, bypassing the file cache.
inline constexpr std::uint16_t kCDVFilePositionMode = 0x21;

class CDVFile;
struct CDVFileShared;

// One request slot. The parameter block comes first, so the completion
// routine, which receives it, finds the slot.
struct CDVFileRequest {
    FLForkIOParam paramBlock;
    std::uint8_t* buffer;  // mBufferSize bytes, or null
    std::uint64_t filled;  // writing: bytes placed; reading: bytes consumed
    std::uint64_t valid;   // reading: bytes the completed read delivered
    bool forkBound;        // filled while a fork was bound
    bool last;             // this read reached the end of the window or fork
    bool reading;          // the request in flight is a read
    // 0 idle, 1 in flight, 2 in flight and given up by its file (the
    // completion then frees the slot).
    std::atomic<std::uint8_t> busy;
    double issueTime; // under the owner's statistics lock
    // The state of the file the slot belongs to; kept while the slot lives,
    // so a completion after the file is gone still finds it.
    std::shared_ptr<CDVFileShared> owner;
};

// The state the completion routine shares with the object.
struct CDVFileShared {
    CDVFileBackEnd* backEnd = nullptr;
    std::atomic<OSErr> mLastError{0};
    std::mutex statsLock; // the statistics, issue times and the slot table
    std::int64_t mTotalBytes = 0;
    double mTotalTime = 0.0;
    std::int64_t mWindowBytes = 0;
    double mWindowTime = 0.0;
    bool mResetWindowRequested = false;
    // The slots in use. A slot leaves the table when its file frees it;
    // one given up in flight is freed by its completion.
    std::array<CDVFileRequest*, 100> slots{};
};

void CDVFileIOCompletion(FLForkIOParam* paramBlock);

class CDVFile {
public:
    static constexpr std::uint64_t kMaximumBuffers = 100;
    // The span of requests over which the throughput is judged: a disk
    // that stalls for less passes, so a writer must hold what arrives
    // meanwhile.
    static constexpr double kThroughputWindowSeconds = 5.0;

    // Bound to the fork (window 0 to the end, repeat 1).
    explicit CDVFile(std::int16_t fork, CDVFileBackEnd* backEnd = nullptr);
    // Unbound, for measuring.
    explicit CDVFile(CDVFileBackEnd* backEnd = nullptr);
    virtual ~CDVFile();
    CDVFile(const CDVFile&) = delete;
    CDVFile& operator=(const CDVFile&) = delete;

    // Binds a fork and a byte window (end -1: to the end of the fork; an
    // end before the start reads backwards). Writing takes repeat 1 only.
    virtual void SetFork(std::int16_t fork, std::int64_t start, std::int64_t end, std::int64_t repeat);
    virtual std::int16_t GetForkRefNum();
    // Sets the mode (kCDVFileRead or kCDVFileWrite), resets the statistics
    // and allocates the buffers; answers the bound fork. A second Open
    // before Close, no buffers, more than 100 or empty buffers are refused.
    virtual std::int16_t Open(std::uint64_t bufferSize, std::uint64_t bufferCount, std::uint8_t mode);
    // Writes what is buffered, waits for the requests (5 s each) and frees
    // the buffers; always ends closed, then reports what failed.
    virtual void Close();
    // Copies a frame into the buffers, issuing each buffer once full; with
    // `wide` the frame's 16:9 flag is set first.
    virtual void WriteFrame(void* source, std::uint64_t count, bool wide);
    // Delivers up to *count bytes (stored back into *count); false at the end.
    virtual bool Read(void* destination, std::uint64_t* count);
    // Whether count bytes fit into idle buffers without waiting.
    virtual bool HasRoomFor(std::uint64_t count);
    // 0 not yet, 1 ready, 2 at the end.
    virtual std::uint8_t IsDataReady(std::uint64_t count, bool startReading);
    virtual void FlushBuffer();
    virtual void StartReading();
    virtual void SetLooping(bool looping);
    virtual bool IsLooping();
    virtual bool RestartIfLooping(bool startReading);

    void SetMinimumThroughput(double bytesPerSecond);
    void ResetThroughputStats(bool all);
    double GetThroughput();
    // Bytes moved since the statistics were last fully reset.
    std::int64_t TotalBytes();

    void WriteBuffer(std::uint64_t slot);
    void ReadBuffer(std::uint64_t slot);
    bool CopyFromBuffers(void* destination, std::uint64_t* count);
    void ThrowIfLastError(const char* message);
    void WaitForCurrentBuffer();
    void WaitForPendingIO(std::uint32_t ticks);
    void CheckThroughput();
    void AllocateBuffers(std::uint64_t size, std::uint64_t count);
    void FreeBuffers();

    std::uint8_t Mode() const { return mMode; }
    std::uint64_t BufferSize() const { return mBufferSize; }
    std::uint64_t BufferCount() const { return mBufferCount; }
    std::uint64_t CurrentBuffer() const { return mCurrentBuffer; }

private:
    CDVFileRequest& Slot(std::uint64_t index) { return *mShared->slots[index]; }
    void IssueWith(CDVFileRequest& request, std::int64_t offset, std::uint64_t requestCount, bool reading);

    std::shared_ptr<CDVFileShared> mShared;
    std::uint8_t mMode = kCDVFileClosed;
    std::uint64_t mBufferCount = 0;
    std::uint64_t mBufferSize = 0;
    std::uint64_t mCurrentBuffer = 0;
    double mMinimumThroughput = -1.0;
    std::int16_t mForkRefNum = 0;
    std::int64_t mStartPosition = 0;
    std::int64_t mPosition = 0;
    std::int64_t mEndPosition = -1;
    bool mLooping = false;
    bool mReadStarted = false;
    std::int64_t mRepeatCount = 1;
    std::int64_t mRepeatCounter = 0;
};
