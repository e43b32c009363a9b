/*
 * Turns queued audio access units into PCM held in a small set of reusable buffers. The thread
 * pulls frames from the front, and the front picks a buffer and calls back into DecodeAudio, which
 * copies the bytes or decodes, converts and byte-swaps them. Buffers must be sized before
 * decoding, since an index beyond the current count yields 0 bytes. The layout of the last
 * converted frame is remembered, so that a unit that gives no samples can be replaced by matching
 * silence.
 */
#include "strandel/decoder/MP2Dec_AudioDecoder.h"

#include "strandel/common/TSLog.h"
#include "strandel/decoder/MP2Dec_AudioVideoDecoder.h"
#include "strandel/mpa/MPEGAudioDecoder.h"
#include "strandel/ts/AccessUnit.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The movie records big-endian samples ('twos').
void audioToBigEndian(int16_t* samples, int count)
{
    for (int i = 0; i < count; ++i) {
        // Shifting the unsigned value gives the same byte order on every host: 0x1234 is stored as
        // 12 34, and negative samples keep their bit pattern.
        const auto v = static_cast<uint16_t>(samples[i]);
        const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        std::memcpy(samples + i, bytes, 2);
    }
}

} // namespace

MP2Dec_AudioFrame::MP2Dec_AudioFrame(AccessUnit* unit, int index) : MP2Dec_QueueObject(index), accessUnit(unit)
{
    // These point into the unit that this frame owns, so they are valid just as long as the frame
    // is.
    if (unit) {
        data = unit->data;
        numDataBytes = unit->numDataBytes;
    }
}

MP2Dec_AudioFrame::~MP2Dec_AudioFrame() = default;

int64_t MP2Dec_AudioFrame::GetPTS() const { return accessUnit ? accessUnit->pts : 0; }

MP2Dec_AudioDecoder::MP2Dec_AudioDecoder() = default;

MP2Dec_AudioDecoder::~MP2Dec_AudioDecoder()
{
    if (m_decoder)
        MP2DecoderCleanup(m_decoder);
}

void MP2Dec_AudioDecoder::SetPCMBufferSize(int count, int samples)
{
    m_numBuffers = std::clamp(count, 0, kMaxBuffers);
    m_bufferSamples = std::max(samples, 0);
    // Slots past the count become null and the others start zeroed. A second call replaces the
    // buffers, so pointers taken earlier through GetPCMBufferInfo must be fetched again.
    for (int i = 0; i < kMaxBuffers; ++i)
        m_buffers[i].reset(i < m_numBuffers ? new short[static_cast<size_t>(m_bufferSamples)]() : nullptr);
}

void MP2Dec_AudioDecoder::GetPCMBufferInfo(int count, short** out) const
{
    for (int i = 0; i < std::min(count, kMaxBuffers); ++i)
        out[i] = m_buffers[i].get();
}

int MP2Dec_AudioDecoder::InitMP2Decoder()
{
    if (!m_decoderRecord) {
        m_decoderRecord.reset(new (std::nothrow) MP2Decoder());
        if (!m_decoderRecord)
            return kMPEGAudioNoMemory;
    }
    // This pointer doubles as the ready mark: it goes back to null when initialisation fails,
    // which keeps the destructor from cleaning up and sends DecodeMP2Frame straight to silence.
    m_decoder = m_decoderRecord.get();
    const int result = MP2DecoderInit(m_decoder);
    if (result != 0)
        m_decoder = nullptr;
    return result;
}

int MP2Dec_AudioDecoder::DecodeAudio(MP2Dec_AudioFrame* frame, int index)
{
    if (!frame || index < 0 || index >= m_numBuffers)
        return 0;
    if (m_mode == eAudioDecoderCopy) {
        const int bytes = std::min(frame->numDataBytes, m_bufferSamples * 2);
        if (bytes > 0)
            std::memcpy(m_buffers[index].get(), frame->data, static_cast<size_t>(bytes));
        return std::max(bytes, 0);
    }
    if (m_mode == eAudioDecoderMPEG)
        return DecodeMP2Frame(frame, index);
    return 0;
}

