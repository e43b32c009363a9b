// The DV video output: the movie's copy encoded on a thread into a pipe,
// read ahead into whole frames, and handed to the device at its pace.
#include "platform/media/KSVideoOutput.h"

#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSBigEndian.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovieExport.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/flint/FLMemory.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The frame size of the display mode, written into the exporter's settings.
OSErr KSSetDVFrameSize(ComponentInstance exporter, bool pal)
{
    KSAtomContainer settings = nullptr;
    if (OSErr status = MovieExportGetSettingsAsAtomContainer(exporter, &settings))
        return status;
    KSAtom video = KSFindChildByIndex(settings, kParentAtomIsContainer, kExportVideoSettingsType, 1, nullptr);
    OSErr status = noErr;
    if (!video)
        status = KSInsertChild(settings, kParentAtomIsContainer, kExportVideoSettingsType, 1, 0, 0, nullptr, &video);
    // Sizes are 16.16 fixed point, so 720 is written as 0x02D00000.
    const std::uint32_t size[2] = {720u << 16, (pal ? 576u : 480u) << 16};
    const KSAtomType types[2] = {kExportWidthType, kExportHeightType};
    for (int i = 0; i < 2 && status == noErr; ++i) {
        std::uint8_t bytes[4];
        KSWriteBE32(bytes, size[i]);
        if (KSAtom leaf = KSFindChildByIndex(settings, video, types[i], 1, nullptr))
            status = KSSetAtomData(settings, leaf, 4, bytes);
        else
            status = KSInsertChild(settings, video, types[i], 1, 0, 4, bytes, nullptr);
        // Looked up afresh after each change, so that no atom found before an insertion is relied
        // on after it.
        video = KSFindChildByIndex(settings, kParentAtomIsContainer, kExportVideoSettingsType, 1, nullptr);
    }
    if (status == noErr)
        status = MovieExportSetSettingsFromAtomContainer(exporter, settings);
    KSDisposeAtomContainer(settings);
    return status;
}

// A copy of the whole movie over the same media, with the movie's own
// settings and its tracks enabled as they are.
Movie KSCopyWholeMovie(Movie movie)
{
    Movie copy = NewMovie(newMovieActive);
    if (!copy)
        return nullptr;
    SetMovieTimeScale(copy, GetMovieTimeScale(movie));
    if (InsertMovieSegment(movie, copy, 0, GetMovieDuration(movie), 0) != noErr) {
        DisposeMovie(copy);
        return nullptr;
    }
    SetMovieVolume(copy, GetMovieVolume(movie));
    SetMoviePlayHints(copy, GetMoviePlayHints(movie), -1);
    // Tracks are paired by index, which means something only while both movies have the same
    // number of them.
    if (GetMovieTrackCount(copy) == GetMovieTrackCount(movie))
        for (long i = 1; i <= GetMovieTrackCount(movie); ++i)
            SetTrackEnabled(GetMovieIndTrack(copy, i), GetTrackEnabled(GetMovieIndTrack(movie, i)));
    return copy;
}

} // namespace

KSDVVideoOutput::KSDVVideoOutput(int32_t displayMode) : mDisplayMode(displayMode) {}

// The threads must be joined before their members are destroyed; destroying a joinable std::thread
// terminates the program.
KSDVVideoOutput::~KSDVVideoOutput() { endMovie(); }

