/*
 * Wraps the encoder engine in a call-per-frame interface: 16-bit samples go in, and at most one
 * whole MP2 frame comes out of each call. The engine delivers chunks that ignore frame boundaries,
 * so its bytes collect in outBuffer, where readPosition and pendingBytes mark what is still to be
 * handed out. Init must succeed first, then come the encode calls, then the final call is repeated
 * until it reports zero bytes.
 */
#include "hdvexport/mp2enc/MP2Encoder.h"

#include "hdvexport/mp2enc/MP2EncoderEngine.h"
#include "hdvexport/mp2enc/MP2Status.h"

#include <cstring>

namespace mp2enc {

namespace {

// The permitted rates depend on the channel count: 80 passes only for one channel, 256 only for
// two. Both lists must keep ten entries to suit the loop.
bool BitRateAllowed(int32_t channels, int32_t kbps) {
    static constexpr int32_t kOneChannel[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192};
    static constexpr int32_t kTwoChannels[] = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    const int32_t* first = channels == 1 ? kOneChannel : kTwoChannels;
    for (int i = 0; i < 10; ++i) {
        if (first[i] == kbps) return true;
    }
    return false;
}

// Length of the frame starting at readPosition; the padding bit needs its
// third byte, so with fewer bytes the unpadded length stands.
uint32_t FrameLengthAt(const MP2EncoderState& state, uint32_t available) {
    uint32_t length = static_cast<uint32_t>(state.frameBytes);
    // Bit 0x02 of the third header byte is the padding bit, which adds one byte in Layer II, so a
    // 417-byte frame becomes 418.
    if (available >= 3 && (state.readPosition[2] & 0x02)) ++length;
    return length;
}

MP2EncoderEngine* EngineOf(const MP2EncoderState& state) {
    return state.encoder ? state.encoder->engine.get() : nullptr;
}

}  // namespace

MP2EncoderState::~MP2EncoderState() { MP2EncoderRelease(this); }

int32_t MP2EncoderInit(int32_t rate, int32_t channels, int32_t kbps, int32_t auxOption, uint32_t options,
                       MP2EncoderState* state) {
    if (rate != 48000 && rate != 44100 && rate != 32000) return -1;
    if (channels != 1 && channels != 2) return -2;
    if (!BitRateAllowed(channels, kbps)) return -3;
    if (!state) return -4;
    // Frees an encoder left from an earlier Init, so state->encoder must be null or valid on
    // entry.
    MP2EncoderRelease(state);

    int32_t engineRate = rate;
    int32_t engineChannels = channels;
    uint32_t samplesPerCall = 0;
    if (MP2EncoderOpen(&state->encoder, &engineRate, &engineChannels, kbps, auxOption, &samplesPerCall,
                       options | kOptionLayer2 | kOptionReferenceFilterbank) != kNoErr) {
        state->encoder = nullptr;
        return -4;
    }
    int32_t result = 0;
    // The engine may write back other settings than those asked for; these are refused, since
    // frameBytes and the caller's buffers rest on the requested ones.
    if (engineRate != rate) {
        result = -5;
    } else if (engineChannels != channels) {
        result = -6;
    } else if (samplesPerCall != static_cast<uint32_t>(channels) * 1152u) {
        result = -7;
    }
    if (result != 0) {
        MP2EncoderRelease(state);
        return result;
    }
    state->samplesPerCall = samplesPerCall;
    state->pendingBytes = 0;
    state->flushed = 0;
    state->readPosition = state->outBuffer;
    // A frame lasts 1152 samples, so its bytes are kbps * 1000 * 1152 / (rate * 8), rounded down.
    // 192 kbit/s at 48000 Hz gives 576; 128 at 44100 gives 417, with padding making up the
    // fraction.
    state->frameBytes = static_cast<int32_t>((int64_t{kbps} * 1152000) / (int64_t{rate} * 8));
    return 0;
}

int32_t MP2EncoderEncode16bAudioFrame(const int16_t* pcm, uint8_t* out, uint32_t* outBytes, MP2EncoderState* state) {
    if (outBytes) *outBytes = 0;
    if (!pcm || !out || !outBytes || !state) return -1;
    MP2EncoderEngine* engine = EngineOf(*state);
    if (!engine || !state->readPosition) return -1;

    const uint32_t offset = static_cast<uint32_t>(state->readPosition - state->outBuffer);
    const uint32_t held = offset + state->pendingBytes;
    // Refuses the call before any sample is consumed unless the largest possible feed still fits
    // behind the bytes held.
    if (held + kMaxFeedBytes > kMP2OutBufferBytes) return -2;

    constexpr float kScale = 1.0f / 32768.0f;
    // samplesPerCall counts all channels, 2304 for two. The scale maps -32768 to -1.0 and keeps
    // 32767 just below 1.0.
    for (uint32_t i = 0; i < state->samplesPerCall; ++i) state->pcm[i] = float(pcm[i]) * kScale;

    const EngineResult fed = EngineFeed(*engine, state->pcm, state->samplesPerCall,
                                        state->readPosition + state->pendingBytes, kMP2OutBufferBytes - held);
    if (fed.result != kNoErr || fed.consumed != state->samplesPerCall) return -1;

    const uint32_t total = state->pendingBytes + fed.produced;
    const uint32_t frameLength = FrameLengthAt(*state, total);
    uint32_t delivered = 0;
    // Success with zero bytes is normal while the engine has not yet delivered a whole frame.
    if (total >= 4 && total >= frameLength) {
        std::memcpy(out, state->readPosition, frameLength);
        delivered = frameLength;
    }
    *outBytes = delivered;
    const uint32_t left = total - delivered;
    // Moves the rest to the front to regain room for the next feed; source and target may overlap,
    // hence memmove.
    std::memmove(state->outBuffer, state->readPosition + delivered, left);
    state->readPosition = state->outBuffer;
    state->pendingBytes = left;
    return 0;
}

int32_t MP2EncoderFinalMP2Frames(uint8_t* out, uint32_t* outBytes, MP2EncoderState* state) {
    if (outBytes) *outBytes = 0;
    if (!out || !outBytes || !state || !state->encoder || !state->readPosition) return -1;

    // The engine is drained once only; later calls just cut frames from what was gathered.
    if (!state->flushed) {
        MP2EncoderEngine* engine = EngineOf(*state);
        if (!engine) return -1;
        const uint32_t offset = static_cast<uint32_t>(state->readPosition - state->outBuffer);
        const uint32_t held = offset + state->pendingBytes;
        if (held + kMaxDrainBytes > kMP2OutBufferBytes) return -2;
        uint8_t* destination = state->readPosition + state->pendingBytes;
        const size_t room = kMP2OutBufferBytes - held;
        const EngineResult taken = EngineTakeOutput(*engine, destination, room);
        // Drained bytes go directly behind the output already waiting in the engine, which keeps
        // the stream in order.
        const EngineResult drained = EngineDrain(*engine, destination + taken.produced, room - taken.produced);
        state->flushed = 1;
        if (drained.result != kNoErr) return -1;
        state->pendingBytes += taken.produced + drained.produced;
    }

    const uint32_t total = state->pendingBytes;
    const uint32_t frameLength = FrameLengthAt(*state, total);
    if (total > 3 && total >= frameLength) {
        std::memcpy(out, state->readPosition, frameLength);
        *outBytes = frameLength;
        // Only the pointer advances here, so later calls have to count the offset from outBuffer
        // as used space.
        state->readPosition += frameLength;
        state->pendingBytes = total - frameLength;
        return 0;
    }
    // Nothing left is the normal end; a remainder too short for a frame is an error.
    return total == 0 ? 0 : -1;
}

int32_t MP2EncoderRelease(MP2EncoderState* state) {
    if (!state) return 0;
    // Deleting null does nothing, and the pointer is cleared afterwards, so repeated calls and the
    // destructor can follow an explicit release.
    delete state->encoder;
    state->encoder = nullptr;
    return 0;
}

}  // namespace mp2enc
