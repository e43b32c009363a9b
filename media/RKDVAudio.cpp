// DV audio samples inside frames.
#include "media/RKDVAudio.h"
#include "media/RKDVAudioTables.h"
#include "media/RKDVFrameLayout.h"
#include "media/internal/DVAudioState.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKException.h"
#include "media/RKSoundStreamRecords.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/media/KSSoundMix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// One state for the whole program, built on first use. It holds the carried samples, the
// resampling fraction, the silence buffer and the invalid-sample counts, so what one frame leaves
// behind affects the next and frames must be written in playing order.
rkdv::AudioState& rkdv::DVAudioState()
{
    static AudioState state;
    return state;
}

namespace {

// Six 80-byte blocks come before the audio, and an audio block follows every 16 blocks: 480 + 3 *
// 1280 = 4320. Three more bytes skip the block's ID.
constexpr std::int32_t kAudioSourcePackOffset = 4323; // audio block 3 of DIF sequence 0

// Samples in a frame that carries no audio packs: 1920 at 25 frames per
// second; at 29.97 1602, or 1600 one time in five, 1601.6 on average.
std::int32_t KSNominalSampleCount()
{
    // Rounding lets a rate that is not exactly 25 still count as 25. Every other rate takes the
    // 29.97 counts.
    if (std::lround(rkdv::CurrentFrameRate()) == 25)
        return 1920;
    return std::rand() % 5 == 0 ? 1600 : 1602;
}

// Puts interleaved stereo samples at positions from start onwards and updates the record to match.
// A frame may be filled by several calls, provided each begins where the one before ended.
void KSStoreSamples(std::uint8_t* frame, const std::int16_t* samples, std::int32_t count, RKDVAudioPacks* record,
                    std::int32_t start, bool pal)
{
    RKAssertNotNull(frame, "RKDVAudio", __LINE__);
    RKAssertNotNull(record, "RKDVAudio", __LINE__);
    const std::int32_t most = pal ? kRKMaxSamples625 : kRKMaxSamples525;
    record->found = 1;
    record->source.fieldRate = pal ? 50 : 60;
    record->source.sampleRate = 48000;
    record->source.quantization = 16;
    // Past the last position there is no place in the frame: refused, so
    // that no sample lands outside the tables.
    if (start > most || count < 0 || start + count > most || (count > 0 && !samples))
        RKThrowArgumentFailure();
    // The total so far, not this call's share: 1200 samples stored from position 400 give 1600.
    // The last call for a frame therefore leaves the right count.
    record->source.samplesPerFrame = start + count;
    const RKDVAudioTables& tables = RKGetDVAudioTables();
    const std::int32_t* channel1 = pal ? tables.channel1_625 : tables.channel1_525;
    const std::int32_t* channel2 = pal ? tables.channel2_625 : tables.channel2_525;
    for (std::int32_t i = 0; i < count; ++i) {
        for (int c = 0; c < 2; ++c) {
            std::int32_t value = samples[2 * i + c];
            if (value == -32768)
                value = -32767; // 0x8000 marks an invalid sample in DV
            // The table gives the byte offset of each sample, since DV shuffles samples across the
            // frame. The high byte goes first.
            std::uint8_t* at = frame + (c == 0 ? channel1 : channel2)[start + i];
            at[0] = static_cast<std::uint8_t>(value >> 8);
            at[1] = static_cast<std::uint8_t>(value);
        }
    }
}

} // namespace

