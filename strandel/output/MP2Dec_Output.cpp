/*
 * Connects the decoder to three stages, display, audio and encoder, and to the movie writer.
 * Frames are handed to the stages, which report back through one callback; samples to be written
 * go on to the writer, and "done" reports are counted until the front can be told that the frame
 * is free again. The mutex guards the writer pointer, the will-write hook and each frame's use
 * count. The target image has to be set before a movie opens, because the movie's size and timing
 * are read back from the encoder.
 */
#include "strandel/output/MP2Dec_Output.h"

#include "strandel/common/TSLog.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/display/MP2Dec_VideoDisplay.h"
#include "strandel/movie/KSMovieWriter.h"
#include "strandel/output/MP2Dec_AudioPlayback.h"
#include "strandel/output/MP2Dec_TweencodeEnc.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr OSType kTweencodeManufacturer = FourCC("vndr");
constexpr OSType kTweencodeType = FourCC("twnc");

// Movie time scale for a frame duration of the 27 MHz clock: frames of 100
// units each.
int outputTimeScale(int frameDuration)
{
    // The scale is 27000000 / duration * 100, so 900000 is 30 frames a second and gives 3000.
    // 1126125 is about 23.976 and is rounded to 2398. Only these exact durations are known; any
    // other is logged and treated as 29.97.
    switch (frameDuration) {
    case 900000:
        return 3000;
    case 450450:
        return 5994;
    case 450000:
        return 6000;
    case 540000:
        return 5000;
    case 1080000:
        return 2500;
    case 900900:
        return 2997;
    case 1125000:
        return 2400;
    case 1126125:
        return 2398;
    default:
        TSLogImpl("%s:%d: 1 failed (%ld)\n", __FILE_NAME__, __LINE__, static_cast<long>(frameDuration));
        return 2997;
    }
}

} // namespace

// The client must be the MP2Dec_Output that was given to the stage as `this`, since the cast is
// not checked.
void ToOutputCallBackFunction(OutputCallBackStruct_* record, EOutputCallBackReason reason)
{
    if (record && record->client)
        static_cast<MP2Dec_Output*>(record->client)->HandleCallBack(record, reason);
}

MP2Dec_Output::MP2Dec_Output(EOutputType audioOutput, EOutputType videoOutput, int pacing, const char*,
                             const char* moviePath, MP2Dec_OutputCallBack callBack, void* client)
    : m_audioOutputType(audioOutput), m_videoOutputType(videoOutput), m_frontCallBack(callBack),
      m_frontClient(client), m_frontRecord{nullptr, client}
{
    m_writer = new KSMovieWriter();
    m_display = std::make_unique<MP2Dec_VideoDisplay>(videoOutput, ToOutputCallBackFunction, this);
    m_display->setMaxRateFlag(pacing);
    // The display calls this lambda with the captured `this`, so it must not outlive the output;
    // the destructor deletes it explicitly.
    m_display->setBacklogSource([this] { return getNumTspBytesInTspManager(); });
    m_audioPlayback = std::make_unique<MP2Dec_AudioPlayback>(audioOutput, ToOutputCallBackFunction, this);
    m_encoder = std::make_unique<MP2Dec_TweencodeEnc>(videoOutput, ToOutputCallBackFunction, this);
    // Without a path m_moviePath stays unset and OpenKS skips opening.
    if (moviePath)
        m_moviePath = moviePath;
}

// The movie is closed first, while the encoder still exists, because CloseKS fetches the final
// image description from it. Errors are caught and logged, as an exception leaving a destructor
// would end the program.
MP2Dec_Output::~MP2Dec_Output()
{
    if (MP2DecOutputWritesMovie(m_videoOutputType)) {
        try {
            const int status = CloseKS();
            if (status != 0)
                TSLogImpl("MP2Dec_Output: the last movie was not written whole (%d)\n", status);
        } catch (const std::exception& e) {
            TSLogImpl("MP2Dec_Output: closing the last movie failed: %s\n", e.what());
        } catch (int status) {
            TSLogImpl("MP2Dec_Output: closing the last movie failed (%d)\n", status);
        }
    }
    // The stages go before the writer, since their callbacks use m_writer.
    m_display.reset();
    m_audioPlayback.reset();
    m_encoder.reset();
    try {
        delete m_writer;
    } catch (...) {
        TSLogImpl("MP2Dec_Output: the last movie writer failed as it went\n");
    }
    m_writer = nullptr;
}

