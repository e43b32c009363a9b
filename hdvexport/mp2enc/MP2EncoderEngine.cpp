/*
 * Turns interleaved PCM into Layer II frames by keeping a per-channel store that runs ahead of the
 * samples being coded. Opening validates the stream options into the frame header, designs the
 * optional filters and then builds the bit writer and the core, which share raw pointers with the
 * handle. Each feed filters one block into the store, codes a frame if enough is held, and reports
 * the bytes the bit writer delivered. Draining feeds zero blocks, closes the bit writer and frees
 * it, so it must come last.
 */
#include "hdvexport/mp2enc/MP2EncoderEngine.h"

#include "hdvexport/mp2enc/MP2Status.h"
#include "hdvexport/mp2enc/PsychoTables.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mp2enc {

// Defined here because the handle owns the engine through a unique_ptr and the engine type is
// still incomplete where the handle is declared.
MP2EncoderHandle::MP2EncoderHandle() = default;
MP2EncoderHandle::~MP2EncoderHandle() = default;

// The array has no initializer of its own, so it is cleared here.
MP2EncoderEngine::MP2EncoderEngine() { std::memset(input, 0, sizeof input); }

int32_t MP2EncoderOpen(MP2EncoderHandle** slot, int32_t* rate, int32_t* channels, int32_t kbps,
                       int32_t auxOption, uint32_t* samplesPerCall, uint32_t options) {
    SquareRootTable();
    // Both objects stay under unique_ptr until set-up succeeds, so each early return frees them
    // and leaves *slot untouched.
    std::unique_ptr<MP2EncoderHandle> handle(new (std::nothrow) MP2EncoderHandle);
    if (!handle) return kMemFullErr;
    handle->engine.reset(new (std::nothrow) MP2EncoderEngine);
    if (!handle->engine) return kMemFullErr;
    const int32_t result =
        MP2EncoderEngineSetUp(*handle->engine, *handle, rate, channels, kbps, auxOption, samplesPerCall, options);
    if (result != kNoErr) return result;
    *slot = handle.release();
    return kNoErr;
}

// Fills the header while checking, so a refusal leaves it partly written. The order decides which
// code wins: a bad rate is reported before a bad auxOption, then the channel count, then the bit
// rate.
int32_t ValidateParameters(FrameHeader& header, int32_t* rate, int32_t* channels, int32_t kbps,
                           int32_t auxOption, uint32_t* options) {
    if (*options & kOptionRefused) return kParamErr;

    int version = -1;
    // The inner break leaves only the frequency loop; the version test in the outer condition ends
    // the search at the first match.
    for (int v = 0; v < 3 && version < 0; ++v) {
        for (int sf = 0; sf < 3; ++sf) {
            if (kSampleRates[v][sf] == *rate) {
                version = v;
                header.samplingFrequency = sf;
                break;
            }
        }
    }
    if (version < 0) return kBadSampleRate;
    header.version = version;

    header.errorProtection = (*options & kOptionCRC) ? 1 : 0;
    header.rightsFlag = (*options & kOptionRights) ? 1 : 0;
    header.originalFlag = (*options & kOptionOriginal) ? 1 : 0;

    if (auxOption != 0 && auxOption != 1) return kBadAuxOption;

    if (*channels == 1) {
        header.mode = 3;
    } else if (*channels == 2) {
        header.mode = (*options & kOptionJointStereo) ? 1 : 0;
    } else {
        return kBadChannels;
    }
    header.modeExtension = 0;
    header.layer = (*options & kOptionLayer2) ? 2 : 3;

    if (header.layer == 2) {
        // These limits depend on the channel count, which the table search below cannot see: 80
        // kbit/s passes here for one channel but is refused for two. Two channels have no upper
        // limit here, so a rate that is too high has to fail the table search.
        if (*channels == 1 && (kbps < 32 || kbps == 40 || kbps > 192)) return kBadBitRate;
        if (*channels == 2 && (kbps < 64 || kbps == 80)) return kBadBitRate;
    }
    // The search covers indices 0 to 14, so 15 can only mean that no entry matched.
    header.bitrateIndex = 15;
    for (int i = 0; i < 15; ++i) {
        if (kBitRates[header.version][header.layer - 1][i] == kbps) {
            header.bitrateIndex = i;
            break;
        }
    }
    header.padding = 0;
    header.extension = 0;
    header.emphasis = 0;
    if (header.bitrateIndex == 15) return kBadBitRate;
    *options &= ~kOptionRefused;
    return header.layer == 2 ? kNoErr : kParamErr;
}