// Squeezes 16 bits into 12 in steps that grow coarser with loudness. Up to 511 a value is kept as
// it is; 1000 becomes 1000 / 2 + 256 = 756, and 32767 becomes 511 + 1536 = 2047. The added
// constants make each segment start where the last one ended: 512 gives 512, and 1024 gives 768.
std::int32_t RKCompress16To12(std::int32_t x)
{
    if (x >= 0) {
        if (x < 512) return x;
        if (x < 1024) return x / 2 + 256;
        if (x < 2048) return x / 4 + 512;
        if (x < 4096) return x / 8 + 768;
        if (x < 8192) return x / 16 + 1024;
        if (x < 16384) return x / 32 + 1280;
        return x / 64 + 1536;
    }
    if (x >= -512) return x;
    // The negative side shifts instead of dividing, because a shift rounds down. So -1025 gives
    // -257 - 512 = -769, while division would give -768, the code of -1024 as well.
    if (x >= -1024) return (x >> 1) - 256;
    if (x >= -2048) return (x >> 2) - 512;
    if (x >= -4096) return (x >> 3) - 768;
    if (x >= -8192) return (x >> 4) - 1024;
    if (x >= -16384) return (x >> 5) - 1280;
    return (x >> 6) - 1536;
}

// Fills the info from the audio source pack. The info is cleared first, so a frame without that
// pack comes back with found at 0 and no stale values.
void rkdv::ReadFrameAudioInfo(const std::uint8_t* frame, std::uint8_t formatId, RKDVAudioInfo* info)
{
    RKAssertNotNull(frame, "RKDVAudio", __LINE__);
    RKAssertNotNull(info, "RKDVAudio", __LINE__);
    *info = RKDVAudioInfo{};
    const std::uint8_t* pack = frame + kAudioSourcePackOffset;
    // The first byte names the kind of pack. Any other kind means these bytes are not audio source
    // data and must not be unpacked.
    if (pack[0] != kRKPackAAUXSource)
        return;
    const std::uint8_t pc1 = pack[1], pc2 = pack[2], pc3 = pack[3], pc4 = pack[4];
    info->lockedMode = pc1 >> 7;
    // Six bits that give how many samples the frame has above the minimum for its rate, not the
    // count itself.
    info->sizeBits = pc1 & 0x3F;
    info->stereoMode = pc2 >> 7;
    info->channelBits = (pc2 >> 5) & 3;
    info->pairBit = (pc2 >> 4) & 1;
    info->audioMode = pc2 & 0x0F;
    info->multiLanguage = (pc3 >> 6) & 1;
    info->fiftyFields = (pc3 >> 5) & 1;
    info->systemType = pc3 & 0x1F;
    info->emphasis = pc4 >> 7;
    info->timeConstant = (pc4 >> 6) & 1;
    info->rateCode = (pc4 >> 3) & 7;
    info->quantization = pc4 & 7;
    info->found = 1;
    static constexpr std::int32_t kRates[] = {48000, 44100, 32000};
    static constexpr std::int32_t kMinimum50[] = {1896, 1742, 1264};
    static constexpr std::int32_t kMinimum60[] = {1580, 1452, 1053};
    // Only three rates are known, and the code indexes the tables below. An unknown one must leave
    // here, with found back at 0, though the unpacked bits stay in the info.
    if (info->rateCode > 2) {
        info->found = 0;
        info->samplesPerFrame = 0;
        return;
    }
    info->sampleRate = kRates[info->rateCode];
    const std::int32_t minimum = info->fiftyFields ? kMinimum50[info->rateCode] : kMinimum60[info->rateCode];
    // At 48 kHz and 60 fields a size of 22 gives 1580 + 22 = 1602 samples. The cap is needed
    // because a size of up to 63 could go past the places in the position tables.
    info->samplesPerFrame = std::min(info->sizeBits + minimum, info->fiftyFields ? kRKMaxSamples625 : kRKMaxSamples525);
    // A pack that contradicts the format clears the whole info, so that later code doesn't use
    // offsets for the wrong kind of frame.
    if (!AudioInfoFitsFormat(*info, formatId))
        *info = RKDVAudioInfo{};
}