int MP2Dec_Output::SetTargetImageInfoAndOpenKS(void** targetBytes, int width, int height, int rowBytes,
                                               int numBuffers, int frameRateCode, int frameDuration,
                                               int aspectRatioInformation, bool progressiveSequence,
                                               bool topFieldFirst, int videoFormat, int colourPrimaries,
                                               int transferCharacteristics, int matrixCoefficients,
                                               int displayHorizontalSize, int displayVerticalSize)
{
    m_display->SetTargetImageInfo(targetBytes, width, height, rowBytes, numBuffers);
    m_display->setFrameDuration(frameDuration);
    m_encoder->SetTargetImageInfo(targetBytes, width, height, rowBytes, numBuffers, frameRateCode, frameDuration,
                                  aspectRatioInformation, progressiveSequence, topFieldFirst, videoFormat,
                                  colourPrimaries, transferCharacteristics, matrixCoefficients, displayHorizontalSize,
                                  displayVerticalSize);
    // Comes last because OpenKS takes width, height, aspect ratio and frame duration from the
    // encoder set up just above.
    if (MP2DecOutputWritesMovie(m_videoOutputType))
        return OpenKS(m_moviePath ? m_moviePath->c_str() : nullptr);
    return 0;
}

int MP2Dec_Output::Start()
{
    m_display->Start();
    m_audioPlayback->Start();
    m_encoder->Start();
    return 0;
}

int MP2Dec_Output::Stop()
{
    m_display->Stop();
    m_audioPlayback->Stop();
    m_encoder->Stop();
    return 0;
}

// m_used holds how many stages must still report the frame done: one for audio, two for video
// (display and encoder). It is set before the frame is handed over, because a stage may finish
// with it on its own thread before this method returns. A null frame or another frame type gives
// -1; for video only the encoder's result is returned.
int MP2Dec_Output::ProcessOutputFrame(MP2Dec_OutputFrame* frame)
{
    if (!frame)
        return -1;
    if (frame->frameType == eFrameAudio) {
        {
            std::lock_guard lock(m_mutex);
            frame->m_used = 1;
        }
        return m_audioPlayback->ProcessOutputFrame(frame);
    }
    if (frame->frameType == eFrameVideo) {
        {
            std::lock_guard lock(m_mutex);
            frame->m_used = 2;
        }
        m_display->ProcessOutputFrame(frame);
        return m_encoder->ProcessOutputFrame(frame);
    }
    return -1;
}

void MP2Dec_Output::setAudioTrackStart(int audioTrackStart)
{
    std::lock_guard lock(m_mutex);
    if (!m_writer)
        return;
    TSLogImpl("audio track start being set in MP2Dec_Output.cpp: %d\n", audioTrackStart);
    m_writer->setAudioTrackStart(audioTrackStart);
}

