/*
 * Joins the stream parser, the two decoding threads and the output into one run over one stream.
 * Start binds the renderer's entry points, sets the input going and blocks until SequenceEnd
 * reports that everything is shut down. The first picture triggers SequenceStart; after that a
 * picture gets a buffer, is decoded and is passed on in display order, while audio units take a
 * similar path on their own thread. Picture and PCM buffers carry use counts, guarded by one mutex
 * for each kind, and the output's call-back lowers them so that a waiting decoder can go on.
 */
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"
#include "strandel/common/TSLog.h"
#include "strandel/decoder/MP2Dec_AudioDecoder.h"
#include "strandel/decoder/MP2Dec_QueueObject.h"
#include "strandel/output/MP2Dec_Output.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/ts/TransportStreamPacketManager.h"
#include "strandel/video/MP2Dec_Parser.h"

#include <cctype>

namespace {

// Where the renderer library would be looked for; the stand-in has none.
constexpr const char* kQuickvaneLibraryFolder = "/Halcyon/Library/Extensions";
// Enough for 50000 stereo pairs, a little over one second at 48 kHz.
constexpr int kPCMBufferSamples = 100000;

// Keeps an argument that was not given distinct from an empty one after both have been stored as
// strings.
const char* frontCopyOrNull(const std::string& text, bool had) { return had ? text.c_str() : nullptr; }

// The leading digits of a version string ("2.2" gives 2); 0 without any.
int frontMajorVersion(const std::string& version)
{
    int value = 0;
    for (char c : version) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + (c - '0');
        // Stopping here keeps a long run of digits from overflowing: the value cannot grow beyond
        // 1000009.
        if (value > 100000)
            break;
    }
    return value;
}

} // namespace

void HandleCallBackFromOutput(OutputCallBackStruct_* record, EOutputCallBackReason reason)
{
    if (record && record->client)
        static_cast<MP2Dec_AudioVideoDecoder*>(record->client)->ProcessCallBackFromOutput(record, reason);
}

MP2Dec_AudioVideoDecoder::MP2Dec_AudioVideoDecoder(EInputType input, EOutputType videoOutput,
                                                   EOutputType audioOutput, int pacing, const char* inputPath,
                                                   const char* moviePath, const char* spare,
                                                   MP2Dec_ProgressCallBack progress, void* progressRefcon,
                                                   const char* cacheFolder, const char* cachePrefix,
                                                   const char* cacheExtension)
    : m_progress(progress), m_progressRefcon(progressRefcon), m_videoOutputType(videoOutput),
      m_audioOutputType(audioOutput)
{
    const bool hasFolder = cacheFolder != nullptr, hasPrefix = cachePrefix != nullptr,
               hasExtension = cacheExtension != nullptr;
    if (hasFolder)
        m_cacheFolder = cacheFolder;
    if (hasPrefix)
        m_cachePrefix = cachePrefix;
    if (hasExtension)
        m_cacheExtension = cacheExtension;
    // An output frame is tied to the buffer with the same index for the decoder's whole life, so
    // the index alone tells which buffer a returning frame frees.
    for (int i = 0; i < kNumBuffers; ++i) {
        m_videoOutputFrames[i] = std::make_unique<MP2Dec_OutputFrame>(i, eFrameVideo);
        m_audioOutputFrames[i] = std::make_unique<MP2Dec_OutputFrame>(i, eFrameAudio);
    }
    m_audioDecoder = std::make_unique<MP2Dec_AudioDecoder>();
    m_audioThread = std::make_unique<MP2Dec_AudioDecoderThread>(this, 0);
    // The cache names are taken from the member copies, which outlive the parser even if the
    // caller's strings do not.
    m_parser = std::make_unique<Mpeg2TsParser>(input == eInputIsoch, inputPath, nullptr,
                                               frontCopyOrNull(m_cacheFolder, hasFolder),
                                               frontCopyOrNull(m_cachePrefix, hasPrefix),
                                               frontCopyOrNull(m_cacheExtension, hasExtension));
    m_output = std::make_unique<MP2Dec_Output>(audioOutput, videoOutput, pacing, spare, moviePath,
                                               HandleCallBackFromOutput, this);
    m_videoThread = std::make_unique<MP2Dec_VideoDecoderThread>(this);
    m_headerParser = std::make_unique<MP2Dec_Parser>();
}