// For a DV format the field rates must agree. For other formats it is enough that a DV frame of
// that kind fits in the current frame size, which keeps the table offsets inside the buffer.
bool rkdv::AudioInfoFitsFormat(const RKDVAudioInfo& info, std::uint8_t formatId)
{
    const bool fifty = info.fiftyFields != 0;
    if (IsDVFormat(formatId))
        return fifty == IsFiftyFieldFormat(formatId);
    return (fifty ? kRKDVFrameBytes625 : kRKDVFrameBytes525) <= CurrentFrameSize();
}

// The result depends on the current format as well as on the frame: the same bytes can be found
// valid under one format and not under another.
void RKReadDVFrameAudioInfo(const std::uint8_t* frame, RKDVAudioInfo* info)
{
    rkdv::ReadFrameAudioInfo(frame, rkdv::CurrentFormatId(), info);
}

// Describes a full frame of 16-bit sound with no frame to read from. The count is the most the
// format holds, whatever the rate. A rate code outside 0 to 2 gives a sample rate of 0, but found
// stays 1.
void RKInitDVAudioInfo(std::uint8_t formatId, std::int32_t rateCode, RKDVAudioInfo* info)
{
    RKAssertNotNull(info, "RKDVAudio", __LINE__);
    *info = RKDVAudioInfo{};
    info->found = 1;
    const std::int32_t most = rkdv::IsFiftyFieldFormat(formatId) ? kRKMaxSamples625 : kRKMaxSamples525;
    info->samplesPerFrame = most;
    info->sizeBits = most;
    info->channelBits = 1;
    info->pairBit = 1;
    info->rateCode = rateCode;
    static constexpr std::int32_t kRates[] = {48000, 44100, 32000};
    info->sampleRate = rateCode >= 0 && rateCode <= 2 ? kRates[rateCode] : 0;
    info->quantization = 0;
}

// Leaves sample count, rate, quantization, field rate and dates untouched, so it may be called
// before or after those are filled in. RKWriteDVFrameAudio relies on this when it calls it after
// storing the samples.
void RKSetDefaultAudioPackValues(RKDVAudioPacks* record)
{
    if (!record)
        return;
    RKAAUXSource& s = record->source;
    s.locked = 0;
    s.pair = 1;
    s.audioMode = 0;
    s.multiLanguage = 0;
    s.systemType = 0;
    s.emphasis = 0;
    s.emphasisTimeConstant = -1;
    s.channelsPerBlock = 1;
    s.stereoMode = 1;
    RKAAUXSourceControl& c = record->sourceControl;
    c.copyGeneration = 0;
    c.inputSource = 0;
    c.copiesPlusOne = 1;
    c.recordingStart = 0;
    c.recordingEnd = 0;
    c.recordingMode = 1;
    c.direction = 1;
    c.speed = 0x20;
}