void MP2Dec_Output::HandleCallBack(OutputCallBackStruct_* record, EOutputCallBackReason reason)
{
    MP2Dec_OutputFrame* frame = record ? record->frame : nullptr;
    if (!frame)
        return;
    bool allDone = false;
    switch (reason) {
    // Writing a sample does not count as being done with the frame, so this case returns without
    // touching m_used.
    case eOutputWriteSample:
        WriteKSData(static_cast<unsigned char*>(frame->data), frame->frameType, frame->dataSize, frame->timeStamp,
                    frame->clip, frame->recordDate, frame->recordTime, frame->trickModeFlag, frame->firstInputPacket);
        return;
    // The braces end the lock before the fall-through, where the same mutex is taken again. An
    // image description report therefore also counts as one stage being done.
    case eOutputImageDescription: {
        std::lock_guard lock(m_mutex);
        if (m_writer)
            m_writer->setImageDesc(getIDHFromCompressor());
    }
        [[fallthrough]];
    case eOutputAudioDone:
    case eOutputVideoDone: {
        std::lock_guard lock(m_mutex);
        // A video frame goes from 2 to 1 to 0 as its two stages report. Counting down and testing
        // for 0 under one lock means that when both finish together, only the later one sees 0 and
        // tells the front.
        --frame->m_used;
        if (frame->m_used < 0) {
            TSLogImpl("%s:%d: \"m_used >=0\" failed (%ld)\n", __FILE_NAME__, __LINE__, static_cast<long>(frame->m_used));
            frame->m_used = 0;
        }
        allDone = frame->m_used == 0;
        break;
    }
    default:
        return;
    }
    // The front hears of it without the output's mutex held.
    if (allDone && m_frontCallBack) {
        OutputCallBackStruct_ record{frame, m_frontClient};
        m_frontCallBack(&record, eOutputAllStagesDone);
    }
}

// Runs with m_mutex held throughout, the hook and the writer call included, so a slow hook or disk
// holds up every other method that needs the mutex.
void MP2Dec_Output::WriteKSData(unsigned char* data, EFrameType frameType, int size, int64_t timeStamp, int clip,
                                const int32_t recordDate[3], const int32_t recordTime[4], int trickModeFlag,
                                int64_t firstInputPacket)
{
    std::lock_guard lock(m_mutex);
    TSLogImpl("aha clip record date and time: %4d %4d %4d %4d %4d %4d %4d TrickModeFlag: %d\n", recordDate[0],
              recordDate[1], recordDate[2], recordTime[0], recordTime[1], recordTime[2], recordTime[3], trickModeFlag);
    if (m_willWrite) {
        _WillWriteCallbackInfo info{frameType, timeStamp, clip, {}, {}, trickModeFlag, firstInputPacket};
        std::copy(recordDate, recordDate + 3, info.recordDate);
        std::copy(recordTime, recordTime + 4, info.recordTime);
        // A hook that returns 0 keeps the sample out of the movie.
        if (m_willWrite(this, data, size, &info, m_willWriteRefcon) == 0)
            return;
    }
    // Without an open movie the sample is dropped silently.
    if (!m_writer || !m_writer->isOpen())
        return;
    // A negative size is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned length. Write errors are not returned here; PeekKSMovieWriterError asks the writer
    // for them.
    if (frameType == eFrameAudio)
        m_writer->addAudioSample(data, static_cast<unsigned long>(std::max(size, 0)));
    else if (frameType == eFrameVideo)
        m_writer->addVideoSample(data, static_cast<unsigned long>(std::max(size, 0)));
}