MP2Dec_AudioVideoDecoder::~MP2Dec_AudioVideoDecoder()
{
    // Both threads work with the parser, the audio decoder and the output, so they must have ended
    // before those objects are destroyed below.
    m_videoThread->join();
    m_audioThread->Join();
    // The parser goes first: its thread may still hand out access units.
    m_parser.reset();
    m_audioDecoder.reset();
    m_output.reset();
    for (auto& frame : m_videoOutputFrames)
        frame.reset();
    for (auto& frame : m_audioOutputFrames)
        frame.reset();
    m_headerParser.reset();
}

MP2Dec_Output* MP2Dec_AudioVideoDecoder::GetMP2Output() { return m_output.get(); }

void MP2Dec_AudioVideoDecoder::ResetDCLOverrunCount() { Mpeg2TsParser::setNumDclOverrun(0); }

int MP2Dec_AudioVideoDecoder::GetDCLOverrunCount() { return Mpeg2TsParser::getNumDclOverrun(); }

void MP2Dec_AudioVideoDecoder::IncrementDCLOverrunCount() { ++TransportStreamPacketManager::numDclOverrun; }

void MP2Dec_AudioVideoDecoder::setRecordTimeBasedShotDetection(bool on)
{
    m_parser->recordTimeBasedShotDetection = on ? 1 : 0;
}

unsigned long long MP2Dec_AudioVideoDecoder::getNumTspBytesInTspManager()
{
    const int64_t bytes = m_parser->getNumTspBytesInTspManager();
    return bytes > 0 ? static_cast<unsigned long long>(bytes) : 0;
}

int64_t MP2Dec_AudioVideoDecoder::GetInputPacketsReceived()
{
    return m_parser ? m_parser->getNumTspReceived() : -1;
}

void MP2Dec_AudioVideoDecoder::SetTargetImageSize(int width, int height)
{
    m_targetWidth = width;
    m_targetHeight = height;
}

MP2Dec_AudioVideoDecoder::InputDamage MP2Dec_AudioVideoDecoder::getInputDamage()
{
    InputDamage damage;
    damage.bytesSkipped = m_parser->getNumBytesSkipped();
    damage.damagedPackets = m_parser->numDamagedPesPackets.load();
    damage.picturesSkipped = m_picturesSkipped.load();
    damage.cacheFailed = m_parser->getInputStatus() != 0;
    // Packets of the program arrived, yet no picture ever started the sequence. Start does not
    // count this as damage, nor the skipped pictures; a caller has to look at the record for them.
    damage.noVideo = m_parser->numProgramPacketsProcessed.load() > 0 && !m_sequenceStarted;
    return damage;
}

int MP2Dec_AudioVideoDecoder::bindQuickvane()
{
    // A bundle found by its identifier is preferred, and the framework path is the fallback.
    LMBundle* bundle = LMBundle::bundleWithIdentifier(kQuickvaneBundleIdentifier);
    if (!bundle)
        bundle = LMBundle::bundleWithPath(QuickvaneFrameworkPath());
    if (!bundle)
        return kMP2DecQuickvaneMissing;
    std::string version;
    if (LMRef<LMObject> value = bundle->objectForInfoDictionaryKey("LCBundleShortVersionString")) {
        if (auto* text = dynamic_cast<LMString*>(value.get()))
            version = text->UTF8String();
    }
    if (version.size() > 255)
        version.resize(255);
    // The version is checked before any code is loaded. "2.2" gives 2 and passes, "1.9" gives 1
    // and is refused, and a missing or unreadable version counts as 0 and is refused too.
    if (frontMajorVersion(version) < 2)
        return kMP2DecQuickvaneTooOld;
    try {
        bundle->load();
    } catch (const LMException& e) {
        TSLogImpl("Quickvane code could not be loaded: %s\n", e.what());
        return kMP2DecQuickvaneNotLoadable;
    }
    m_qv.initLibrary = reinterpret_cast<QVFWKSInitLibraryProc>(bundle->functionPointerForName("QVFWKSInitLibrary"));
    m_qv.decodePicture =
        reinterpret_cast<QVFWKSDecodePictureProc>(bundle->functionPointerForName("QVFWKSDecodePicture"));
    m_qv.initDecoder = reinterpret_cast<QVFWKSInitDecoderProc>(bundle->functionPointerForName("QVFWKSInitDecoder"));
    m_qv.getTargetImageInfo =
        reinterpret_cast<QVFWKSGetTargetImageInfoProc>(bundle->functionPointerForName("QVFWKSGetTargetImageInfo"));
    m_qv.closeDecoder = reinterpret_cast<QVFWKSCloseDecoderProc>(bundle->functionPointerForName("QVFWKSCloseDecoder"));
    m_qv.terminateLibrary =
        reinterpret_cast<QVFWKSTerminateLibraryProc>(bundle->functionPointerForName("QVFWKSTerminateLibrary"));
    // The table is complete or empty: one absent entry clears the others as well, because the
    // calls made later do not test them one by one.
    if (!m_qv.initLibrary || !m_qv.decodePicture || !m_qv.initDecoder || !m_qv.getTargetImageInfo ||
        !m_qv.closeDecoder || !m_qv.terminateLibrary) {
        m_qv = {};
        return kMP2DecQuickvaneEntryMissing;
    }
    return 0;
}