// Reads pair n as host numbers, from 12-bit or 16-bit storage. An index outside the table throws
// before any byte is read. Samples marked invalid are counted in the shared state but still
// returned.
void RKReadDVFrameSamplePair(const std::uint8_t* frame, std::int32_t n, bool pal, bool twelveBit, std::int32_t* left,
                             std::int32_t* right)
{
    const RKDVAudioTables& tables = RKGetDVAudioTables();
    rkdv::AudioState& state = rkdv::DVAudioState();
    if (twelveBit) {
        const std::int32_t most = pal ? kRKMaxPairs12Bit625 : kRKMaxPairs12Bit525;
        if (n < 0 || n >= most)
            RKThrowArgumentFailure();
        const std::uint8_t* at = frame + (pal ? tables.pairs12_625 : tables.pairs12_525)[n];
        // Two samples share three bytes: the upper eight bits of each, then both low nibbles with
        // the left one on top. The first byte is signed, so FF with a nibble of F gives -16 + 15 =
        // -1.
        const std::int32_t leftCode = static_cast<std::int8_t>(at[0]) * 16 + (at[2] >> 4);
        const std::int32_t rightCode = static_cast<std::int8_t>(at[1]) * 16 + (at[2] & 15);
        // -2048, or 0x800 in 12 bits, marks an invalid sample. Codes run from -2048 to 2047, so
        // adding 2048 below gives a table index from 0 to 4095.
        if ((leftCode & 0xFFF) == 0x800) {
            ++state.invalid12Left;
            ++state.invalidTotal;
        }
        if ((rightCode & 0xFFF) == 0x800) {
            ++state.invalid12Right;
            ++state.invalidTotal;
        }
        *left = tables.expand12[leftCode + 2048];
        *right = tables.expand12[rightCode + 2048];
        return;
    }
    const std::int32_t most = pal ? kRKMaxSamples625 : kRKMaxSamples525;
    if (n < 0 || n >= most)
        RKThrowArgumentFailure();
    // The 16-bit channels have separate tables, as they lie in different parts of the frame,
    // unlike the 12-bit pairs above.
    const std::uint8_t* a = frame + (pal ? tables.channel1_625 : tables.channel1_525)[n];
    const std::uint8_t* b = frame + (pal ? tables.channel2_625 : tables.channel2_525)[n];
    *left = static_cast<std::int16_t>(a[0] << 8 | a[1]);
    *right = static_cast<std::int16_t>(b[0] << 8 | b[1]);
    if (*left == -32768) {
        ++state.invalid16Left;
        ++state.invalidTotal;
    }
    if (*right == -32768) {
        ++state.invalid16Right;
        ++state.invalidTotal;
    }
}

// The reverse of RKReadDVFrameSamplePair, with the same index limits. Values that would read back
// as invalid are moved by one step, so no real sample gets that mark.
void RKWriteDVFrameSamplePair(std::uint8_t* frame, std::int32_t n, bool pal, bool twelveBit, std::int32_t left,
                              std::int32_t right)
{
    const RKDVAudioTables& tables = RKGetDVAudioTables();
    if (twelveBit) {
        const std::int32_t most = pal ? kRKMaxPairs12Bit625 : kRKMaxPairs12Bit525;
        if (n < 0 || n >= most)
            RKThrowArgumentFailure();
        std::int32_t l = RKCompress16To12(left);
        std::int32_t r = RKCompress16To12(right);
        // RKCompress16To12 turns -32768 to -32705 into -2048, the invalid code. Setting the low
        // bit makes it -2047, the nearest code that counts as sound.
        if ((l & 0xFFF) == 0x800)
            l |= 1;
        if ((r & 0xFFF) == 0x800)
            r |= 1;
        std::uint8_t* at = frame + (pal ? tables.pairs12_625 : tables.pairs12_525)[n];
        at[0] = static_cast<std::uint8_t>(l >> 4);
        at[1] = static_cast<std::uint8_t>(r >> 4);
        // Left's low nibble goes to the top half and right's to the bottom half, where the reader
        // expects them. The cast drops the higher bits that were already stored in the first byte.
        at[2] = static_cast<std::uint8_t>((l << 4) | (r & 15));
        return;
    }
    const std::int32_t most = pal ? kRKMaxSamples625 : kRKMaxSamples525;
    if (n < 0 || n >= most)
        RKThrowArgumentFailure();
    // 0x8000 becomes 0x8001, that is -32767, the same replacement KSStoreSamples makes.
    if ((left & 0xFFFF) == 0x8000)
        left |= 1;
    if ((right & 0xFFFF) == 0x8000)
        right |= 1;
    std::uint8_t* a = frame + (pal ? tables.channel1_625 : tables.channel1_525)[n];
    std::uint8_t* b = frame + (pal ? tables.channel2_625 : tables.channel2_525)[n];
    a[0] = static_cast<std::uint8_t>(left >> 8);
    a[1] = static_cast<std::uint8_t>(left);
    b[0] = static_cast<std::uint8_t>(right >> 8);
    b[1] = static_cast<std::uint8_t>(right);
}