// Chooses the table from the sampling rate and the bit rate per channel. For two channels at 44100
// Hz, 384 kbit/s gives 192 each and table 1, 128 gives 64 and table 0, and 64 gives 32 and table
// 2; at 32000 Hz that last case falls through to table 3.
int32_t PickAllocationTable(FrameParams& frame) {
    const FrameHeader& header = *frame.header;
    const int32_t perChannel = kBitRates[header.version][header.layer - 1][header.bitrateIndex] / frame.channels;
    const int32_t rate = kSampleRates[header.version][header.samplingFrequency];
    int32_t table;
    if (header.version != 1) {
        table = 4;
    } else if ((rate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80)) {
        table = 0;
    } else if (rate != 48000 && perChannel >= 96) {
        table = 1;
    } else if (rate != 32000 && perChannel <= 48) {
        table = 2;
    } else {
        table = 3;
    }
    if (table == frame.tableNumber && frame.alloc) return frame.sbLimit;
    frame.alloc.reset();
    // Cleared before allocating, so after a failure the shortcut above cannot match a table that
    // was never loaded.
    frame.tableNumber = -1;
    frame.alloc.reset(new (std::nothrow) AllocTable);
    if (!frame.alloc) return kMemFullErr;
    std::memset(frame.alloc.get(), 0, sizeof(AllocTable));
    frame.tableNumber = table;
    return LoadAllocationTable(table, *frame.alloc);
}