int MP2Dec_AudioVideoDecoder::Start()
{
    // m_sequenceEnded is -1 before a run, 0 during it and 1 after it. A failed binding below
    // leaves it at -1, so Start can be called again after such a failure.
    if (m_sequenceEnded != -1)
        return kMP2DecStarted; // a decoder runs one stream
    if (int result = bindQuickvane())
        return result;
    {
        std::lock_guard lock(m_videoMutex);
        m_sequenceEnded = 0;
    }
    m_parser->start();
    if (!m_videoThread->start()) {
        // No thread to decode with: the input is let go and the output stays shut.
        m_parser->stopInput();
        // SequenceEnd will not run without the video thread, so its flags are set here; otherwise
        // the wait below would not end.
        std::lock_guard lock(m_videoMutex);
        m_sequenceEnded = 1;
        m_endComplete = true;
    }
    {
        std::unique_lock lock(m_videoMutex);
        // Waits for m_endComplete and not for m_sequenceEnded, because the latter is set while the
        // output and the renderer are still being shut down.
        m_videoSeqendCond.wait(lock, [&] { return m_endComplete; });
    }
    ProgressUpdate(1.0);
    const InputDamage damage = getInputDamage();
    return damage.bytesSkipped > 0 || damage.damagedPackets > 0 || damage.cacheFailed ? kMP2DecInputDamaged
                                                                                      : kMP2DecStarted;
}

// Stops the input alone. Start goes on waiting until the sequence has been brought to its end.
int MP2Dec_AudioVideoDecoder::Stop() { return m_parser->stopInput(); }

int MP2Dec_AudioVideoDecoder::throwAwayCachedData() { return m_parser->cleanUp(); }

void MP2Dec_AudioVideoDecoder::ProgressUpdate(double progress)
{
    if (m_progress)
        m_progress(progress, m_progressRefcon);
}