// Unpacks the whole sound of a frame as interleaved stereo. The info is filled in any case, while
// the count stays 0 if the frame has no usable packs or the buffer is missing or too small.
void RKExtractDVFrameAudio(const std::uint8_t* frame, RKDVAudioInfo* info, std::int16_t* buffer, std::int32_t bufferBytes,
                           std::int32_t* count)
{
    RKAssertNotNull(count, "RKDVAudio", __LINE__);
    *count = 0;
    RKReadDVFrameAudioInfo(frame, info);
    // Four bytes for each pair: 1602 samples need 6408 bytes. The check uses the count from the
    // packs, even when 12-bit storage will yield fewer pairs.
    if (!info->found || !buffer || bufferBytes < info->samplesPerFrame * 4)
        return;
    const bool pal = info->fiftyFields != 0;
    // Only quantization 1 is read as 12-bit; every other value takes the 16-bit path.
    const bool twelve = info->quantization == 1;
    // 12-bit frames hold fewer pairs than the 16-bit tables.
    const std::int32_t most = twelve ? (pal ? kRKMaxPairs12Bit625 : kRKMaxPairs12Bit525) : info->samplesPerFrame;
    const std::int32_t samples = std::min(info->samplesPerFrame, most);
    for (std::int32_t i = 0; i < samples; ++i) {
        std::int32_t left = 0, right = 0;
        RKReadDVFrameSamplePair(frame, i, pal, twelve, &left, &right);
        buffer[2 * i] = static_cast<std::int16_t>(left);
        buffer[2 * i + 1] = static_cast<std::int16_t>(right);
    }
    *count = samples;
}

// Decodes one DV frame for the sound system and returns the number of sample frames made, or 0 if
// the input is refused. The packs are checked against the program's current format, so that format
// affects the outcome too.
long RKDecompressDVFrameSound(const std::uint8_t* sample, std::size_t size, short channels, std::int16_t* frames,
                              long maxFrames)
{
    if (!sample || !frames || channels < 1 || maxFrames <= 0 || size < 4)
        return 0;
    // The header block's DSF bit says 625 lines (twelve DIF sequences) or
    // 525 (ten); the frame must hold them all, and its sound must say the
    // same.
    const bool lines625 = (sample[3] & 0x80) != 0;
    // The full length for the line system is required before any sound is read, because the sample
    // positions are spread over the whole frame.
    if (size < static_cast<std::size_t>(lines625 ? kRKDVFrameBytes625 : kRKDVFrameBytes525))
        return 0;
    RKDVAudioInfo info{};
    RKReadDVFrameAudioInfo(sample, &info);
    if (!info.found || (info.fiftyFields != 0) != lines625)
        return 0;
    // Large enough for the fuller 625-line frame, so the buffer check in RKExtractDVFrameAudio
    // passes for both systems.
    std::int16_t pairs[2 * kRKMaxSamples625];
    std::int32_t count = 0;
    RKExtractDVFrameAudio(sample, &info, pairs, static_cast<std::int32_t>(sizeof pairs), &count);
    const long made = std::min<long>(count, maxFrames);
    for (long i = 0; i < made; ++i) {
        std::int16_t* out = frames + i * channels;
        if (channels == 1) {
            // Mono is the mean of both channels. The sum is made in int, so two samples of 32767
            // don't overflow.
            out[0] = static_cast<std::int16_t>((pairs[2 * i] + pairs[2 * i + 1]) / 2);
            continue;
        }
        out[0] = pairs[2 * i];
        out[1] = pairs[2 * i + 1];
        // Channels beyond the second are silenced, or they would keep whatever the caller's buffer
        // held.
        for (short c = 2; c < channels; ++c)
            out[c] = 0;
    }
    return made;
}

// May be called as often as wanted, from several threads too; only the first call registers the
// decoder.
void RKRegisterDVSoundDecompressor()
{
    static std::once_flag once;
    std::call_once(once, [] { KSRegisterSoundDecompressor(kDVAudioFormat, &RKDecompressDVFrameSound); });
}