int MP2Dec_Output::OpenKS(const char* path)
{
    std::lock_guard lock(m_mutex);
    // Having nothing to open counts as success, so callers get 0.
    if (!m_writer || !path) {
        TSLogImpl("Open KS: skipped, no filename (\"%s\"), or no KSMovieWriter (%p)\n", path ? path : "(null)",
                  static_cast<void*>(m_writer));
        return 0;
    }
    TSLogImpl("Open KS \n");
    KSMovieWriter::VideoParams video;
    video.codecType = kTweencodeType;
    video.codecManufacturer = kTweencodeManufacturer;
    video.width = m_encoder->getTargetWidth();
    video.height = m_encoder->getTargetHeight();
    video.trackWidth = video.width;
    video.trackHeight = video.height;
    const int aspect = m_encoder->getAspectRatioInformation();
    // Enlarges one side of the track and never shrinks the other. 1440 x 1080 at 16:9: 1440 * 9 =
    // 12960 is less than 1080 * 16 = 17280, so the width becomes 1920. 720 x 480 at 4:3: 2160 is
    // not less than 1920, so the height becomes 540. The products are 64-bit so that large
    // pictures cannot overflow.
    auto widen = [&](int across, int down) {
        // Pixels wider than square: the track gets the picture's shape.
        if (int64_t{video.width} * down < int64_t{video.height} * across)
            video.trackWidth = static_cast<int32_t>(int64_t{video.height} * across / down);
        else
            video.trackHeight = static_cast<int32_t>(int64_t{video.width} * down / across);
    };
    // Codes 2 and 3 stand for 4:3 and 16:9. Code 4 is only logged, and like any other value it
    // leaves the track at the picture's size.
    if (aspect == 2)
        widen(4, 3);
    else if (aspect == 3)
        widen(16, 9);
    else if (aspect == 4)
        TSLogImpl("%s:%d: \"m_pTweencodeEnc->getAspectRatioInformation() == 4\" failed (%ld)\n", __FILE_NAME__,
                  __LINE__, 4L);
    video.timeScale = outputTimeScale(m_encoder->getFrameDuration());
    // Together with the scale this sets the frame rate: 2997 / 100 = 29.97.
    video.frameDuration = 100;
    video.preferredChunkSize = 8388608;
    video.chunkAlignment = 512;
    TSLogImpl("target width: %d    target height: %d    frame rate: %f\n", video.width, video.height,
              video.timeScale / 100.0);
    KSMovieWriter::AudioParams audio;
    audio.format = FourCC("twos");
    audio.sampleRate = 48000;
    audio.sampleSize = 16;
    audio.numChannels = 2;
    return m_writer->open(path, &video, &audio);
}

int MP2Dec_Output::CloseKS()
{
    std::lock_guard lock(m_mutex);
    if (!m_writer)
        return 0;
    TSLogImpl("Close KS \n");
    // The description is fetched again right before closing, so the movie ends with the encoder's
    // latest one.
    m_writer->setImageDesc(getIDHFromCompressor());
    return m_writer->close();
}

ImageDescription** MP2Dec_Output::getIDHFromCompressor() { return m_encoder->getIDHFromCompressor(); }

KSMovieWriter* MP2Dec_Output::GetKSMovieWriter()
{
    std::lock_guard lock(m_mutex);
    return m_writer;
}

// The previous writer is not deleted, so a caller replacing it has to have taken hold of it first.
// The new one belongs to this object, whose destructor deletes it.
void MP2Dec_Output::SetKSMovieWriter(KSMovieWriter* writer)
{
    std::lock_guard lock(m_mutex);
    m_writer = writer;
}

// Passes ownership of an open writer to the caller and leaves null behind, after which samples are
// dropped until another writer is set. A writer that is not open stays here, and null is returned.
KSMovieWriter* MP2Dec_Output::TakeOpenKSMovieWriter()
{
    std::lock_guard lock(m_mutex);
    if (!m_writer || !m_writer->isOpen())
        return nullptr;
    return std::exchange(m_writer, nullptr);
}

// Never waits: while another thread is writing, the mutex is taken and the answer is 0. So 0 means
// "nothing known now", and the caller has to ask again later.
int MP2Dec_Output::PeekKSMovieWriterError()
{
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_writer)
        return 0;
    return m_writer->firstWriteError();
}

// Both values change under the mutex WriteKSData holds, so a hook is never called with another
// hook's refcon.
void MP2Dec_Output::setWillWriteKSDataCallback(MP2Dec_WillWriteCallBack callBack, void* refcon)
{
    std::lock_guard lock(m_mutex);
    m_willWrite = callBack;
    m_willWriteRefcon = refcon;
}

// The front client given to the constructor has to be an MP2Dec_AudioVideoDecoder, as the cast is
// unchecked. Without a client the backlog is 0.
unsigned long long MP2Dec_Output::getNumTspBytesInTspManager()
{
    auto* front = static_cast<MP2Dec_AudioVideoDecoder*>(m_frontClient);
    return front ? front->getNumTspBytesInTspManager() : 0;
}

// Returns -1 when there is no front to ask.
int MP2Dec_Output::getAudioTrackStart(int clip)
{
    auto* front = static_cast<MP2Dec_AudioVideoDecoder*>(m_frontClient);
    return front ? front->getAudioTrackStart(clip) : -1;
}