int32_t MP2EncoderEngineSetUp(MP2EncoderEngine& engine, MP2EncoderHandle& handle, int32_t* rate,
                              int32_t* channels, int32_t kbps, int32_t auxOption, uint32_t* samplesPerCall,
                              uint32_t options) {
    engine.handle = &handle;
    handle.auxOption = auxOption;
    handle.lowpassOn = (options & kOptionLowpass) != 0;
    handle.referenceFilterbank = (options & kOptionReferenceFilterbank) != 0;
    // Points into the engine itself, so the engine must stay at one address while the frame
    // parameters are in use.
    engine.frame.header = &engine.header;
    engine.frame.tableNumber = -1;
    engine.frame.alloc.reset();

    if (int32_t result = ValidateParameters(engine.header, rate, channels, kbps, auxOption, &options);
        result != kNoErr) {
        return result;
    }
    const FrameHeader& header = engine.header;

    engine.dcFilterOn = (options & kOptionDCFilter) != 0;
    if (engine.dcFilterOn) {
        if (!DesignHighPass(1, *rate, static_cast<int32_t>(engine.dcCutoff), &engine.dcGain,
                            &engine.dcFilter.feedback)) {
            return kParamErr;
        }
        // The design step returns the filter's gain; its reciprocal is kept so the gain can be
        // undone by a multiplication. The two state entries, one per channel, start from silence.
        engine.dcFilter.scale = static_cast<float>(1.0 / double(engine.dcGain));
        engine.dcFilter.state[0] = engine.dcFilter.state[1] = 0.0f;
    }

    engine.lowpassFilterOn = (options & kOptionLowpass) != 0;
    if (engine.lowpassFilterOn) {
        const int band =
            kLowpassBand[*channels == 1 ? 1 : 0][header.version][header.samplingFrequency][header.bitrateIndex];
        const int16_t* edges = kLongBlockBandEdges[header.version * 3 + header.samplingFrequency];
        // The cutoff is the band's share of the top edge, at most 0.9 of half the sampling rate:
        // at 48000 Hz it cannot exceed 21600 Hz. From band 22 on, the filter is switched off
        // instead.
        const float ratio = std::min(float(edges[band]) / float(edges[22]), 0.9f);
        engine.lpCutoff = ratio * float(*rate) * 0.5f;
        if (band < 22) {
            if (!DesignLowPass(1, *rate, static_cast<int32_t>(engine.lpCutoff), &engine.lpGain,
                               &engine.lpFilter.feedback)) {
                return kParamErr;
            }
            engine.lpFilter.scale = static_cast<float>(1.0 / double(engine.lpGain));
            engine.lpFilter.state[0] = engine.lpFilter.state[1] = 0.0f;
        } else {
            engine.lowpassFilterOn = false;
        }
    }

    FrameParams& frame = engine.frame;
    frame.actualMode = header.mode;
    frame.channels = header.mode == 3 ? 1 : 2;
    if (header.layer == 2) {
        const int32_t sbLimit = PickAllocationTable(frame);
        // A negative value is an error code passed through, not a subband count.
        if (sbLimit < 0) return sbLimit;
        frame.sbLimit = sbLimit;
    } else {
        frame.sbLimit = 32;
    }
    // Outside joint stereo the bound equals the subband limit, so no coded subband lies at or
    // above it.
    frame.jsBound = header.mode == 1 ? kJointStereoBound[header.modeExtension] : frame.sbLimit;
    engine.channels = frame.channels;

    engine.bitstream.reset(new (std::nothrow) MP2Bitstream);
    if (!engine.bitstream || !MP2BitstreamOpen(*engine.bitstream)) return kMemFullErr;
    // The handle and the core borrow this pointer while the engine owns the writer; EngineDrain
    // clears both copies when it frees it.
    handle.bitWriter = engine.bitstream.get();

    if (header.layer != 2) return kParamErr;
    engine.frameSamples = kFrameSamples;
    engine.runThreshold = kRunThreshold;
    engine.core.reset(new (std::nothrow) Layer2Core);
    if (!engine.core) return kMemFullErr;
    engine.core->handle = &handle;
    engine.core->bitstream = handle.bitWriter;
    engine.core->referenceFilterbank = handle.referenceFilterbank;
    if (int32_t result = Layer2CoreSetUp(*engine.core, frame); result != kNoErr) {
        engine.core.reset();
        return result;
    }

    engine.fill = 0;
    engine.bitstream->delivered = 0;
    *samplesPerCall = static_cast<uint32_t>(kFrameSamples * engine.channels);
    return kNoErr;
}

namespace {

// Stores one block of 1152 samples per channel and codes a frame once the
// look-ahead is full.
void StoreAndCode(MP2EncoderEngine& engine, const float* samples, uint32_t count) {
    const int channels = engine.channels;
    float block[kFrameSamples];
    for (int ch = 0; ch < channels; ++ch) {
        for (int i = 0; i < kFrameSamples; ++i) {
            const uint32_t at = static_cast<uint32_t>(i * channels + ch);
            // Testing the index first pads a short block with zeros, and also lets EngineDrain
            // pass a null pointer with a count of 0.
            block[i] = at < count ? samples[at] : 0.0f;
        }
        // The store fits exactly: fill is 0 on the first block and 1152 on later ones, so the
        // furthest write ends at 2304.
        float* store = engine.input[ch] + engine.fill;
        if (engine.dcFilterOn) {
            RunDCFilter(engine.dcFilter, ch, block, store, kFrameSamples);
            // The store holds 16-bit units, so the factor of 32767 must be applied only once.
            // Behind the DC filter the low-pass works in place with factor 1; when it runs first
            // it does the scaling itself.
            if (engine.lowpassFilterOn) RunLowpassFilter(engine.lpFilter, ch, 1.0f, store, store, kFrameSamples);
        } else if (engine.lowpassFilterOn) {
            RunLowpassFilter(engine.lpFilter, ch, 32767.0f, block, store, kFrameSamples);
        } else {
            for (int i = 0; i < kFrameSamples; ++i) store[i] = static_cast<float>(double(block[i]) * 32767.0);
        }
    }
    engine.fill += kFrameSamples;
    if (engine.fill >= engine.runThreshold) {
        const float* sources[2] = {engine.input[0], engine.input[1]};
        // The model looks 576 samples ahead of the coded ones, so its 1152 samples end at 1728,
        // which is why the run threshold has that value. The first block holds only 1152 and codes
        // nothing; the second reaches 2304 and gives the first frame.
        const float* modelSources[2] = {engine.input[0] + 576, engine.input[1] + 576};
        EncodeLayer2Frame(*engine.core, sources, modelSources, channels);
        const int32_t keep = engine.fill - kFrameSamples;
        for (int ch = 0; ch < channels; ++ch) {
            std::memmove(engine.input[ch], engine.input[ch] + kFrameSamples, sizeof(float) * size_t(keep));
        }
        engine.fill = keep;
    }
}

}  // namespace