// Writes samples only and leaves the packs alone. The count must equal the one in the info, and
// the info must fit the current format; otherwise the frame stays unchanged and nothing is
// reported.
void RKInsertDVFrameAudio(std::uint8_t* frame, const RKDVAudioInfo* info, const std::int16_t* buffer, std::int32_t count)
{
    RKAssertNotNull(info, "RKDVAudio", __LINE__);
    if (!info->found || count != info->samplesPerFrame || !buffer ||
        !rkdv::AudioInfoFitsFormat(*info, rkdv::CurrentFormatId()))
        return;
    const bool pal = info->fiftyFields != 0;
    const bool twelve = info->quantization == 1;
    for (std::int32_t i = 0; i < count; ++i)
        RKWriteDVFrameSamplePair(frame, i, pal, twelve, buffer[2 * i], buffer[2 * i + 1]);
}

void RKStoreDVFrameSamples525(std::uint8_t* frame, const std::int16_t* samples, std::int32_t count,
                              RKDVAudioPacks* record, std::int32_t start)
{
    KSStoreSamples(frame, samples, count, record, start, false);
}

void RKStoreDVFrameSamples625(std::uint8_t* frame, const std::int16_t* samples, std::int32_t count,
                              RKDVAudioPacks* record, std::int32_t start)
{
    KSStoreSamples(frame, samples, count, record, start, true);
}