// Takes over the exporter: each error return after this point closes it, and on success the
// encoder thread does. Without one, a default DV exporter is opened and set to the display mode's
// frame size; a passed exporter keeps its own settings.
OSErr KSDVVideoOutput::beginMovie(Movie movie, ComponentInstance exporter)
{
    // The previous threads must have ended first, as assigning to a joinable std::thread
    // terminates the program.
    endMovie();
    if (!movie) {
        if (exporter)
            CloseComponent(exporter);
        return paramErr;
    }
    if (!exporter) {
        exporter = OpenDefaultComponent(MovieExportType, FourCC("dvc!"));
        if (!exporter)
            return cantFindHandler;
        if (OSErr status = KSSetDVFrameSize(exporter, isPal())) {
            CloseComponent(exporter);
            return status;
        }
    }
    Movie copy = KSCopyWholeMovie(movie);
    if (!copy) {
        CloseComponent(exporter);
        return memFullErr;
    }
    // The pipe lives in a folder only this user can reach.
    std::string folder = (std::filesystem::temp_directory_path() / "torvel-dvout-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr || ::mkfifo((folder + "/frames.dv").c_str(), 0600) != 0) {
        // errno is read before the cleanup calls, which may overwrite it.
        const OSErr status = static_cast<OSErr>(errno == ENOSPC ? dskFulErr : ioErr);
        std::filesystem::remove_all(folder);
        DisposeMovie(copy);
        CloseComponent(exporter);
        return status;
    }
    // All state is reset before the threads start. The encoder reads mCopy without the lock, which
    // works because endMovie clears it only after joining.
    std::lock_guard lock(mMutex);
    mCopy = copy;
    mTimeScale = GetMovieTimeScale(movie);
    mFolder = folder;
    mAhead.clear();
    mCurrent.clear();
    mBegun = true;
    mStopping = false;
    mReadDone = false;
    mRunning = false;
    mFinished = false;
    mFrame = 0;
    mPlayed = 0;
    mEncodeStatus = noErr;
    const std::string pipe = folder + "/frames.dv";
    // Opening a FIFO for reading or writing blocks until the other end is opened, so the two ends
    // need a thread each.
    mReader = std::thread(&KSDVVideoOutput::readAhead, this, pipe);
    mEncoder = std::thread(&KSDVVideoOutput::encode, this, exporter, pipe);
    return noErr;
}

// Encoder thread: converts the movie's copy into the pipe while progress polls for a stop. The
// lock is not held during the conversion, because progress and the reader take it.
void KSDVVideoOutput::encode(ComponentInstance exporter, std::string path)
{
    SetMovieProgressProc(mCopy, &KSDVVideoOutput::progress, reinterpret_cast<long>(this));
    // This end stays open until the exporter is done, so the reader sees
    // the end of the frames only then, whatever the exporter did with the
    // path.
    const int keep = ::open(path.c_str(), O_WRONLY);
    Handle dataRef = KSNewPathDataRef(path.c_str());
    const OSErr status = dataRef ? ConvertMovieToDataRef(mCopy, nullptr, dataRef, rAliasType, FourCC("dvc!"),
                                                         FourCC("vndr"), 0, exporter)
                                 : memFullErr;
    if (dataRef)
        DisposeHandle(dataRef);
    CloseComponent(exporter);
    {
        std::lock_guard lock(mMutex);
        // An error after a requested stop is just the cancellation, so it is not reported.
        if (!mStopping && status != noErr)
            mEncodeStatus = status;
    }
    // Closed only after the status is stored: when the end of the pipe lets the reader set
    // mReadDone, supplyFrame can already see a failure and does not take it for a normal finish.
    if (keep >= 0)
        ::close(keep);
    mChanged.notify_all();
}

// Static callback whose refcon carries the object; userCanceledErr is how a stop reaches the
// running export.
OSErr KSDVVideoOutput::progress(Movie, short, short, Fixed, long refcon)
{
    auto* self = reinterpret_cast<KSDVVideoOutput*>(refcon);
    std::lock_guard lock(self->mMutex);
    return self->mStopping ? static_cast<OSErr>(userCanceledErr) : static_cast<OSErr>(noErr);
}

void KSDVVideoOutput::readAhead(std::string path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<uint8_t> frame(frameBytes());
    size_t filled = 0;
    while (fd >= 0) {
        // A pipe delivers bytes in pieces of any size, so reads continue at `filled` until a frame
        // is whole. An incomplete frame at the end is dropped.
        const ssize_t got = ::read(fd, frame.data() + filled, frame.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
        if (filled < frame.size())
            continue;
        filled = 0;
        std::unique_lock lock(mMutex);
        // Once stopping, the rest is drained and dropped so the encoder ends.
        mChanged.wait(lock, [&] { return mStopping || mAhead.size() < kFramesAhead; });
        if (!mStopping) {
            mAhead.push_back(frame);
            mChanged.notify_all();
        }
    }
    if (fd >= 0)
        ::close(fd);
    std::lock_guard lock(mMutex);
    // Set even when the pipe could not be opened, so supplyFrame does not keep waiting for frames.
    mReadDone = true;
    mChanged.notify_all();
}

// Must be called without mMutex held, since both threads need it to finish. The flag frees the
// reader to drain the pipe, which in turn frees an encoder blocked on a full one; that is why the
// encoder can be joined first.
void KSDVVideoOutput::stopThreads()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mChanged.notify_all();
    if (mEncoder.joinable())
        mEncoder.join();
    if (mReader.joinable())
        mReader.join();
}