EngineResult EngineFeed(MP2EncoderEngine& engine, const float* samples, uint32_t count, uint8_t* destination,
                        size_t capacity) {
    EngineResult out;
    // The bit writer is gone after a drain, so a later feed is refused here before it touches the
    // store.
    if (!engine.bitstream || !engine.bitstream->buffer || !engine.core ||
        count > static_cast<uint32_t>(engine.channels * kFrameSamples) || (count > 0 && !samples)) {
        out.result = kParamErr;
        return out;
    }
    MP2Bitstream& bitstream = *engine.bitstream;
    // The destination must be set before coding, because the writer may deliver bytes while the
    // frame is being written.
    MP2BitstreamSetOutput(bitstream, destination, capacity);
    StoreAndCode(engine, samples, count);
    out.consumed = count;
    out.produced = static_cast<uint32_t>(bitstream.delivered);
    // Reset after reading, so the next call reports only its own bytes.
    bitstream.delivered = 0;
    // By now the samples are in the store, so consumed and produced are filled in even when this
    // reports an error.
    if (bitstream.overflowed) out.result = kParamErr;
    if (engine.handle) engine.handle->bytesOut += out.produced;
    return out;
}

EngineResult EngineTakeOutput(MP2EncoderEngine& engine, uint8_t* destination, size_t capacity) {
    EngineResult out;
    out.result = kEndOfData;
    if (!engine.bitstream) return out;
    MP2BitstreamSetOutput(*engine.bitstream, destination, capacity);
    out.produced = static_cast<uint32_t>(engine.bitstream->delivered);
    engine.bitstream->delivered = 0;
    if (engine.handle) engine.handle->bytesOut += out.produced;
    return out;
}

EngineResult EngineDrain(MP2EncoderEngine& engine, uint8_t* destination, size_t capacity) {
    EngineResult out;
    if (!engine.bitstream || !engine.bitstream->buffer || !engine.core) {
        out.result = kParamErr;
        return out;
    }
    MP2Bitstream& bitstream = *engine.bitstream;
    size_t produced = 0;
    // The counter is taken from the fill before any zero block is added. With the usual 1152
    // samples held it runs 2544, 1392, 240, which gives three blocks and three frames; together
    // with the N - 1 frames of N feeds that makes N + 2.
    for (int32_t counter = engine.fill + 1392; counter > 0; counter -= kFrameSamples) {
        MP2BitstreamSetOutput(bitstream, destination + produced, capacity - produced);
        StoreAndCode(engine, nullptr, 0);
        produced += static_cast<size_t>(bitstream.delivered);
        bitstream.delivered = 0;
    }
    MP2BitstreamSetOutput(bitstream, destination + produced, capacity - produced);
    MP2BitstreamClose(bitstream);
    produced += static_cast<size_t>(bitstream.delivered);
    // Read before the reset below destroys the writer.
    const bool overflowed = bitstream.overflowed;
    // The borrowed pointers are cleared before the writer is freed, so neither is left dangling.
    if (engine.handle) engine.handle->bitWriter = nullptr;
    if (engine.core) engine.core->bitstream = nullptr;
    engine.bitstream.reset();
    out.produced = static_cast<uint32_t>(produced);
    out.result = overflowed ? kParamErr : kNoErr;
    return out;
}

}  // namespace mp2enc