// Called from DecodeVideo for the first picture, since the picture size is not known earlier. It
// makes the renderer's decoder and picture buffers first, then the audio side, then opens the
// output with the values of the sequence header.
void MP2Dec_AudioVideoDecoder::SequenceStart(int width, int height)
{
    TSLogImpl("MP2Dec_AudioVideoDecoder::SequenceStart \n");
    m_targetWidth = width;
    m_targetHeight = height;
    if (m_qv.initLibrary(kQuickvaneLibraryFolder) != 0)
        TSLogImpl("Error loading renderer \n");
    // The picture buffers are packed 4:2:2 in the layout that the encoder
    // and the display read ('2vuy').
    const QVDecoderInitRecord init{0, width, height, 0, 0, kNumBuffers, kNumBuffers, kQV2vuyPixelFormat, 0, 0};
    QVTargetImageInfo info{};
    if (m_qv.initDecoder(&m_qvDecoder, &init) != 0 || !m_qvDecoder ||
        m_qv.getTargetImageInfo(m_qvDecoder, &info, m_targetBytes) != 0) {
        TSLogImpl("Quickvane decoder for %d x %d could not be made: no picture is decoded\n", width, height);
        // The decoder may exist although its buffer information could not be had, so it is closed
        // here.
        if (m_qvDecoder)
            m_qv.closeDecoder(m_qvDecoder);
        m_qvDecoder = nullptr;
        m_decoderFailed = true;
        // Marked as started in spite of the failure, so that DecodeVideo does not try again for
        // the next picture but drops it. The audio thread and the output are not started in this
        // case.
        m_sequenceStarted = true;
        return;
    }
    m_targetRowBytes = info.rowBytes;

    // Buffers and decoder have to be in place before the audio thread starts, because it may ask
    // for a unit at once.
    m_audioDecoder->SetPCMBufferSize(kNumBuffers, kPCMBufferSamples);
    m_audioDecoder->GetPCMBufferInfo(kNumBuffers, m_pcmBuffers);
    // The run goes on without the decoder: MPEG audio units then come out as silence, which keeps
    // the audio track's length.
    if (m_audioDecoder->InitMP2Decoder() != 0)
        TSLogImpl("MP2Dec_AudioVideoDecoder: the audio decoder's memory is not to be had\n");
    m_audioThread->Start();

    const MP2Dec_Parser& p = *m_headerParser;
    // A duration that is already set wins over the one derived from the stream's frame rate code.
    if (m_frameDuration == 0)
        m_frameDuration = MP2DecFrameDurationForRateCode(p.frame_rate_code);
    m_output->SetTargetImageInfoAndOpenKS(m_targetBytes, p.horizontal_size, p.vertical_size, m_targetRowBytes,
                                          kNumBuffers, p.frame_rate_code, m_frameDuration,
                                          p.aspect_ratio_information, p.progressive_sequence == 1,
                                          p.top_field_first == 1, p.video_format, p.color_primaries,
                                          p.transfer_characteristics, p.matrix_coefficients,
                                          p.display_horizontal_size, p.display_vertical_size);
    m_output->Start();
    m_sequenceStarted = true;
}

void MP2Dec_AudioVideoDecoder::SequenceEnd()
{
    TSLogImpl("MP2Dec_AudioVideoDecoder::SequenceEnd\n");
    // The last reference picture is still held back by ScheduleFrameForOutput, waiting for a
    // successor that will not come, so it is handed on here.
    if (m_pendingReference) {
        MP2Dec_OutputFrame* pending = m_pendingReference;
        m_pendingReference = nullptr;
        m_output->ProcessOutputFrame(pending);
    }
    // The audio stream is finite now (the video has ended because the
    // parser has): all of it is decoded and handed on before the output
    // stops, so that no late frame meets a stopped stage.
    if (m_sequenceStarted)
        m_audioThread->Join();
    {
        std::lock_guard lock(m_videoMutex);
        m_sequenceEnded = 1;
    }
    m_audioBufferAvailableCond.notify_all();
    if (m_sequenceStarted && !m_decoderFailed)
        m_output->Stop();
    if (m_qvDecoder) {
        m_qv.closeDecoder(m_qvDecoder);
        m_qvDecoder = nullptr;
    }
    // Follows the closing of the decoder, which belongs to the library. It also runs when no
    // decoder could be made, since the library was initialised before that attempt.
    if (m_sequenceStarted && m_qv.terminateLibrary)
        m_qv.terminateLibrary();
    {
        std::lock_guard lock(m_videoMutex);
        // Set last, because it lets Start return to the application.
        m_endComplete = true;
    }
    m_videoSeqendCond.notify_all();
}

// The caller holds the mutex that guards the counts. An index out of range, such as a negative one
// for no buffer, and a count already at zero are ignored, so a count does not go below zero.
void MP2Dec_AudioVideoDecoder::releaseBufferUse(int32_t* counts, int index)
{
    if (index >= 0 && index < kNumBuffers && counts[index] > 0)
        --counts[index];
}

