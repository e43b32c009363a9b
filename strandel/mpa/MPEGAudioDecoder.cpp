/*
 * Turns one complete MPEG audio frame at a time into interleaved 16-bit PCM. The first four bytes
 * are split into header fields, which yield the layer, frame length and block counts. The rest of
 * the frame is copied into a zero-padded buffer, the matching layer decoder writes floats through
 * info->output, and those are clamped and converted. The synthesis history, overlap and reservoir
 * persist between frames, so one state record serves one stream, in order. MP2DecoderInit must
 * succeed before the first frame, and it also builds the tables shared by the whole process.
 */
#include "strandel/mpa/MPEGAudioDecoder.h"

#include "strandel/mpa/MPEGAudioBitReader.h"
#include "strandel/mpa/MPEGAudioLayers.h"
#include "strandel/mpa/MPEGAudioTables.h"

#include <cstring>
#include <mutex>
#include <new>

bool sMP3DecoderUseVector = false;
bool sMP3DecoderUseVectorDST = false;

namespace {

std::once_flag gMPEGAudioTablesOnce;

// Builds the process-wide tables once; concurrent first initialisations wait
// for the one that builds them.
void BuildMPEGAudioTables()
{
    std::call_once(gMPEGAudioTablesOnce, [] {
        sMP3DecoderUseVector = HasVectorUnit();
        sMP3DecoderUseVectorDST = HasVectorDataStreamTouch();
        InitIMDCT();
        // The synthesis factors live in a function-local static, so this call only forces their
        // construction now instead of during the first decode.
        Setup_IMDCT_64();
        (void)Layer3Tables();
    });
}

std::unique_ptr<uint8_t[]> NewAudioBuffer()
{
    // The non-throwing form returns null on failure, which the caller reports as
    // kMPEGAudioNoMemory.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMPEGAudioBufferSize + kMPEGAudioBufferPadding]);
    if (buffer)
        std::memset(buffer.get(), 0, kMPEGAudioBufferSize + kMPEGAudioBufferPadding);
    return buffer;
}

void ClearFrameState(MPEGAudioFrameInfo* info)
{
    // The cast limits the fill to the plain-data base. Zeroing the derived record would overwrite
    // the two owning pointers without freeing their buffers.
    MemClear(static_cast<MPEGAudioFrameState*>(info), sizeof(MPEGAudioFrameState));
}

void ResetSynthesisAndOverlap(MPEGAudioFrameInfo* info)
{
    // Synthesis steps the offset back by 64 before it writes a block, so the first block after a
    // reset lands at ring position 0. The offset must stay a multiple of 64.
    info->synthesisOffset[0] = 64;
    info->synthesisOffset[1] = 64;
    MemClear(info->synthesisHistory, sizeof(info->synthesisHistory));
    MemClear(info->overlap, sizeof(info->overlap));
}

// The Layer II table for MPEG-1 rates, from the bit rate per channel and the
// sampling rate (ISO/IEC 11172-3 Table B.2).
uint32_t SelectLayer2Table(uint32_t bitRate, uint32_t channels, uint32_t sampleRate)
{
    // At 44100 Hz, 192 kbit/s stereo is 96 per channel and gives table 1, while 128 stereo is 64
    // and gives table 0. At 64 stereo, 32 per channel, the result is table 2, or table 3 at 32000
    // Hz. The tests run in order, so 48000 Hz with 56 or more has already left by the first.
    const uint32_t perChannel = bitRate / channels;
    if ((sampleRate == 48000 && perChannel >= 56) || (perChannel >= 56 && perChannel <= 80))
        return 0;
    if (sampleRate != 48000 && perChannel >= 96)
        return 1;
    if (sampleRate != 32000 && perChannel <= 48)
        return 2;
    return 3;
}

// Layer II forbids some bit rates per mode (ISO/IEC 11172-3 2.4.2.3).
bool Layer2BitRateAllowed(uint32_t bitRate, uint32_t mode)
{
    if (mode == 3)
        return bitRate <= 192;
    return !(bitRate == 32 || bitRate == 48 || bitRate == 56 || bitRate == 80);
}

// x 32768, + 0.5, truncated toward zero, clamped. Adding 0.5 to a scaled
// sample within +-32768 loses nothing in single precision, so this equals the
// double-precision sum; the comparisons also send a NaN to the top.
int16_t FloatToPCM(float sample)
{
    // Full scale 1.0 becomes 32768.5 and is held at 32767; -1.0 becomes -32767.5 and truncates to
    // -32767. The clamps must precede the integer cast, which is undefined for values out of
    // range.
    float value = sample * 32768.0f + 0.5f;
    value = value < 32767.0f ? value : 32767.0f;
    value = value > -32768.0f ? value : -32768.0f;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

STRANDEL_MPA_AVX2_CLONE
void FloatsToPCM(const float* samples, short* pcm, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        pcm[i] = FloatToPCM(samples[i]);
}

} // namespace

void MemClear(void* pointer, unsigned long bytes)
{
    std::memset(pointer, 0, bytes);
}

bool HasVectorUnit()
{
    return false;
}

bool HasVectorDataStreamTouch()
{
    return false;
}

// The record must already be a constructed object, because reset() frees whatever the pointers
// hold. Both buffers are allocated into locals first, so a failure leaves the record with neither,
// and MP2DecoderDecodeFrame then refuses to run.
int CreateMPEGAudioFrameInfo(MPEGAudioFrameInfo* info)
{
    ClearFrameState(info);
    info->frameData.reset();
    info->reservoir.reset();
    auto frameData = NewAudioBuffer();
    if (!frameData)
        return kMPEGAudioNoMemory;
    auto reservoir = NewAudioBuffer();
    if (!reservoir)
        return kMPEGAudioNoMemory;
    info->frameData = std::move(frameData);
    info->reservoir = std::move(reservoir);
    ResetSynthesisAndOverlap(info);
    BuildMPEGAudioTables();
    return 0;
}

void DeleteMPEGAudioFrameInfo(MPEGAudioFrameInfo* info)
{
    info->frameData.reset();
    info->reservoir.reset();
    ClearFrameState(info);
}

// Forgets what earlier frames left behind, as needed when the stream jumps, but keeps the buffers
// and the last header.
void ResetMPEGAudioFrameInfo(MPEGAudioFrameInfo* info)
{
    info->reservoirFill = 0;
    info->readData = nullptr;
    info->readLength = 0;
    info->readByte = 0;
    info->readBitOffset = 0;
    ResetSynthesisAndOverlap(info);
}

void UInt32ToMPEGAudioFrameHeader(unsigned int word, MPEGAudioFrameHeader* header)
{
    // As an example, 0xFFFB9064 gives sync 2047, version 3, layer 1, protection 1, bit-rate index
    // 9, sampling index 0, mode 1 and mode extension 2.
    header->sync = static_cast<uint16_t>((word >> 21) & 0x7FF);
    header->version = static_cast<uint8_t>((word >> 19) & 3);
    header->layer = static_cast<uint8_t>((word >> 17) & 3);
    header->protection = static_cast<uint8_t>((word >> 16) & 1);
    header->bitRateIndex = static_cast<uint8_t>((word >> 12) & 15);
    header->sampleRateIndex = static_cast<uint8_t>((word >> 10) & 3);
    header->padding = static_cast<uint8_t>((word >> 9) & 1);
    header->privateBit = static_cast<uint8_t>((word >> 8) & 1);
    header->mode = static_cast<uint8_t>((word >> 6) & 3);
    header->modeExtension = static_cast<uint8_t>((word >> 4) & 3);
    header->copyright = static_cast<uint8_t>((word >> 3) & 1);
    header->original = static_cast<uint8_t>((word >> 2) & 1);
    header->emphasis = static_cast<uint8_t>(word & 3);
}

unsigned int MPEGAudioFrameHeaderToUInt32(const MPEGAudioFrameHeader* header)
{
    // Each field is masked to its width, so an oversized value cannot spill into its neighbours.
    return (static_cast<unsigned int>(header->sync & 0x7FF) << 21) | ((header->version & 3u) << 19) |
           ((header->layer & 3u) << 17) | ((header->protection & 1u) << 16) |
           ((header->bitRateIndex & 15u) << 12) | ((header->sampleRateIndex & 3u) << 10) |
           ((header->padding & 1u) << 9) | ((header->privateBit & 1u) << 8) | ((header->mode & 3u) << 6) |
           ((header->modeExtension & 3u) << 4) | ((header->copyright & 1u) << 3) |
           ((header->original & 1u) << 2) | (header->emphasis & 3u);
}

bool ValidateAudioFrameHeader(const MPEGAudioFrameHeader* header)
{
    // Rejects the reserved field values. Sampling index 3 must not get through, since its rate is
    // 0 and the frame length divides by the rate. Bit-rate index 0 passes here and is refused by
    // DecodeAudioFrameHeader.
    return header->sync == 2047 && header->version != 1 && header->layer != 0 && header->bitRateIndex != 15 &&
           header->sampleRateIndex != 3 && header->emphasis != 2;
}

int DecodeAudioFrameHeader(const MPEGAudioFrameHeader* header, MPEGAudioDecodedHeader* decoded)
{
    if (!ValidateAudioFrameHeader(header))
        return kMPEGAudioBadParameter;
    // Free format carries no frame length in the header; the decoder is handed
    // one access unit at a time and has no other way to find the frame's end.
    if (header->bitRateIndex == 0)
        return kMPEGAudioBadParameter;

    // Filled locally and copied out at the end, so a rejected header leaves *decoded untouched.
    MPEGAudioDecodedHeader d{};
    d.versionIndex = header->version == 3 ? 0 : header->version == 2 ? 1 : 2;
    d.layerIndex = static_cast<uint8_t>(3 - header->layer);
    d.lowerSamplingFrequency = d.versionIndex != 0;
    d.mode = header->mode;
    d.stereo = header->mode != 3;
    d.channels = d.stereo ? 2 : 1;
    d.hasCheckWord = header->protection == 0;
    d.sampleRate = kMPEGAudioSampleRates[d.versionIndex][header->sampleRateIndex];
    d.bitRate = kMPEGAudioBitRates[d.lowerSamplingFrequency][d.layerIndex][header->bitRateIndex];
    const uint32_t padding = header->padding;
    const bool joint = header->mode == 1;

    switch (d.layerIndex) {
    case 0:
        // Mode extension 0 to 3 gives a bound of 4, 8, 12 or 16. Without joint stereo the bound is
        // 32, so no subband is shared.
        d.bound = joint ? 4u * header->modeExtension + 4u : 32u;
        d.frameDataLength = (padding + d.bitRate * 12000u / d.sampleRate) * 4u - 4u;
        d.blocks = 12;
        d.samplesPerFrame = 384;
        break;
    case 1: {
        if (d.lowerSamplingFrequency) {
            d.layer2Table = 4;
        } else {
            if (!Layer2BitRateAllowed(d.bitRate, header->mode))
                return kMPEGAudioBadParameter;
            d.layer2Table = SelectLayer2Table(d.bitRate, d.channels, d.sampleRate);
        }
        d.layer2SubbandLimit = kLayer2SubbandLimits[d.layer2Table];
        d.layer2AllocationBits = kLayer2AllocationBits[d.layer2Table];
        d.layer2AllocationRows = kLayer2AllocationRows[d.layer2Table];
        d.bound = joint ? 4u * header->modeExtension + 4u : d.layer2SubbandLimit;
        // The joint bound can lie beyond the smaller tables' subband limit;
        // the allocation fields stop at the limit.
        if (d.bound > d.layer2SubbandLimit)
            d.bound = d.layer2SubbandLimit;
        // The division must truncate: 192 kbit/s at 44100 Hz gives 626 bytes, so 622 follow the
        // header, or 623 with padding.
        d.frameDataLength = padding + d.bitRate * 144000u / d.sampleRate - 4u;
        d.blocks = 36;
        d.samplesPerFrame = 1152;
        break;
    }
    default:
        if (d.lowerSamplingFrequency)
            d.layer3SideInfoSize = d.channels == 2 ? 17 : 9;
        else
            d.layer3SideInfoSize = d.channels == 2 ? 32 : 17;
        // The check word sits between the header and the side information, so the size counts its
        // two bytes as well.
        if (d.hasCheckWord)
            d.layer3SideInfoSize += 2;
        // Lower rates carry 576 samples per frame instead of 1152, hence the doubled divisor: 64
        // kbit/s at 22050 Hz gives 208 - 4 = 204 bytes.
        d.frameDataLength = d.lowerSamplingFrequency ? padding + d.bitRate * 144000u / (2u * d.sampleRate) - 4u
                                                     : padding + d.bitRate * 144000u / d.sampleRate - 4u;
        d.blocks = d.lowerSamplingFrequency ? 18 : 36;
        d.samplesPerFrame = d.lowerSamplingFrequency ? 576 : 1152;
        break;
    }
    // MP2DecoderDecodeFrame copies this many bytes into the fixed buffer. Layer II at 160 kbit/s
    // and 8000 Hz would need 2876 and is refused here.
    if (d.frameDataLength > kMPEGAudioBufferSize)
        return kMPEGAudioBadParameter;
    d.valid = 1;
    *decoded = d;
    return 0;
}

uint32_t GetMPEGAudioHeaderSampleRate(const MPEGAudioFrameHeader* header, const MPEGAudioDecodedHeader* decoded)
{
    if (header->sampleRateIndex > 3 || decoded->versionIndex > 2)
        return 0;
    // 16.16 rates need the unsigned type: 48000 x 65536 is 3145728000, beyond a signed 32-bit
    // integer.
    return kMPEGAudioSampleRatesFixed[decoded->versionIndex][header->sampleRateIndex];
}

uint32_t GetMPEGAudioFrameSampleRate(const MPEGAudioFrameInfo* info)
{
    return GetMPEGAudioHeaderSampleRate(&info->header, &info->decoded);
}

int DecodeAudioFrame(MPEGAudioFrameInfo* info, float* out)
{
    // Expects info->header, info->decoded and the zero-padded frame data to describe the same
    // frame already.
    SetAudioDataSource(info, info->frameData.get(), info->decoded.frameDataLength);
    info->output = out;
    info->sampleRateFixed = GetMPEGAudioFrameSampleRate(info);
    // Reading the check word also moves the reader past it, so the layer decoder starts at its own
    // first field.
    if (info->decoded.hasCheckWord)
        info->checkWord = static_cast<uint16_t>(GetAudioDataBits(info, 16));
    int result = 0;
    switch (info->decoded.layerIndex) {
    case 0:
        DecodeLayer1Frame(info);
        break;
    case 1:
        DecodeLayer2Frame(info);
        break;
    case 2:
        DecodeLayer3Frame(info);
        break;
    default:
        result = kMPEGAudioBadParameter;
        break;
    }
    // The output belongs to the caller, so the pointer is not kept beyond this call.
    info->output = nullptr;
    return result;
}

int MP2DecoderInit(MP2Decoder* decoder)
{
    decoder->totalSamples = 0;
    decoder->samplesPerChannel = 0;
    MemClear(decoder->output, sizeof(decoder->output));
    return CreateMPEGAudioFrameInfo(&decoder->frameInfo);
}

int MP2DecoderCleanup(MP2Decoder* decoder)
{
    DeleteMPEGAudioFrameInfo(&decoder->frameInfo);
    return 0;
}

int MP2DecoderDecodeFrame(const unsigned char* data, int size, short* pcm, MP2Decoder* decoder)
{
    MPEGAudioFrameInfo* info = &decoder->frameInfo;
    // frameData is null after a failed init or a cleanup, so such a decoder stops here.
    if (data == nullptr || size < 4 || !info->frameData)
        return kMP2DecoderTooFewBytes;
    // The casts come before the shifts because a first byte of 0xFF shifted by 24 would not fit a
    // signed int.
    const unsigned int word = (static_cast<unsigned int>(data[0]) << 24) | (static_cast<unsigned int>(data[1]) << 16) |
                              (static_cast<unsigned int>(data[2]) << 8) | data[3];
    MPEGAudioFrameHeader header;
    UInt32ToMPEGAudioFrameHeader(word, &header);
    // Parsed into locals, so a bad or incomplete frame leaves the state of the previous one in
    // place.
    MPEGAudioDecodedHeader decoded;
    if (DecodeAudioFrameHeader(&header, &decoded) != 0 || !decoded.valid)
        return kMP2DecoderInvalidHeader;
    // Two channels of 1152 samples exactly fill the 2304 floats of decoder->output.
    if (decoded.samplesPerFrame > 1152)
        return kMP2DecoderTooManySamples;
    // size is at least 4 here, so the subtraction cannot go negative before the unsigned cast.
    if (static_cast<uint32_t>(size - 4) < decoded.frameDataLength)
        return kMP2DecoderTooFewBytes;

    info->header = header;
    info->decoded = decoded;
    decoder->samplesPerChannel = decoded.samplesPerFrame;
    decoder->totalSamples = decoded.samplesPerFrame * decoded.channels;

    uint8_t* frameData = info->frameData.get();
    std::memcpy(frameData, data + 4, decoded.frameDataLength);
    // A longer earlier frame may have left bytes here, so the padding that the bit reader's 8-byte
    // loads can touch is zeroed for every frame.
    std::memset(frameData + decoded.frameDataLength, 0, kMPEGAudioBufferPadding);

    if (DecodeAudioFrame(info, decoder->output) != 0)
        return kMP2DecoderLayerFailed;

    // pcm must have room for totalSamples values, up to 2304.
    FloatsToPCM(decoder->output, pcm, decoder->totalSamples);
    // The caller can advance by this amount to reach the next header; bytes in data beyond it are
    // not used.
    return static_cast<int>(decoded.frameDataLength + 4);
}