namespace {

// Samples to ask of the mix for this frame. A frame with packs keeps its own
// count, brought to 48 kHz; the fraction that floor drops is carried to the
// next frame so that a run of frames loses no sample. Packs whose rate or
// count says nothing are treated as no packs.
std::int32_t KSRequestedSamples(RKDVAudioPacks& record, bool streaming, rkdv::AudioState& state)
{
    if (!record.found || record.source.samplesPerFrame <= 0 || record.source.sampleRate <= 0) {
        if (!streaming)
            return KSNominalSampleCount();
        // Streaming cuts off the fraction, so 29.97 gives 1601 each time, with no alternation of
        // counts. At 25 it is exactly 1920.
        return static_cast<std::int32_t>(48000 / rkdv::CurrentFrameRate());
    }
    std::int32_t samples = record.source.samplesPerFrame;
    if (record.source.sampleRate != 48000) {
        // 1471 samples at 44.1 kHz make about 1601.09 at 48 kHz: 1601 are asked for and 0.09 is
        // kept. Starting from zero, the kept parts add up to one more sample in the twelfth such
        // frame.
        const double exact = samples * 48000.0 / record.source.sampleRate + state.resampleFraction;
        samples = static_cast<std::int32_t>(std::floor(exact));
        state.resampleFraction = exact - samples;
        // The record must now describe the sound that will be stored, which is at 48 kHz, not the
        // sound the frame came with.
        record.source.sampleRate = 48000;
        record.source.samplesPerFrame = samples;
    }
    return samples;
}

// The mix comes as big-endian 16-bit stereo ('twos'); the store takes host
// order.
void KSDecodeMix(const std::uint8_t* bytes, std::int32_t pairs, std::int16_t* out)
{
    // Two values for each pair, so the source needs four bytes per pair and the output two
    // elements.
    for (std::int32_t i = 0; i < 2 * pairs; ++i)
        out[i] = static_cast<std::int16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
}

// No data, no samples and no buffer all count as nothing to store.
bool KSHasMix(const RKSoundSourceData* data) { return data && data->sampleCount > 0 && data->buffer; }

void KSStoreMix(std::uint8_t* frame, const std::int16_t* samples, std::int32_t count, RKDVAudioPacks* record,
                std::int32_t start, bool pal)
{
    if (pal)
        RKStoreDVFrameSamples625(frame, samples, count, record, start);
    else
        RKStoreDVFrameSamples525(frame, samples, count, record, start);
}

// Silence in place of a mix that handed nothing out. The silent frame's
// packs replace the record, so that the packs written last describe the
// samples in the frame; the recording date and time stay the frame's own.
void KSWriteSilence(std::uint8_t* frame, RKDVAudioPacks* record)
{
    // Date and time are saved first because the silent writer puts cleared ones into the frame,
    // and reading its packs back would lose the real ones.
    const RKDVRecDate date = record->recDate;
    const RKDVRecTime time = record->recTime;
    // This also empties the carry buffer, so samples kept from before the gap are not played after
    // it.
    RKWriteSilentDVFrameAudio(frame);
    RKReadDVFrameAAUXPacks(record, frame);
    record->recDate = date;
    record->recTime = time;
}

void KSWriteMixedFrame(std::uint8_t* frame, RKSoundOutput* output, RKDVAudioPacks* record, bool pal, std::int32_t most,
                       std::vector<std::int16_t>& mix)
{
    rkdv::AudioState& state = rkdv::DVAudioState();
    // The count has to be set before the pull, since it tells the output how much to mix for this
    // frame.
    rkdv::SoundOutputSetOutput(output, KSRequestedSamples(*record, false, state));
    const RKSoundSourceData* data = rkdv::GetSoundOutputSourceData(output);
    if (!KSHasMix(data)) {
        KSWriteSilence(frame, record);
        return;
    }
    // The output may hand back another number than was asked for. Capping it keeps the samples
    // within both the mix buffer and the frame; the rest is dropped.
    const std::int32_t count = std::min(data->sampleCount, most);
    KSDecodeMix(data->buffer, count, mix.data());
    KSStoreMix(frame, mix.data(), count, record, 0, pal);
}

void KSWriteStreamedFrame(std::uint8_t* frame, RKSoundOutput* output, RKDVAudioPacks* record, bool pal,
                          std::int32_t most, std::vector<std::int16_t>& mix)
{
    rkdv::AudioState& state = rkdv::DVAudioState();
    // Allocated once at full size and reused. carryCount, not the vector's size, says how many
    // pairs are waiting.
    if (state.carry.size() < 2u * rkdv::kLargestFrameSamples)
        state.carry.assign(2u * rkdv::kLargestFrameSamples, 0);
    const std::int32_t wanted = std::min(KSRequestedSamples(*record, true, state), most);
    // Pairs left over from the last frame go first, as they come before anything the output will
    // deliver now.
    std::int32_t stored = std::min(state.carryCount, wanted);
    if (stored > 0) {
        KSStoreMix(frame, state.carry.data(), stored, record, 0, pal);
        // Moves the unused pairs to the front. The ranges may overlap, which is fine for a forward
        // copy to a lower place; the test for stored above 0 makes sure that it is lower.
        std::copy(state.carry.begin() + 2 * stored, state.carry.begin() + 2 * state.carryCount, state.carry.begin());
        state.carryCount -= stored;
    }
    // Takes blocks in whatever size they come, at most five a frame, so small blocks can't hold up
    // the loop. If it stops early, the record holds the count that was really stored.
    for (int block = 0; block < 5 && stored < wanted; ++block) {
        const RKSoundSourceData* data = rkdv::GetSoundOutputSourceData(output);
        if (!KSHasMix(data))
            break;
        // With 1602 wanted, 100 carried over and blocks of 1024, the first block is used whole,
        // making 1124. The second gives 478, and its other 546 wait for the next frame.
        const std::int32_t take = std::min(data->sampleCount, wanted - stored);
        KSDecodeMix(data->buffer, take, mix.data());
        KSStoreMix(frame, mix.data(), take, record, stored, pal);
        stored += take;
        // What the frame has no room for plays in the next one; beyond what
        // the carry buffer holds, the surplus is dropped.
        const std::int32_t keep = std::min(data->sampleCount - take, rkdv::kLargestFrameSamples - state.carryCount);
        if (keep > 0) {
            // Starts four bytes per pair after the part already used, and appends behind what is
            // still waiting.
            KSDecodeMix(data->buffer + 4 * take, keep, state.carry.data() + 2 * state.carryCount);
            state.carryCount += keep;
        }
    }
    // Partly filled frames keep what they got; only a frame that received nothing is made silent.
    if (stored == 0)
        KSWriteSilence(frame, record);
}

} // namespace

