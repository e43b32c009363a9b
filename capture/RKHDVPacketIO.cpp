#include "capture/RKHDVPacketIO.h"

#include "capture/HDVCapturingClip.h"
#include "capture/KXHDVBufferStatus.h"
#include "capture/RKCaptureSession.h"
#include "capture/RKHDVCaptor.h"
#include "capture/RKVideoCaptor1394.h"
#include "core/RKClip.h"
#include "core/RKCoreState.h"
#include "core/RKClipFileRef.h"
#include "core/RKException.h"
#include "core/RKFilePaths.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FLTime.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkTypes.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/media/KSImageCompression.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/output/MP2Dec_Output.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

// The capture session's capture toggle (what the Import button does).
void RKToggleDVCapture(int32_t value1, int32_t value2);

namespace {

// The decoder of the running capture, published for the overrun count;
// the query and the deletion never overlap.
std::mutex sHdvDecoderQueryLock;
MP2Dec_AudioVideoDecoder* sHDVDecoder = nullptr;

// A failed write of the running capture's clip movie was reported.
std::atomic<bool> sHdvWriteFailureReported{false};

constexpr int kHdvThumbWidth = 120;
constexpr int kHdvThumbHeight = 68;

// "camera:" lines on standard error for the clips and scenes of an HDV
// capture when TORVEL_TRACE_CAMERA is set.
bool HdvTracingCapture()
{
    static const bool tracing = std::getenv("TORVEL_TRACE_CAMERA") != nullptr;
    return tracing;
}

// Test behaviour: TORVEL_HDV_SLOW_WRITE_MS makes each picture written into
// a clip's movie take that many milliseconds longer, as on a slow disk, so
// that the decoder falls behind the tape. 0 without it.
std::atomic<int> sHdvSlowWriteMilliseconds{[] {
    const char* text = std::getenv("TORVEL_HDV_SLOW_WRITE_MS");
    return text != nullptr ? std::clamp(std::atoi(text), 0, 1000) : 0;
}()};

int HdvSlowWriteMilliseconds() { return sHdvSlowWriteMilliseconds.load(std::memory_order_relaxed); }

void HdvSleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t HdvDaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Seconds since 1904-01-01 00:00 GMT of a recording's date and time (year
// within the century); 0 for a value out of range.
uint32_t HdvRecordDateSince1904(const int32_t date[3], const int32_t time[4])
{
    const int32_t month = date[1], day = date[2];
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    const int32_t hour = std::max(time[0], 0), minute = std::max(time[1], 0), second = std::max(time[2], 0);
    const int64_t days = HdvDaysFromCivil(2000 + date[0], static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                         HdvDaysFromCivil(1904, 1, 1);
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return seconds > 0 && seconds <= 0xFFFFFFFFll ? static_cast<uint32_t>(seconds) : 0;
}

} // namespace

RKFailureMode RKHDVWriteFailureMode(int32_t status)
{
    return status == dskFulErr ? kRKNotEnoughDiskFailure : kRKFileIOFailure;
}

bool RKHDVClaimWriteFailureReport() { return !sHdvWriteFailureReported.exchange(true); }


CRKHDVPacketReader::CRKHDVPacketReader() = default;

CRKHDVPacketReader::~CRKHDVPacketReader()
{
    {
        std::lock_guard query(sHdvDecoderQueryLock);
        if (sHDVDecoder != nullptr && sHDVDecoder->GetDCLOverrunCount() != 0)
            std::fprintf(stderr, "Total HDV Capture anomolies/DCL Overruns: %d\n", sHDVDecoder->GetDCLOverrunCount());
    }
    DisableReading();
    {
        std::lock_guard lock(mClipLock);
        mCapturingClip.reset();
    }
    for (;;) {
        {
            std::lock_guard lock(mDecoderLock);
            if (mDecoder == nullptr)
                break;
        }
        HdvSleepSeconds(0.2);
    }
}

void CRKHDVPacketReader::SetSceneLimits(uint64_t minimum, uint64_t maximum)
{
    mMinFramesForScene = minimum;
    mMaxFramesForScene = maximum;
    ResetSceneCounter();
}

void CRKHDVPacketReader::ResetSceneCounter() { mFrameCount = 0; }

int32_t CRKHDVPacketReader::ReadFrame(Tapelink::DVFrame** frame, uint32_t*, uint8_t*)
{
    RKAssertNotNull(frame, "RKHDVPacketIO", 736);
    return kRKReadNoFrame;
}

uint64_t CRKHDVPacketReader::FramesLost() const
{
    std::lock_guard lock(mDamageLock);
    return static_cast<uint64_t>(std::max(mLastDamage.overruns, 0));
}

CRKHDVPacketReader::CaptureDamage CRKHDVPacketReader::LastCaptureDamage() const
{
    std::lock_guard lock(mDamageLock);
    return mLastDamage;
}

uint32_t CRKHDVPacketReader::GetDCLOverrunCount()
{
    std::lock_guard query(sHdvDecoderQueryLock);
    return sHDVDecoder != nullptr ? static_cast<uint32_t>(std::max(sHDVDecoder->GetDCLOverrunCount(), 0)) : 0;
}

void RKHDVSetSlowWriteMilliseconds(int milliseconds)
{
    sHdvSlowWriteMilliseconds = std::clamp(milliseconds, 0, 1000);
}

void CRKHDVPacketReader::SetNextClip(_RKClip* clip, bool sceneOfRecording)
{
    std::unique_ptr<HDVCapturingClip> next;
    if (clip != nullptr)
        next = HDVCapturingClip::initWithClip(clip);
    std::lock_guard lock(mClipLock);
    mCapturingClip = std::move(next);
    mNewClipPending = true;
    // A recording that ended at a point in the stream keeps leaving out
    // what came after it until the next recording begins; a scene break
    // the decoder reaches before the point splits the recording's clip
    // and keeps the point.
    if (clip != nullptr && !sceneOfRecording)
        mEndPacket = -1;
}

void CRKHDVPacketReader::MarkRecordingEnd()
{
    int64_t received = -1;
    {
        std::lock_guard lock(mDecoderLock);
        if (mDecoder != nullptr && mStreamStarted)
            received = mDecoder->GetInputPacketsReceived();
    }
    std::lock_guard lock(mClipLock);
    mEndPacket = mCapturingClip ? received : -1;
    mEndVideoReached = false;
    mEndAudioReached = false;
    if (HdvTracingCapture())
        std::fprintf(stderr, "camera: HDV recording ends at input packet %lld (%u pictures in the clip)\n",
                     static_cast<long long>(mEndPacket), mFramesInClip);
}

bool CRKHDVPacketReader::RecordingEndReached()
{
    std::lock_guard lock(mClipLock);
    return mEndPacket < 0 || !mStreamStarted || (mEndVideoReached && (mEndAudioReached || !mAudioInClip));
}

void CRKHDVPacketReader::CloseStoppedClip()
{
    // The writer is taken from the output under the output's own lock, so
    // the decoder's thread either wrote its sample before or finds no
    // writer; the clip lock is not held meanwhile (that thread takes it
    // inside the output's lock).
    {
        std::lock_guard clipLock(mClipLock);
        if (mCapturingClip || !mNewClipPending)
            return;
    }
    std::unique_ptr<KSMovieWriter> writer;
    ImageDescription** idh = nullptr;
    {
        std::lock_guard lock(mDecoderLock);
        if (mDecoder == nullptr || !mStreamStarted)
            return;
        MP2Dec_Output* output = mDecoder->GetMP2Output();
        writer.reset(output->TakeOpenKSMovieWriter());
        idh = output->getIDHFromCompressor();
    }
    std::lock_guard clipLock(mClipLock);
    if (mPreviousWriter) {
        HDVCapturingClip::closeKSMovieWriterOnOtherThread(std::move(mPreviousWriter), idh, mPreviousClip);
        mPreviousClip = nullptr;
    }
    if (!writer)
        return;
    if (HdvTracingCapture())
        std::fprintf(stderr, "camera: HDV clip closed after %u pictures\n", mFramesInClip);
    HDVCapturingClip::closeKSMovieWriterOnOtherThread(std::move(writer), idh, mCurrentClip);
    mCurrentClip = nullptr;
    mNewClipPending = false;
    mClipClosed = true;
}

void CRKHDVPacketReader::CheckWriteFailure()
{
    int failed = 0;
    {
        std::unique_lock lock(mDecoderLock, std::try_to_lock);
        if (!lock.owns_lock() || mDecoder == nullptr || !mStreamStarted)
            return;
        failed = mDecoder->GetMP2Output()->PeekKSMovieWriterError();
    }
    if (failed != 0 && mCaptor != nullptr && RKHDVClaimWriteFailureReport()) {
        if (HdvTracingCapture())
            std::fprintf(stderr, "camera: HDV clip movie write failed (%d)\n", failed);
        mCaptor->StoreFailure(RKHDVWriteFailureMode(failed), failed, "The HDV clip's movie could not be written");
    }
}

void CRKHDVPacketReader::HandOver(std::unique_ptr<KSMovieWriter> writer, MP2Dec_Output* output, _RKClip* clip)
{
    HDVCapturingClip::closeKSMovieWriterOnOtherThread(std::move(writer),
                                                      output != nullptr ? output->getIDHFromCompressor() : nullptr, clip);
}

void CRKHDVPacketReader::EnableReading(Tapelink::AVCDevice* device, uint8_t formatId)
{
    mReadFormat = formatId;
    mDevice = device;
    mHeldFramePending = 0;
    mLowResolution = 0;
    mHeldFrameOut = 0;
    ResetSceneCounter();
    {
        std::lock_guard lock(mClipLock);
        mPreviousWriter.reset();
        mPreviousClip = nullptr;
        mCurrentClip = nullptr;
        mEndPacket = -1;
        mFramesInClip = 0;
        mClipNumber = 0;
        mRateStartTick = 0;
    }
    mBytesAccepted = 0;
    sHdvWriteFailureReported = false;
    {
        std::lock_guard lock(mDamageLock);
        mLastDamage = CaptureDamage{};
    }
    for (;;) {
        {
            std::lock_guard lock(mDecoderLock);
            if (mDecoder == nullptr)
                break;
        }
        HdvSleepSeconds(0.1);
    }
    MP2Dec_AudioVideoDecoder* decoder = nullptr;
    {
        std::lock_guard lock(mDecoderLock);
        // No movie path: only the will-write call-back opens clip files, so
        // no file ever has two writers.
        try {
            if (device != nullptr) {
                decoder = new MP2Dec_AudioVideoDecoder(
                    eInputIsoch, eOutputDisplayAndMovie, eOutputDisplayAndMovie, 1, nullptr, nullptr, "",
                    RKHDVProgressProc, nullptr, mCacheFolder.empty() ? nullptr : mCacheFolder.c_str(), "HDVCache_",
                    ".m2t");
            } else if (!mInputFile.empty()) {
                decoder = new MP2Dec_AudioVideoDecoder(eInputFile, eOutputDisplayAndMovie, eOutputDisplayAndMovie, 1,
                                                       mInputFile.c_str(), nullptr, "", RKHDVProgressProc, nullptr,
                                                       nullptr, nullptr, nullptr);
            }
        } catch (...) {
            decoder = nullptr;
        }
        if (decoder == nullptr)
            RKThrowFailure(kRKCameraOperationFailed, 0, "The HDV decoder could not be made");
        mDecoder = decoder;
    }
    {
        std::lock_guard query(sHdvDecoderQueryLock);
        sHDVDecoder = decoder;
    }
    decoder->ResetDCLOverrunCount();
    MP2Dec_Output* output = decoder->GetMP2Output();
    output->setWillWriteKSDataCallback(RKHDVWillWriteProc, this);
    mStreamStarted = 1;
    KXHDVBufferSetCaptureFrameRate(0);
    const int started = decoder->Start();

    // The stream has ended. The last clip's movie is finished here rather
    // than by the decoder's deletion, so that a failure to finish it (a
    // full disk) is seen and reported.
    std::unique_ptr<KSMovieWriter> last;
    std::unique_ptr<KSMovieWriter> previous;
    _RKClip* lastClip = nullptr;
    _RKClip* previousClip = nullptr;
    {
        std::lock_guard lock(mClipLock);
        KSMovieWriter* current = output->GetKSMovieWriter();
        if (HdvTracingCapture())
            std::fprintf(stderr, "camera: HDV stream ended, the last clip took %u pictures\n", mFramesInClip);
        if (current != nullptr && current->isOpen()) {
            output->SetKSMovieWriter(nullptr);
            last.reset(current);
            lastClip = mCurrentClip;
        }
        previous = std::move(mPreviousWriter);
        previousClip = mPreviousClip;
        mPreviousClip = nullptr;
        mCurrentClip = nullptr;
    }
    ImageDescription** idh = output->getIDHFromCompressor();
    int32_t closed = noErr;
    if (previous)
        closed = HDVCapturingClip::closeKSMovieWriter(std::move(previous), idh, previousClip);
    if (last) {
        const int32_t status = HDVCapturingClip::closeKSMovieWriter(std::move(last), idh, lastClip);
        if (closed == noErr)
            closed = status;
    }
    // A movie that could not be finished (a full disk) is a failed capture,
    // told once.
    if (closed != noErr && mCaptor != nullptr && RKHDVClaimWriteFailureReport())
        mCaptor->StoreFailure(RKHDVWriteFailureMode(closed), closed, "The HDV clip's movie could not be finished");

    CaptureDamage damage;
    damage.startResult = started;
    damage.overruns = decoder->GetDCLOverrunCount();
    const MP2Dec_AudioVideoDecoder::InputDamage input = decoder->getInputDamage();
    damage.bytesSkipped = input.bytesSkipped;
    damage.damagedPackets = input.damagedPackets;
    damage.picturesSkipped = input.picturesSkipped;
    damage.cacheFailed = input.cacheFailed;
    damage.noVideo = input.noVideo;
    {
        std::lock_guard lock(mDamageLock);
        mLastDamage = damage;
    }
    if (damage.any())
        std::fprintf(stderr,
                     "HDV capture input damaged: start %d, DCL overruns %d, %lld bytes skipped, %d damaged packets, "
                     "%d pictures skipped%s%s\n",
                     damage.startResult, damage.overruns, static_cast<long long>(damage.bytesSkipped),
                     damage.damagedPackets, damage.picturesSkipped, damage.cacheFailed ? ", capture cache failed" : "",
                     damage.noVideo ? ", no MPEG-2 video" : "");
    if (started < 0 && mCaptor != nullptr) {
        // The decoder could not start (its picture decoder is missing): the
        // capture ends without clips, and the session hears why.
        mCaptor->StoreFailure(kRKCameraOperationFailed, started, "The HDV decoder could not start");
    } else if (damage.cacheFailed && mCaptor != nullptr) {
        mCaptor->StoreFailure(kRKFileIOFailure, 0, "The HDV capture cache could not be written");
    } else if (damage.noVideo && mCaptor != nullptr) {
        // The camcorder sent a stream, but one without a program table or
        // with video this decoder cannot read: nothing could be captured,
        // and the user hears so rather than finding no clip.
        mCaptor->StoreFailure(kRKCameraOperationFailed, 0, "The camcorder's stream holds no MPEG-2 video to capture");
    } else if (damage.picturesLost() && mCaptor != nullptr) {
        // Pictures lost on the way in (packets the reception could not take,
        // damaged packets dropped) are never a clean capture: the session
        // hears how many places were lost. Bytes passed over to find the
        // packets again cost a damaged picture, which is kept.
        const int64_t places = static_cast<int64_t>(std::max(damage.overruns, 0)) +
                               static_cast<int64_t>(std::max(damage.damagedPackets, 0)) +
                               static_cast<int64_t>(std::max(damage.picturesSkipped, 0));
        mCaptor->StoreFailure(kRKDroppedFrameFailure, static_cast<int32_t>(std::clamp<int64_t>(places, 1, INT32_MAX)),
                              "The HDV capture lost pictures: the tape's signal was damaged");
    }

    {
        std::lock_guard lock(mDecoderLock);
        for (int i = 0; i < 10 && HDVCapturingClip::hdvClipsPendingCloseCount() != 0; ++i)
            HdvSleepSeconds(0.2);
        {
            std::lock_guard query(sHdvDecoderQueryLock);
            sHDVDecoder = nullptr;
        }
        delete decoder;
        mDecoder = nullptr;
    }
    mStreamStarted = 0;
}

void CRKHDVPacketReader::DisableReading()
{
    mReadFormat = 0;
    if (!mStreamStarted)
        return;
    {
        std::lock_guard clipLock(mClipLock);
        std::lock_guard lock(mDecoderLock);
        if (mDecoder != nullptr && mPreviousWriter) {
            HandOver(std::move(mPreviousWriter), mDecoder->GetMP2Output(), mPreviousClip);
            mPreviousClip = nullptr;
        }
    }
    {
        std::lock_guard lock(mDecoderLock);
        if (mDecoder != nullptr) {
            mDecoder->Stop();
            mDecoder->throwAwayCachedData();
        }
    }
    {
        std::lock_guard clipLock(mClipLock);
        mCapturingClip.reset();
    }
}

void CRKHDVPacketReader::StopInput()
{
    std::lock_guard lock(mDecoderLock);
    if (mDecoder != nullptr && mStreamStarted)
        mDecoder->Stop();
}

void CRKHDVPacketReader::RKHDVProgressProc(double fraction, void*) { KXHDVBufferSetPercentComplete(fraction); }

unsigned char CRKHDVPacketReader::RKHDVWillWriteProc(MP2Dec_Output* output, unsigned char* data, int size,
                                                     _WillWriteCallbackInfo* info, void* reader)
{
    if (reader == nullptr || info == nullptr)
        return 0;
    return static_cast<CRKHDVPacketReader*>(reader)->WillWrite(output, data, size, info);
}

unsigned char CRKHDVPacketReader::WillWrite(MP2Dec_Output* output, unsigned char* data, int size,
                                            _WillWriteCallbackInfo* info)
{
    unsigned char result = 1;
    if (info->frameType == eFrameVideo) {
        MeasureFrameRate();
        KXHDVBufferNotePicture();
    }
    std::lock_guard lock(mClipLock);
    // Past the recording's end point: pictures are shown in another order
    // than they arrive, so once one received after the point comes, no
    // later picture goes in (a picture received before it but shown after
    // one that was not would leave a gap); sound likewise.
    if (mEndPacket >= 0) {
        bool& reached = info->frameType == eFrameVideo ? mEndVideoReached : mEndAudioReached;
        if (!reached && info->firstInputPacket >= mEndPacket) {
            reached = true;
            if (HdvTracingCapture())
                std::fprintf(stderr, "camera: HDV recording end point reached by the %s after %u pictures\n",
                             info->frameType == eFrameVideo ? "pictures" : "sound", mFramesInClip);
        }
        if (reached)
            return 0;
    }
    // Late samples of an earlier clip go to the previous clip's movie while
    // it is open; older ones are dropped.
    if (mMinFramesForScene != 0 && info->clip < mClipNumber) {
        if (mPreviousWriter && mPreviousWriter->isOpen() && info->clip == mPreviousClipNumber) {
            if (info->frameType == eFrameAudio)
                mPreviousWriter->addAudioSample(data, static_cast<unsigned long>(size));
            else
                mPreviousWriter->addVideoSample(data, static_cast<unsigned long>(size));
        }
        return 0;
    }
    try {
        KSMovieWriter* writer = output->GetKSMovieWriter();
        // A new scene starts a new movie when the current one is long enough.
        if (info->clip > mClipNumber) {
            if (HdvTracingCapture())
                std::fprintf(stderr, "camera: HDV scene %d after %u frames of scene %d\n", info->clip, mFramesInClip,
                             mClipNumber);
            if (mMinFramesForScene != 0 && mFramesInClip > 29 && writer != nullptr && writer->isOpen()) {
                mPreviousClipNumber = mClipNumber;
                writer->setAudioTrackStart(output->getAudioTrackStart(mClipNumber));
                if (mCaptor != nullptr)
                    mCaptor->RequestNewFile(nullptr);
            }
            mClipNumber = info->clip;
        }
        if (mNewClipPending && mPreviousWriter) {
            HandOver(std::move(mPreviousWriter), output, mPreviousClip);
            mPreviousClip = nullptr;
        }
        if (!mCapturingClip) {
            if (mNewClipPending && writer != nullptr && writer->isOpen()) {
                output->SetKSMovieWriter(nullptr);
                if (HdvTracingCapture())
                    std::fprintf(stderr, "camera: HDV clip closed after %u pictures\n", mFramesInClip);
                HandOver(std::unique_ptr<KSMovieWriter>(writer), output, mCurrentClip);
                mCurrentClip = nullptr;
                mNewClipPending = false;
                mClipClosed = true;
            }
            if (mClipClosed && info->frameType == eFrameVideo) {
                // Received while the clip recorded, decoded only after it
                // closed: the picture is not in the clip.
                if (HdvTracingCapture())
                    std::fprintf(stderr, "camera: HDV picture came after its clip closed\n");
                mClipClosed = false;
            }
            result = 0;
        } else {
            if (mNewClipPending) {
                std::unique_ptr<KSMovieWriter> replaced;
                if (writer != nullptr && writer->isOpen()) {
                    mPreviousWriter.reset(writer);
                    mPreviousClip = mCurrentClip;
                } else if (writer != nullptr) {
                    // The output's own unopened writer is ours once replaced.
                    replaced.reset(writer);
                }
                auto made = std::make_unique<KSMovieWriter>();
                output->SetKSMovieWriter(made.get());
                writer = made.release();
                replaced.reset();
                const int opened = output->OpenKS(mCapturingClip->unixPath());
                if (HdvTracingCapture())
                    std::fprintf(stderr, "camera: HDV clip movie opened (%d)\n", opened);
                mFramesInClip = 0;
                mAudioInClip = false;
                mClipClosed = false;
                mTrickStopAsked = false;
                mTrickPicturesInRow = 0;
                mRateStartTick = TickCount();
                mNewClipPending = false;
                mCurrentClip = mCapturingClip->clip();
            }
            if (const int failed = writer != nullptr && writer->isOpen() ? writer->firstWriteError() : 0;
                failed != 0) {
                // The clip's movie cannot be written (a full disk): the
                // capture ends with what reached the disk, the failure told
                // once.
                if (mCaptor != nullptr && RKHDVClaimWriteFailureReport()) {
                    if (HdvTracingCapture())
                        std::fprintf(stderr, "camera: HDV clip movie write failed (%d) after %u pictures\n", failed,
                                     mFramesInClip);
                    mCaptor->StoreFailure(RKHDVWriteFailureMode(failed), failed,
                                          "The HDV clip's movie could not be written");
                }
                result = 0;
            } else if (info->trickModeFlag != 0) {
                // Tape played in trick mode is not captured: the capture
                // stops, asked once for the clip (a second toggle queued
                // behind the first would start recording again). Trick play
                // is two flagged pictures in a row; one alone between
                // pictures played at speed is a damaged header, and only it
                // is left out.
                if (info->frameType == eFrameVideo)
                    ++mTrickPicturesInRow;
                if (mTrickPicturesInRow >= 2 && writer != nullptr && writer->isOpen() && !mTrickStopAsked) {
                    mTrickStopAsked = true;
                    if (HdvTracingCapture())
                        std::fprintf(stderr, "camera: HDV trick play after %u pictures, the capture stops\n",
                                     mFramesInClip);
                    LMPerformOnMainThread([] {
                        // Only a recording still running: a toggle would
                        // start one the user has stopped meanwhile.
                        if (!gCaptureRecording || RKGetCaptureState() == 0)
                            return;
                        try {
                            RKToggleDVCapture(0, 0);
                        } catch (const RKException& failure) {
                            std::fprintf(stderr, "camera: stopping the capture at trick play failed (mode %d)\n",
                                         static_cast<int>(failure.failureMode));
                        } catch (...) {
                        }
                    }, false);
                }
                result = 0;
            } else if (info->frameType == eFrameVideo) {
                mTrickPicturesInRow = 0;
                _RKClip* clip = mCapturingClip->clip();
                if (++mFramesInClip == 1 && HdvTracingCapture())
                    std::fprintf(stderr, "camera: HDV clip's first picture from input packet %lld\n",
                                 static_cast<long long>(info->firstInputPacket));
                if (clip != nullptr) {
                    if (clip->clipFileRef != nullptr)
                        RKSetClipMediaFrameCount(clip, mFramesInClip);
                    RKSetClipOutPoint(clip, mFramesInClip);
                }
                if (!mCapturingClip->hasFixedFLRef() && RKItemExistsAtPath(mCapturingClip->path()) &&
                    clip != nullptr && clip->clipFileRef != nullptr &&
                    RKRefForPath(mCapturingClip->path(), &clip->clipFileRef->fileRef) == noErr)
                    mCapturingClip->setHasFixedFLRef(true);
                if (clip != nullptr && clip->recordDate == 0 && info->recordDate[0] > 0)
                    clip->recordDate = HdvRecordDateSince1904(info->recordDate, info->recordTime);
                if (!mCapturingClip->hasGeneratedThumb() && writer != nullptr) {
                    ImageDescription** desc = writer->getImageDesc();
                    MakeThumbnail(data, size, desc, clip);
                    if (desc != nullptr)
                        DisposeHandle(reinterpret_cast<Handle>(desc));
                    mCapturingClip->setHasGeneratedThumb(true);
                }
            }
        }
    } catch (...) {
        result = 0;
    }
    if (result != 0) {
        if (info->frameType == eFrameAudio)
            mAudioInClip = true;
        mBytesAccepted += static_cast<uint64_t>(size > 0 ? size : 0);
        if (info->frameType == eFrameVideo && HdvSlowWriteMilliseconds() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(HdvSlowWriteMilliseconds()));
    }
    return result;
}

void CRKHDVPacketReader::MeasureFrameRate()
{
    const uint32_t now = TickCount();
    if (mRateStartTick == 0)
        mRateStartTick = now;
    mRateTicks[mRateWriteIndex] = now;
    while (mRateReadIndex != mRateWriteIndex && mRateTicks[mRateReadIndex] < now - 300)
        ++mRateReadIndex;
    double seconds = 5.0;
    if (now - mRateStartTick <= 299) {
        seconds = static_cast<double>(now - mRateStartTick) / 60.0;
        if (seconds == 0)
            seconds = 0.03;
    }
    const unsigned count = static_cast<uint8_t>(mRateWriteIndex - mRateReadIndex) + 1u;
    const auto rate = static_cast<uint32_t>(std::nearbyint(count / seconds));
    ++mRateWriteIndex;
    mLastRate = rate;
    KXHDVBufferSetCaptureFrameRate(rate);
}

void CRKHDVPacketReader::MakeThumbnail(const unsigned char* data, int32_t size, ImageDescription** desc,
                                       _RKClip* clip)
{
    if (desc == nullptr || *desc == nullptr || data == nullptr || size <= 0)
        return;
    const Rect source{0, 0, static_cast<int16_t>((*desc)->height), static_cast<int16_t>((*desc)->width)};
    const Rect bounds{0, 0, kHdvThumbHeight, kHdvThumbWidth};
    GWorldPtr world = nullptr;
    if (QTNewGWorld(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0) != noErr || world == nullptr)
        return;
    PixMapHandle pixels = GetGWorldPixMap(world);
    LockPixels(pixels);
    MatrixRecord matrix;
    RectMatrix(&matrix, &source, &bounds);
    // The sample's own size: a movie's description gives none.
    const OSErr status = FDecompressImage(reinterpret_cast<Ptr>(const_cast<unsigned char*>(data)), desc, pixels,
                                          nullptr, &matrix, srcCopy, nullptr, nullptr, nullptr, codecNormalQuality,
                                          anyCodec, size, nullptr, nullptr);
    UnlockPixels(pixels);
    if (status != noErr || clip == nullptr) {
        DisposeGWorld(world);
        return;
    }
    // The clip shows this picture until its cell makes its own.
    std::mutex* thumbnailMutex = RKDVThumbnailMutex();
    std::unique_lock<std::mutex> thumbnailLock;
    if (thumbnailMutex != nullptr)
        thumbnailLock = std::unique_lock<std::mutex>(*thumbnailMutex);
    if (clip->thumbnailWorld != nullptr)
        DisposeGWorld(clip->thumbnailWorld);
    clip->thumbnailWorld = world;
}
