#pragma once
// The library's own MPEG audio decoder: MPEG-1 Layers I, II and III and the
// lower sampling rates (16, 22.05, 24 kHz and the halved 8, 11.025, 12 kHz).
// It is plain functions over one caller-owned state record; results are 0 or
// negative codes. The audio decoding thread uses only MP2DecoderInit,
// MP2DecoderDecodeFrame and MP2DecoderCleanup.

#include <cstdint>
#include <memory>
#include <type_traits>

// Capacity of the frame data buffer and of the Layer III reservoir. The
// buffers carry kMPEGAudioBufferPadding zero bytes beyond the data so the bit
// reader's multi-byte windows never touch memory past the data.
inline constexpr uint32_t kMPEGAudioBufferSize = 1792;
inline constexpr uint32_t kMPEGAudioBufferPadding = 8;

// Status codes.
inline constexpr int kMPEGAudioNoMemory = -108;
inline constexpr int kMPEGAudioBadParameter = -50;
inline constexpr int kMP2DecoderTooFewBytes = -1;
inline constexpr int kMP2DecoderInvalidHeader = -2;
inline constexpr int kMP2DecoderTooManySamples = -3;
inline constexpr int kMP2DecoderLayerFailed = -4;

// The 32-bit frame header split into its fields (bit positions of ISO/IEC 11172-3).
struct MPEGAudioFrameHeader {
    uint16_t sync;            // bits 31-21, 2047 when valid
    uint8_t version;          // 3 MPEG-1, 2 MPEG-2, 0 the halved rates, 1 reserved
    uint8_t layer;            // 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved
    uint8_t protection;       // 0: a 16-bit check word follows the header
    uint8_t bitRateIndex;
    uint8_t sampleRateIndex;
    uint8_t padding;
    uint8_t privateBit;
    uint8_t mode;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    uint8_t modeExtension;
    uint8_t copyright;        // bit 3, kept and not used
    uint8_t original;         // bit 2, kept and not used
    uint8_t emphasis;
};

// The header as the decoder uses it.
struct MPEGAudioDecodedHeader {
    uint8_t valid;
    uint8_t versionIndex;     // 0 MPEG-1, 1 MPEG-2, 2 halved rates
    uint8_t layerIndex;       // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t lowerSamplingFrequency;
    uint8_t stereo;
    uint8_t channels;
    uint8_t mode;
    uint8_t hasCheckWord;
    uint32_t sampleRate;      // Hz
    uint32_t bitRate;         // kbit/s
    uint32_t frameDataLength; // bytes after the 4-byte header
    uint32_t blocks;          // 32-sample blocks per channel in the frame
    uint32_t bound;           // first subband coded jointly
    uint32_t samplesPerFrame; // per channel
    uint32_t layer2Table;
    uint32_t layer2SubbandLimit;
    const uint8_t* layer2AllocationBits;           // per subband
    const uint8_t (*layer2AllocationRows)[16];     // per subband: quantisation class + 1, 0 none
    uint32_t layer3SideInfoSize;
};

// Layer III side information of one granule and channel.
struct Layer3GranuleChannel {
    uint16_t part2_3_length;
    uint16_t big_values;
    uint8_t global_gain;
    uint16_t scalefac_compress;
    uint8_t window_switching_flag;
    uint8_t table_select[3];
    uint8_t block_type;
    uint8_t mixed_block_flag;
    uint8_t subblock_gain[3];
    uint8_t region0_count;
    uint8_t region1_count;
    uint8_t preflag;
    uint8_t scalefac_scale;
    uint8_t count1table_select;
    uint32_t decodedLines;    // at most 576
    uint32_t subbandsInUse;   // at most 32
};

struct Layer3ScaleFactors {
    uint8_t longBands[22];
    uint8_t shortBands[13][3];
};

// Everything of the decoder's state that is plain data: it is cleared with
// one fill, and holds no owning pointers.
struct MPEGAudioFrameState {
    MPEGAudioFrameHeader header;
    MPEGAudioDecodedHeader decoded;
    uint32_t layer3FramesDecoded;