void MP2Dec_AudioVideoDecoder::SetupVideoFrame(MP2Dec_VideoFrame* frame)
{
    std::unique_lock lock(m_MPBufferAvailableMutex);
    m_currentPictureCodingType = frame->pictureCodingType;
    int found = -1;
    for (;;) {
        // The search begins after the buffer handed out last and reaches that one last, so the
        // buffers are used in rotation.
        for (int step = 1; step <= kNumBuffers && found < 0; ++step) {
            const int candidate = (m_lastAllocated + step + kNumBuffers) % kNumBuffers;
            if (m_videoBufferUse[candidate] == 0)
                found = candidate;
        }
        if (found >= 0)
            break;
        // Sleeps until VideoOutputDone lowers a count; the search is then repeated, as a wake-up
        // does not promise a free buffer.
        m_MPBufferAvailableCond.wait(lock);
    }
    m_videoBufferUse[found] = 0;
    m_lastAllocated = static_cast<int8_t>(found);
    // Coding type 3 is a B picture. It reads both references but does not become one, so the
    // references stay as they are.
    if (frame->pictureCodingType == 3) {
        frame->bufferIndices[0] = static_cast<int8_t>(found);
        frame->bufferIndices[1] = m_forwardReference;
        frame->bufferIndices[2] = m_backwardReference;
        // Three uses: one dropped by VideoDecodeDone, one when the output is done with the
        // picture, and one when the output is done with the picture after it.
        m_videoBufferUse[found] = 3;
    } else {
        // A new reference picture moves the pair along. With forward 0 and backward 1, a picture
        // placed in buffer 2 takes one use from buffers 0 and 1 and leaves the pair 1 and 2.
        releaseBufferUse(m_videoBufferUse, m_forwardReference);
        if (m_backwardReference != m_forwardReference)
            releaseBufferUse(m_videoBufferUse, m_backwardReference);
        m_forwardReference = m_backwardReference;
        m_backwardReference = static_cast<int8_t>(found);
        frame->bufferIndices[0] = static_cast<int8_t>(found);
        frame->bufferIndices[1] = m_forwardReference;
        frame->bufferIndices[2] = m_backwardReference;
        // The three uses of a B picture plus two as a reference: the next two reference pictures
        // each take one away, first while this buffer is the backward reference and then while it
        // is the forward one.
        m_videoBufferUse[found] = 5;
    }
    frame->index = found;
}

void MP2Dec_AudioVideoDecoder::ProcessVideoFrame(MP2Dec_VideoFrame* frame)
{
    QVBufferIndexRecord indices{frame->bufferIndices[0], 0, frame->bufferIndices[0], frame->bufferIndices[1],
                                frame->bufferIndices[2]};
    QVDecodeResult result{};
    const AccessUnit* unit = frame->accessUnit.get();
    const QVDecodeRequest request{unit ? unit->data : nullptr,
                                  unit ? static_cast<uintptr_t>(unit->numDataBytes) : 0,
                                  0,
                                  0,
                                  kQV2vuyPixelFormat,
                                  0,
                                  &indices,
                                  &result};
    m_qv.decodePicture(m_qvDecoder, &request);
}

void MP2Dec_AudioVideoDecoder::VideoDecodeDone(MP2Dec_VideoFrame* frame)
{
    std::lock_guard lock(m_MPBufferAvailableMutex);
    const int index = frame->index;
    delete frame;
    // Nobody needs waking here: the output's uses remain, so the count falls from 3 to 2 or from 5
    // to 4 and the buffer is not free yet.
    releaseBufferUse(m_videoBufferUse, index);
}

// Takes ownership of the frame and deletes it on both paths.
int MP2Dec_AudioVideoDecoder::DecodeVideo(MP2Dec_VideoFrame* frame)
{
    if (!m_sequenceStarted)
        SequenceStart(frame->width, frame->height);
    if (m_decoderFailed) {
        delete frame;
        return 0;
    }
    SetupVideoFrame(frame);
    ProcessVideoFrame(frame);
    MP2Dec_OutputFrame* output = m_videoOutputFrames[frame->index].get();
    // The tags are copied while the access unit still exists, because VideoDecodeDone deletes it
    // together with the frame.
    output->copyTags(frame->accessUnit.get());
    // No bytes are attached, since the picture lies in the target buffer with this frame's index.
    output->data = nullptr;
    output->dataSize = 0;
    VideoDecodeDone(frame);
    ScheduleFrameForOutput(output);
    return 0;
}

bool MP2Dec_AudioVideoDecoder::SetupAudioFrame(MP2Dec_AudioFrame* frame)
{
    std::unique_lock lock(m_audioBufferAvailableMutex);
    int found = -1;
    // The wait ends with a free buffer or with the end of the sequence. If a buffer is free at the
    // end it is still taken, so false means that the sequence ended with none free.
    m_audioBufferAvailableCond.wait(lock, [&] {
        for (int i = 0; i < kNumBuffers && found < 0; ++i)
            if (m_audioBufferUse[i] == 0)
                found = i;
        return found >= 0 || m_sequenceEnded == 1;
    });
    if (found < 0)
        return false;
    frame->pcmBufferIndex = found;
    // One use is dropped by AudioDecodeDone and the other by AudioOutputDone, so the PCM stays
    // untouched until the output has finished with it.
    m_audioBufferUse[found] = 2;
    return true;
}