// Can be called when nothing has begun: there is then no thread to join, no copy and no folder.
// The frame counters and mFinished are kept until the next beginMovie, so the last position can
// still be asked for.
void KSDVVideoOutput::endMovie()
{
    stopThreads();
    Movie copy = nullptr;
    std::string folder;
    {
        std::lock_guard lock(mMutex);
        copy = mCopy;
        mCopy = nullptr;
        folder.swap(mFolder);
        mAhead.clear();
        mCurrent.clear();
        mBegun = false;
        mRunning = false;
        mEncodeStatus = noErr;
    }
    mChanged.notify_all();
    if (copy)
        DisposeMovie(copy);
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

bool KSDVVideoOutput::hasBegun() const
{
    std::lock_guard lock(mMutex);
    return mBegun;
}

void KSDVVideoOutput::setRunning(bool running)
{
    std::lock_guard lock(mMutex);
    // Running cannot be turned on before beginMovie has succeeded.
    mRunning = running && mBegun;
    mChanged.notify_all();
}

bool KSDVVideoOutput::isRunning() const
{
    std::lock_guard lock(mMutex);
    return mRunning;
}

TimeValue KSDVVideoOutput::movieTime() const
{
    std::lock_guard lock(mMutex);
    // 100 units a frame at the scales of the DV formats (2997, 2500).
    const double rate = isPal() ? 25.0 : 30000.0 / 1001.0;
    // Adding 0.5 rounds to the nearest unit: 30 NTSC frames at scale 600 are 600.6 units, giving
    // 601.
    return static_cast<TimeValue>(static_cast<double>(mFrame) * mTimeScale / rate + 0.5);
}

int64_t KSDVVideoOutput::framesPlayed() const
{
    std::lock_guard lock(mMutex);
    return mPlayed;
}

bool KSDVVideoOutput::isFinished() const
{
    std::lock_guard lock(mMutex);
    return mFinished;
}

OSErr KSDVVideoOutput::encodeStatus() const
{
    std::lock_guard lock(mMutex);
    return mEncodeStatus;
}

// Sleeps until the frame counter moves, playback ends or fails, or the timeout passes. The result
// is never below `seen`, so a caller's clock does not run backwards.
TimeValue KSDVVideoOutput::waitForTimeAfter(TimeValue seen, int timeoutMs) const
{
    {
        std::unique_lock lock(mMutex);
        const int64_t frame = mFrame;
        mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return mFrame != frame || mFinished || !mBegun || mEncodeStatus != noErr;
        });
    }
    // movieTime takes mMutex itself, so the wait's lock has to be released by now.
    const TimeValue now = movieTime();
    return now > seen ? now : seen;
}

// Copies the frame due now into the device's buffer. False means nothing was written: the length
// is not one frame, the wait timed out, the frames ran out, or the output ended or failed.
bool KSDVVideoOutput::supplyFrame(uint8_t* buffer, uint32_t length, int timeoutMs)
{
    std::unique_lock lock(mMutex);
    if (length != frameBytes())
        return false;
    // The end states count as ready too, so a stopped or failed output returns at once instead of
    // using up the timeout.
    const auto ready = [&] {
        return !mBegun || mStopping || mFinished || mEncodeStatus != noErr || !mCurrent.empty() || !mAhead.empty() ||
               mReadDone;
    };
    if (!mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!mBegun || mStopping || mFinished || mEncodeStatus != noErr)
        return false;
    // mCurrent keeps a frame until it is played; a new one is taken from the queue only when it is
    // empty.
    if (mCurrent.empty()) {
        if (mAhead.empty()) {
            // The encoder wrote its last frame before this one.
            if (mReadDone && mRunning)
                mFinished = true;
            mChanged.notify_all();
            return false;
        }
        mCurrent = std::move(mAhead.front());
        mAhead.pop_front();
    }
    std::copy(mCurrent.begin(), mCurrent.end(), buffer);
    // While paused the frame stays in mCurrent, so the device gets the same picture again and the
    // counters stand still.
    if (mRunning) {
        mCurrent.clear();
        ++mFrame;
        ++mPlayed;
        // If the reader has not yet seen the end when the last frame goes out, the next call finds
        // both empty and sets mFinished above.
        if (mAhead.empty() && mReadDone)
            mFinished = true;
    }
    // Wakes the reader, which may be waiting for room in the queue, and callers of
    // waitForTimeAfter.
    mChanged.notify_all();
    return true;
}