    // Bit reader over the frame data buffer or the reservoir.
    const uint8_t* readData;
    uint32_t readLength;      // bytes of data being read
    uint32_t readByte;        // index of the current byte
    uint32_t readBitOffset;   // 0 to 7 within the current byte
    uint32_t reservoirFill;

    uint16_t checkWord;
    uint32_t samplesProduced; // per channel, by the last frame
    uint32_t sampleRateFixed; // 16.16
    float* output;            // the decode in progress; null between decodes

    // Layers I and II.
    uint8_t allocation[2][32];
    uint8_t scaleFactorSelection[2][32];
    uint16_t scaleFactorIndex[2][32][3];

    // Polyphase synthesis.
    float synthesisHistory[2][1024];
    uint16_t synthesisOffset[2];
    float subbandSamples[2][36][32];

    // Layer III.
    uint32_t granules;
    uint16_t main_data_begin;
    uint8_t private_bits;
    Layer3GranuleChannel granule[2][2];
    Layer3ScaleFactors scaleFactors[2][2];
    Layer3ScaleFactors scaleFactorLimits[2];   // lower rates: 2^slen - 1 per band
    int16_t quantized[576 + 4];   // a last count1 quadruple may start at line 574
    float dequantized[2][576];
    float reordered[576];
    float* spectrum;
    float overlap[2][32][18];
    float hybridOutput[32][18];
    float* spectrumCopy;      // optional copy area; nothing sets it

    // Statistics that nothing reads.
    uint32_t framesByMode[4];
    uint32_t granulesByBlockType[4];
};
static_assert(std::is_trivially_copyable_v<MPEGAudioFrameState>);

struct MPEGAudioFrameInfo : MPEGAudioFrameState {
    std::unique_ptr<uint8_t[]> frameData;  // kMPEGAudioBufferSize + padding
    std::unique_ptr<uint8_t[]> reservoir;  // kMPEGAudioBufferSize + padding
};

struct MP2Decoder {
    MPEGAudioFrameInfo frameInfo;
    uint32_t totalSamples;        // samples per channel x channels of the last frame
    uint32_t samplesPerChannel;
    float output[2304];           // interleaved by channel
};

int MP2DecoderInit(MP2Decoder* decoder);
// Decodes the one frame at the start of `data` into `pcm` (host-order 16-bit,
// interleaved). Returns the bytes the frame occupies, header included, or
// kMP2DecoderTooFewBytes, kMP2DecoderInvalidHeader, kMP2DecoderTooManySamples,
// kMP2DecoderLayerFailed. On the first two `pcm` is untouched.
int MP2DecoderDecodeFrame(const unsigned char* data, int size, short* pcm, MP2Decoder* decoder);
int MP2DecoderCleanup(MP2Decoder* decoder);

int CreateMPEGAudioFrameInfo(MPEGAudioFrameInfo* info);
void DeleteMPEGAudioFrameInfo(MPEGAudioFrameInfo* info);
void ResetMPEGAudioFrameInfo(MPEGAudioFrameInfo* info);

void UInt32ToMPEGAudioFrameHeader(unsigned int word, MPEGAudioFrameHeader* header);
unsigned int MPEGAudioFrameHeaderToUInt32(const MPEGAudioFrameHeader* header);
bool ValidateAudioFrameHeader(const MPEGAudioFrameHeader* header);
int DecodeAudioFrameHeader(const MPEGAudioFrameHeader* header, MPEGAudioDecodedHeader* decoded);
uint32_t GetMPEGAudioHeaderSampleRate(const MPEGAudioFrameHeader* header, const MPEGAudioDecodedHeader* decoded);
uint32_t GetMPEGAudioFrameSampleRate(const MPEGAudioFrameInfo* info);
int DecodeAudioFrame(MPEGAudioFrameInfo* info, float* out);

void MemClear(void* pointer, unsigned long bytes);

// Processor probes: the vector forms exist for a vector unit this platform
// does not have, so both answer false here and the scalar forms serve.
bool HasVectorUnit();
bool HasVectorDataStreamTouch();
extern "C" bool sMP3DecoderUseVector;
extern "C" bool sMP3DecoderUseVectorDST;