void MP2Dec_AudioVideoDecoder::ProcessAudioFrame(MP2Dec_AudioFrame* frame)
{
    MP2Dec_OutputFrame* output = m_audioOutputFrames[frame->pcmBufferIndex].get();
    output->dataSize = m_audioDecoder->DecodeAudio(frame, frame->pcmBufferIndex);
    output->data = m_pcmBuffers[frame->pcmBufferIndex];
    output->copyTags(frame->accessUnit.get());
}

void MP2Dec_AudioVideoDecoder::AudioDecodeDone(MP2Dec_AudioFrame* frame)
{
    std::lock_guard lock(m_audioBufferAvailableMutex);
    const int index = frame->pcmBufferIndex;
    delete frame;
    releaseBufferUse(m_audioBufferUse, index);
}

int MP2Dec_AudioVideoDecoder::DecodeAudio(MP2Dec_AudioFrame* frame)
{
    bool ended = false;
    {
        std::lock_guard lock(m_videoMutex);
        ended = m_sequenceEnded == 1;
    }
    // After the sequence the stages are stopped: a late frame is let go at
    // once, so that nothing waits for a buffer that no stage will free.
    if (ended || !SetupAudioFrame(frame)) {
        delete frame;
        return 0;
    }
    ProcessAudioFrame(frame);
    // The index is saved because AudioDecodeDone deletes the frame.
    const int index = frame->pcmBufferIndex;
    AudioDecodeDone(frame);
    ScheduleFrameForOutput(m_audioOutputFrames[index].get());
    return 0;
}

void MP2Dec_AudioVideoDecoder::ScheduleFrameForOutput(MP2Dec_OutputFrame* frame)
{
    if (frame->frameType == eFrameAudio) {
        m_output->ProcessOutputFrame(frame);
        return;
    }
    // Relies on the coding type that SetupVideoFrame stored for this same picture, so the two
    // calls have to stay paired.
    if (m_currentPictureCodingType == 3) {
        m_output->ProcessOutputFrame(frame);
        return;
    }
    // Pictures arrive in decoding order and leave in display order by holding back one reference.
    // For I0 P3 B1 B2 P6, P3 releases I0, B1 and B2 pass straight through, and P6 releases P3,
    // giving I0 B1 B2 P3.
    MP2Dec_OutputFrame* pending = m_pendingReference;
    m_pendingReference = frame;
    if (pending)
        m_output->ProcessOutputFrame(pending);
}

void MP2Dec_AudioVideoDecoder::VideoOutputDone(MP2Dec_OutputFrame* frame)
{
    {
        std::lock_guard lock(m_MPBufferAvailableMutex);
        releaseBufferUse(m_videoBufferUse, frame->index);
        // The picture output last keeps one use until another picture is done, so its buffer is
        // not overwritten while it is still the latest one.
        if (m_lastOutput >= 0)
            releaseBufferUse(m_videoBufferUse, m_lastOutput);
        m_lastOutput = frame->index;
    }
    m_MPBufferAvailableCond.notify_all();
}

void MP2Dec_AudioVideoDecoder::AudioOutputDone(MP2Dec_OutputFrame* frame)
{
    {
        std::lock_guard lock(m_audioBufferAvailableMutex);
        releaseBufferUse(m_audioBufferUse, frame->index);
    }
    // Wakes an audio thread that waits in SetupAudioFrame for a PCM buffer.
    m_audioBufferAvailableCond.notify_all();
}

void MP2Dec_AudioVideoDecoder::ProcessCallBackFromOutput(OutputCallBackStruct_* record, EOutputCallBackReason reason)
{
    // Other reasons are ignored, because a single stage being done does not mean that the buffer
    // may be used again.
    if (reason != eOutputAllStagesDone || !record || !record->frame)
        return;
    if (record->frame->frameType == eFrameVideo)
        VideoOutputDone(record->frame);
    else
        AudioOutputDone(record->frame);
}

void MP2Dec_AudioVideoDecoder::ReleaseInputVideoFrame(MP2Dec_VideoFrame* frame) { delete frame; }

void MP2Dec_AudioVideoDecoder::ReleaseInputAudioFrame(MP2Dec_AudioFrame* frame) { delete frame; }