// Replaces a frame's sound with the next piece of the mix. The old packs are read first, because
// their count and rate decide how much to ask for, and the new ones are written last, when the
// stored count is known. Streaming takes sound in blocks and carries the surplus over; otherwise
// one pull serves one frame.
void RKWriteDVFrameAudio(std::uint8_t* frame, RKSoundOutput* output, std::uint8_t formatId, bool streaming)
{
    // Every part is cleared first so that a frame without packs leaves defined values and found at
    // 0.
    RKDVAudioPacks record{};
    RKClearAAUXSource(&record.source);
    RKClearAAUXSourceControl(&record.sourceControl);
    RKClearRecDate(&record.recDate);
    RKClearRecTime(&record.recTime);
    if (frame)
        RKReadDVFrameAAUXPacks(&record, frame);
    // Without a frame there is nowhere to put the mix: the output is left
    // alone so that its next pull still belongs to the next frame.
    if (output && frame) {
        const bool pal = rkdv::IsFiftyFieldFormat(formatId);
        const std::int32_t most = pal ? kRKMaxSamples625 : kRKMaxSamples525;
        std::vector<std::int16_t> mix(2u * most);
        if (streaming)
            KSWriteStreamedFrame(frame, output, &record, pal, most, mix);
        else
            KSWriteMixedFrame(frame, output, &record, pal, most, mix);
    }
    // Applied after the mix and even when there is no output, so the fixed fields always get these
    // values over those read from the frame.
    RKSetDefaultAudioPackValues(&record);
    if (frame)
        RKWriteDVFrameAAUXPacks(&record, frame);
}

// Fills the frame with zero samples and with packs that describe them. Size and field rate follow
// the project's format, not the format id given to RKWriteDVFrameAudio.
void RKWriteSilentDVFrameAudio(std::uint8_t* frame)
{
    RKAssertNotNull(frame, "RKDVAudio", __LINE__);
    rkdv::AudioState& state = rkdv::DVAudioState();
    if (state.silence.size() < 2u * rkdv::kLargestFrameSamples)
        state.silence.assign(2u * rkdv::kLargestFrameSamples, 0);
    // Silence breaks the run of sound, so waiting samples are given up.
    state.carryCount = 0;
    const bool pal = rkdv::IsFiftyFieldFormat(rkdv::ProjectFormat());
    RKDVAudioPacks record{};
    RKClearAAUXSource(&record.source);
    RKClearAAUXSourceControl(&record.sourceControl);
    RKClearRecDate(&record.recDate);
    RKClearRecTime(&record.recTime);
    record.found = 1;
    // Never more than the frame has places for, whatever the rate says.
    const std::int32_t samples = std::min(KSNominalSampleCount(), pal ? kRKMaxSamples625 : kRKMaxSamples525);
    record.source.samplesPerFrame = samples;
    record.source.sampleRate = 48000;
    record.source.quantization = 16;
    RKSetDefaultAudioPackValues(&record);
    record.source.fieldRate = pal ? 50 : 60;
    // Two values for each pair, because KSStoreSamples reads interleaved stereo.
    std::fill_n(state.silence.begin(), 2 * samples, std::int16_t{0});
    // The packs can go in before the samples because the record is already complete: the store
    // sets the same rate, field rate, quantization and count again, and only in this local copy.
    RKWriteDVFrameAAUXPacks(&record, frame);
    KSStoreSamples(frame, state.silence.data(), samples, &record, 0, pal);
}