int MP2Dec_AudioDecoder::silence(int16_t* out, int capacity)
{
    // The zeros pass through the converter instead of being written to the output directly, so the
    // silence lasts as long as a real frame of that layout and rate.
    std::vector<int16_t> zeros(static_cast<size_t>(m_lastFrames * m_lastChannels), 0);
    return m_converter.convert(zeros.data(), m_lastFrames, m_lastChannels, m_lastRate, out, capacity);
}

int MP2Dec_AudioDecoder::DecodeMP2Frame(MP2Dec_AudioFrame* frame, int index)
{
    auto* out = reinterpret_cast<int16_t*>(m_buffers[index].get());
    const int capacity = m_bufferSamples / 2; // stereo pairs
    int written = 0;
    const uint8_t* bytes = frame->data;
    const int size = bytes ? frame->numDataBytes : 0;
    int16_t pcm[2304];
    int at = 0;
    // Every frame of the unit in turn; bytes after the last whole frame are left.
    while (m_decoder && size - at >= 4) {
        int result = MP2DecoderDecodeFrame(bytes + at, size - at, pcm, m_decoder);
        int frames = 0, channels = 0, rate = 0;
        const MPEGAudioDecodedHeader& header = m_decoder->frameInfo.decoded;
        if (result > 0) {
            frames = static_cast<int>(m_decoder->samplesPerChannel);
            channels = header.channels;
            rate = static_cast<int>(header.sampleRate);
            at += result;
        } else if (result == kMP2DecoderLayerFailed || result == kMP2DecoderTooManySamples) {
            // The header was read: the frame's place and length are known.
            TSLogImpl("MP2DecoderDecodeFrame returned %d\n", result);
            // The limit of 1152 keeps two channels within the 2304 samples of pcm.
            frames = static_cast<int>(std::min<uint32_t>(header.samplesPerFrame, 1152));
            channels = header.channels;
            rate = static_cast<int>(header.sampleRate);
            std::fill(std::begin(pcm), std::end(pcm), 0);
            // Steps over the 4 header bytes and the frame's data, so the next frame of the unit
            // can still be decoded.
            at += 4 + static_cast<int>(header.frameDataLength);
        } else {
            if (at == 0) {
                TSLogImpl("MP2DecoderDecodeFrame returned %d\n", result);
                break; // nothing of the unit decodes: one frame of silence below
            }
            TSLogImpl("audio access unit: %d bytes after the last whole frame left\n", size - at);
            break;
        }
        // written counts stereo pairs, hence two samples of offset for each pair already there.
        const int made = m_converter.convert(pcm, frames, channels, rate, out + 2 * written, capacity - written);
        if (made < 0) {
            TSLogImpl("audio access unit: PCM buffer full or layout unknown, %d bytes left\n", size - at);
            break;
        }
        written += made;
        m_lastFrames = frames;
        m_lastChannels = channels;
        m_lastRate = rate;
    }
    if (written == 0) {
        const int made = silence(out, capacity);
        written = std::max(made, 0);
    }
    audioToBigEndian(out, written * 2);
    // A stereo pair takes 4 bytes, so 1152 pairs are reported as 4608.
    return written * 4;
}

MP2Dec_AudioDecoderThread::~MP2Dec_AudioDecoderThread() { m_thread.join(); }

bool MP2Dec_AudioDecoderThread::Start()
{
    TSLogImpl("MP2Dec_AudioDecoderThread::Start Started Audio Decoder thread \n");
    m_stop = false;
    return m_thread.start("MP2Dec_AudioDecoderThread", {32768, 50}, [this] { MP2Dec_AudioDecoderThreadFunction(); });
}

void MP2Dec_AudioDecoderThread::MP2Dec_AudioDecoderThreadFunction()
{
    // A null frame from the front ends the thread. The front's DecodeAudio takes over the frame
    // and deletes it.
    while (MP2Dec_AudioFrame* frame = m_front->GetNextAudioFrame())
        m_front->DecodeAudio(frame);
}
