/*
 * Codes a sound-only stream as MPEG Layer II. The run asks the client for 16-bit samples in chunks
 * of up to 20 frames, feeds them to the MP2 encoder one frame at a time and hands each non-empty
 * result back through writeOutput. When the input ends, early or at the total, a second loop
 * drains what the encoder still holds. An encoder error ends the run with its own status code, and
 * the encoder state is released on each way out after a successful init.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/run/EncoderImpl.h"
#include "hdvexport/mp2enc/MP2Encoder.h"

namespace M2V {

namespace {

constexpr uint32_t kFrameSamples = 1152;
constexpr uint32_t kChunkFrames = 20;

}  // namespace

int MPEG2EncoderImpl::encodeAudio(int64_t total) {
    MPEG2EncoderClient& out = *client;
    const uint32_t channels = settings.audioChannels;
    mp2enc::MP2EncoderState state;
    const int32_t status = mp2enc::MP2EncoderInit(static_cast<int32_t>(settings.audioSampleRate),
                                                  static_cast<int32_t>(channels),
                                                  static_cast<int32_t>(settings.audioBitRate / 1000), 0, 1024, &state);
    if (status != 0) {
        out.log(0, "MP2EncoderInit returned %d\n", status);
        return status;
    }
    const uint32_t sampleBytes = channels * 2, frameBytes = sampleBytes * kFrameSamples;
    std::vector<int16_t> input(static_cast<size_t>(kChunkFrames) * kFrameSamples * channels);
    std::vector<uint8_t> output(mp2enc::kMP2MaxFrameBytes);
    int result = 0;

    auto emit = [&](uint32_t bytes) {
        if (bytes == 0) return;
        OutputBlock block;
        block.byteCount = bytes;
        block.data = output.data();
        out.writeOutput(&block);
    };

    int64_t position = 0;
    bool reading = true;
    while (reading && position < total) {
        out.reportProgress(static_cast<uint32_t>(position), static_cast<uint32_t>(total));
        const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(kChunkFrames * kFrameSamples, total - position));
        AudioRequest request;
        request.firstSample = static_cast<uint32_t>(position);
        request.sampleCount = count;
        request.buffer = input.data();
        request.bufferBytes = count * sampleBytes;
        request.bytesDelivered = 0;
        out.getAudioSamples(&request);
        // The client's count is cut to the size of the request, so a count that is too large
        // cannot move the reads past the samples asked for.
        const uint32_t delivered = std::min(request.bytesDelivered, request.bufferBytes);
        const uint32_t got = delivered / sampleBytes;
        uint32_t frames = got / kFrameSamples;
        // An empty delivery ends the input but is not an error: the frames already coded are still
        // drained below and the result stays 0.
        if (got == 0) {
            out.log(1, "MPEG encoder received no audio at sample %lld of %lld\n", static_cast<long long>(position),
                    static_cast<long long>(total));
            break;
        }
        // With 23040 samples asked for and 3000 delivered, two frames (2304 samples) are coded and
        // the next request starts at the 696 left over.
        if (got == count) {
            position += got;
        } else if (frames > 0) {
            // The rest of a partial frame is asked for again.
            position += int64_t{frames} * kFrameSamples;
        } else {
            // Less than one frame, and no more to come in this request:
            // asking again would ask for the same samples for ever, so the
            // sound ends with this frame filled up with silence.
            std::memset(reinterpret_cast<uint8_t*>(input.data()) + delivered, 0, frameBytes - delivered);
            frames = 1;
            reading = false;
        }
        // A full last chunk may end inside a frame. With 3000 samples left, two frames are whole
        // and the third gets 696 samples and 456 of silence. The buffer has room, since a chunk
        // with a partial frame holds at most 19 whole ones.
        if (reading && position >= total && delivered > frames * frameBytes) {
            const uint32_t used = delivered - frames * frameBytes;
            std::memset(reinterpret_cast<uint8_t*>(input.data()) + frames * frameBytes + used, 0, frameBytes - used);
            ++frames;
        }
        for (uint32_t k = 0; k < frames; ++k) {
            uint32_t bytes = 0;
            const int32_t r = mp2enc::MP2EncoderEncode16bAudioFrame(
                input.data() + size_t{k} * kFrameSamples * channels, output.data(), &bytes, &state);
            if (r != 0) {
                out.log(0, "MP2EncoderEncode16bAudioFrame returned %d\n", r);
                mp2enc::MP2EncoderRelease(&state);
                return r;
            }
            emit(bytes);
        }
    }
    // Zero bytes with status 0 is the encoder's sign that it is empty, and the only normal way out
    // of this loop.
    for (;;) {
        uint32_t bytes = 0;
        const int32_t r = mp2enc::MP2EncoderFinalMP2Frames(output.data(), &bytes, &state);
        if (r != 0) {
            out.log(0, "MP2EncoderFinalMP2Frames returned %d\n", r);
            result = r;
            break;
        }
        if (bytes == 0) break;
        emit(bytes);
    }
    mp2enc::MP2EncoderRelease(&state);
    return result;
}

}  // namespace M2V
