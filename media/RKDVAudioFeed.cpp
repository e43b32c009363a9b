// DV audio work buffers, concealment, level and fades.
#include "media/RKDVAudioFeed.h"
#include "media/RKDVAudioTables.h"
#include "media/internal/DVAudioState.h"
#include "media/internal/DVCoreAccess.h"
#include "core/RKException.h"
#include "media/RKSoundStreamRecords.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

// Turns the sound of DV frames into buffers of big-endian stereo pairs for a sound stream, and
// edits the sound inside frames in place. Feeding reads a frame's audio information, copies its
// samples through the position tables, blends or fades them by speed and queues the buffer. Repair
// extracts, patches and reinserts samples, while the frame fade works pair by pair on the frame
// itself. The tail blend and the repair keep state in rkdv::DVAudioState, so the order of frames
// matters to them, and RKResetDVAudioState must have sized the buffers there or both do nothing.
void RKResetDVAudioState(std::uint8_t)
{
    rkdv::AudioState& state = rkdv::DVAudioState();
    state.invalid16Left = state.invalid16Right = state.invalid12Left = state.invalid12Right = 0;
    // Sized for the largest format, whatever the format asked for: a later
    // 625/50 frame must fit a buffer made during 525/60.
    if (state.work.size() < 2u * rkdv::kLargestFrameSamples)
        state.work.assign(2u * rkdv::kLargestFrameSamples, 0);
    state.carryCount = 0;
    // A zeroed tail, not an empty one: blends before the first kept tail then run towards silence,
    // while an empty tail would switch RKSmoothDVAudioTail off.
    state.keptTail.assign(2u * rkdv::kKeptTailPairs, 0);
}

// Empties the vectors but leaves the counters and the repaired flag. Until the next reset,
// RKSmoothDVAudioTail and RKRepairDVFrameAudio find an empty buffer and return without touching
// any samples.
void RKDisposeDVAudioBuffers()
{
    rkdv::AudioState& state = rkdv::DVAudioState();
    state.work = {};
    state.keptTail = {};
    state.silence = {};
}

void RKTermDVAudio() { RKDisposeDVAudioBuffers(); }

namespace {

// 16.16 fixed point, unsigned because 48000 << 16 is 3145728000, more than a signed 32-bit integer
// holds.
constexpr std::uint32_t kRate48k = 48000u << 16;

// One frame of silence at 48 kHz: 1920 pairs at 25 frames per second,
// 1601 at 29.97, never more than the buffer holds.
void KSFillSilence(RKSoundStreamBuffer* buffer, std::uint8_t formatId)
{
    // 48000 / 25 is exactly 1920 pairs; 48000 / 29.97 is about 1601.6, cut to 1601. A negative
    // capacity gives zero frames, not a negative fill length.
    const std::int32_t nominal = rkdv::IsFiftyFieldFormat(formatId) ? 1920 : 1601;
    buffer->frames = std::max(0, std::min(nominal, buffer->capacity));
    buffer->rate = kRate48k;
    if (buffer->data)
        std::fill_n(buffer->data, 4 * buffer->frames, std::uint8_t{0});
    // The caller's tag is not used for silence, so a frame that had no sound or failed to copy is
    // marked -1.
    buffer->tag = -1;
}

// Gathers the pairs as native integers first, because the blend and the fade calculate with whole
// samples, and splits them into big-endian bytes at the end. A speed above 1 blends the tail by
// position, 1 leaves the samples alone and a negative speed fades both ends. Reverse turns round
// the order of the pairs, not the channels within a pair.
std::int32_t KSCopyFrameAudio(std::int32_t code, RKSoundStreamBuffer* buffer, const std::uint8_t* frame,
                              const RKDVAudioInfo* info, bool reverse, std::int32_t position, std::int32_t speed,
                              bool twelveBit)
{
    RKAssertNotNull(buffer, "RKDVAudio", __LINE__);
    RKAssertNotNull(frame, "RKDVAudio", __LINE__);
    RKAssertNotNull(info, "RKDVAudio", __LINE__);
    if (speed == 0 || position < 0)
        RKThrowArgumentFailure();
    const bool pal = code == 2 || code == 6;
    if (info->samplesPerFrame > buffer->capacity || !buffer->data)
        RKThrowArgumentFailure();
    // A pack may claim more samples than the frame has places for (a 12-bit
    // frame holds fewer pairs than its size field reaches): only the places
    // there are are read.
    const std::int32_t places = twelveBit ? (pal ? kRKMaxPairs12Bit625 : kRKMaxPairs12Bit525)
                                          : (pal ? kRKMaxSamples625 : kRKMaxSamples525);
    // A 12-bit 525/60 pack that claims 1600 samples is cut to the 1080 entries of its table;
    // without this n would run past the table's end. A negative claim becomes zero.
    const std::int32_t samples = std::clamp(info->samplesPerFrame, 0, places);
    const RKDVAudioTables& tables = RKGetDVAudioTables();
    std::vector<std::int16_t> pairs(2u * samples);
    for (std::int32_t i = 0; i < samples; ++i) {
        const std::int32_t n = reverse ? samples - 1 - i : i;
        if (twelveBit) {
            // Three bytes hold one pair: the high eight bits of left, those of right, then both
            // low nibbles with left's on top. Adding 2048 turns the signed code into a table
            // index: for left, bytes FF and F0 give -16 + 15 + 2048 = 2047, the entry of code -1,
            // which expands to -1.
            const std::uint8_t* at = frame + (pal ? tables.pairs12_625 : tables.pairs12_525)[n];
            pairs[2 * i] = tables.expand12[static_cast<std::int8_t>(at[0]) * 16 + (at[2] >> 4) + 2048];
            pairs[2 * i + 1] = tables.expand12[static_cast<std::int8_t>(at[1]) * 16 + (at[2] & 15) + 2048];
        } else {
            const std::uint8_t* a = frame + (pal ? tables.channel1_625 : tables.channel1_525)[n];
            const std::uint8_t* b = frame + (pal ? tables.channel2_625 : tables.channel2_525)[n];
            pairs[2 * i] = static_cast<std::int16_t>(a[0] << 8 | a[1]);
            pairs[2 * i + 1] = static_cast<std::int16_t>(b[0] << 8 | b[1]);
        }
    }
    // The blend and the fade index by samplesPerFrame, so they must see the clamped count or they
    // would reach beyond pairs.
    RKDVAudioInfo copied = *info;
    copied.samplesPerFrame = samples;
    if (speed > 1)
        RKSmoothDVAudioTail(pairs.data(), &copied, position, speed);
    else if (speed < 0)
        RKFadeDVAudioEnds(pairs.data(), &copied, speed);
    for (std::int32_t i = 0; i < 2 * samples; ++i) {
        buffer->data[2 * i] = static_cast<std::uint8_t>(pairs[i] >> 8);
        buffer->data[2 * i + 1] = static_cast<std::uint8_t>(pairs[i]);
    }
    return samples;
}

void KSFillFromFrame(RKSoundStreamBuffer* buffer, const std::uint8_t* frame, std::uint8_t formatId, bool reverse,
                     std::int32_t position, std::int32_t speed, std::int32_t tag)
{
    RKDVAudioInfo info;
    rkdv::ReadFrameAudioInfo(frame, formatId, &info);
    if (!info.found) {
        KSFillSilence(buffer, formatId);
        return;
    }
    if (info.samplesPerFrame > buffer->capacity)
        RKThrowArgumentFailure();
    // The position tables follow the frame's own fiftyFields flag; formatId only serves to read
    // the information and to size silence.
    const std::int32_t code = info.fiftyFields ? 2 : 1;
    // The count comes from the copy, not from the pack, since the copy may have clamped it.
    buffer->frames = info.quantization == 0
                         ? RKCopyDVFrameAudio16(code, buffer, frame, &info, reverse, position, speed)
                         : RKCopyDVFrameAudio12(code, buffer, frame, &info, reverse, position, speed);
    buffer->tag = tag;
    buffer->rate = static_cast<std::uint32_t>(info.sampleRate) << 16;
}

} // namespace

void RKFeedDVFrameAudioToSoundStream(RKSoundStream* stream, const _RKClip* clip, const std::uint8_t* frame,
                                     std::uint8_t formatId, std::intptr_t argument, std::int32_t position,
                                     std::int32_t speed, std::int32_t tag)
{
    if (!stream)
        return;
    const bool reverse = rkdv::ClipIsReversed(clip);
    // No free buffer: this frame's sound is dropped, and the stream still
    // plays what is queued.
    if (RKSoundStreamBuffer* buffer = rkdv::GetFreeSoundStreamBuffer(stream)) {
        try {
            KSFillFromFrame(buffer, frame, formatId, reverse, position, speed, tag);
        } catch (...) {
            // The stream has only a few buffers and no way to take one back
            // unplayed: a buffer kept here would be lost to it for good.
            KSFillSilence(buffer, formatId);
            rkdv::QueueSoundStreamBuffer(stream, buffer);
            // Leaves before the stream is started and fed, so the silent buffer just waits in the
            // queue.
            throw;
        }
        rkdv::QueueSoundStreamBuffer(stream, buffer);
    }
    rkdv::StartSoundStream(stream, argument);
    rkdv::FeedSoundStream(stream, argument);
}

std::int32_t RKCopyDVFrameAudio16(std::int32_t code, RKSoundStreamBuffer* buffer, const std::uint8_t* frame,
                                  const RKDVAudioInfo* info, bool reverse, std::int32_t position, std::int32_t speed)
{
    return KSCopyFrameAudio(code, buffer, frame, info, reverse, position, speed, false);
}

std::int32_t RKCopyDVFrameAudio12(std::int32_t code, RKSoundStreamBuffer* buffer, const std::uint8_t* frame,
                                  const RKDVAudioInfo* info, bool reverse, std::int32_t position, std::int32_t speed)
{
    return KSCopyFrameAudio(code, buffer, frame, info, reverse, position, speed, true);
}

// With speed n, position n stores the frame's last kKeptTailPairs pairs, and positions 1 to n - 1
// blend their own tail towards the stored one. Other positions, and frames shorter than the tail,
// stay as they are.
void RKSmoothDVAudioTail(std::int16_t* data, const RKDVAudioInfo* info, std::int32_t position, std::int32_t speed)
{
    rkdv::AudioState& state = rkdv::DVAudioState();
    if (!data || !info || position <= 0 || position > speed || state.keptTail.empty())
        return;
    const std::int32_t samples = info->samplesPerFrame;
    if (samples < rkdv::kKeptTailPairs)
        return;
    std::int16_t* tail = data + 2 * (samples - rkdv::kKeptTailPairs);
    if (position == speed) {
        std::copy_n(tail, 2 * rkdv::kKeptTailPairs, state.keptTail.begin());
        return;
    }
    for (std::int32_t k = 0; k < rkdv::kKeptTailPairs; ++k) {
        // The weight starts at 0, so the blend joins the samples before it without a step; halfway
        // both tails count equally, and it ends just below 1.
        const float weight = static_cast<float>(k) / rkdv::kKeptTailPairs;
        for (int c = 0; c < 2; ++c) {
            const float mixed = tail[2 * k + c] * (1.0f - weight) + state.keptTail[2 * k + c] * weight;
            tail[2 * k + c] = static_cast<std::int16_t>(static_cast<std::int32_t>(mixed));
        }
    }
}

// k is the distance from an end and k / 64 the gain there. In a frame of 128 pairs or more, the
// outermost pairs become silent, those at k = 32 are halved and those from k = 64 on keep their
// level.
void RKFadeDVAudioEnds(std::int16_t* data, const RKDVAudioInfo* info, std::int32_t speed)
{
    if (!data || !info || speed >= 0)
        return;
    const std::int32_t samples = info->samplesPerFrame;
    for (std::int32_t k = 0; k < 64 && k < samples; ++k) {
        for (std::int32_t pair : {k, samples - 1 - k})
            for (int c = 0; c < 2; ++c)
                data[2 * pair + c] = static_cast<std::int16_t>(data[2 * pair + c] * k / 64);
    }
}

// A channel counts as bad from two invalid samples on. One bad channel takes the other's samples,
// two become silence, and the next frame with no bad channel is faded in. The repaired flag
// carries this from one call to the next, so frames must come in playing order.
void RKRepairDVFrameAudio(std::uint8_t* frame)
{
    rkdv::AudioState& state = rkdv::DVAudioState();
    if (state.work.empty())
        return;
    RKAssertNotNull(frame, "RKDVAudio", __LINE__);
    // Zeroed right before the extraction and read right after it, so that the counts speak for
    // this frame alone.
    state.invalid16Left = state.invalid16Right = state.invalid12Left = state.invalid12Right = 0;
    RKDVAudioInfo info;
    std::int32_t count = 0;
    RKExtractDVFrameAudio(frame, &info, state.work.data(), static_cast<std::int32_t>(state.work.size() * 2), &count);
    if (count == 0)
        return;
    const bool leftBad = state.invalid12Left >= 2 || state.invalid16Left >= 2;
    const bool rightBad = state.invalid12Right >= 2 || state.invalid16Right >= 2;
    std::int16_t* samples = state.work.data();
    if (!leftBad && !rightBad) {
        if (!state.repaired)
            return;
        // Ramps in after repaired sound: with n = 32, pair 0 is muted and pair 16 halved. A
        // shorter frame ramps over its whole length.
        const std::int32_t n = std::min(32, count);
        for (std::int32_t k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c)
                samples[2 * k + c] = static_cast<std::int16_t>(samples[2 * k + c] * k / n);
        state.repaired = 0;
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            if (leftBad && rightBad)
                samples[2 * i] = samples[2 * i + 1] = 0;
            else if (leftBad)
                samples[2 * i] = samples[2 * i + 1];
            else
                samples[2 * i + 1] = samples[2 * i];
        }
        state.repaired = 1;
    }
    RKInsertDVFrameAudio(frame, &info, samples, count);
}

std::int32_t RKGetDVFrameAudioLevel(const std::uint8_t* frame)
{
    std::vector<std::int16_t> samples(2u * rkdv::kLargestFrameSamples);
    RKDVAudioInfo info;
    std::int32_t count = 0;
    RKExtractDVFrameAudio(frame, &info, samples.data(), static_cast<std::int32_t>(samples.size() * 2), &count);
    // Returning here also keeps the average below from dividing by zero.
    if (count == 0)
        return 0;
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < 2 * count; ++i)
        sum += std::abs(static_cast<std::int32_t>(samples[i]));
    return static_cast<std::int32_t>(sum / (2 * count) / 32768);
}

// Divides each pair by its place counted from one end. With direction -1 pair i is divided by 1 +
// i, so the sound falls away from the start; otherwise by samples - i, so the last pair keeps its
// level. As i stays below samples, the divisor is at least 1.
void RKFadeDVFrameAudio(std::uint8_t* frame, std::int32_t direction)
{
    RKDVAudioInfo info;
    RKReadDVFrameAudioInfo(frame, &info);
    if (!info.found)
        return;
    const bool pal = info.fiftyFields != 0;
    const bool twelve = info.quantization == 1;
    const std::int32_t samples =
        twelve ? std::min(info.samplesPerFrame, pal ? kRKMaxPairs12Bit625 : kRKMaxPairs12Bit525) : info.samplesPerFrame;
    auto divisor = [&](std::int32_t i) { return direction == -1 ? 1 + i : samples - i; };
    std::vector<std::int32_t> pairs(2u * samples);
    bool loud = false;
    for (std::int32_t i = 0; i < samples; ++i) {
        RKReadDVFrameSamplePair(frame, i, pal, twelve, &pairs[2 * i], &pairs[2 * i + 1]);
        // The limit is what a full-scale sample comes to after its division, 8192 for a divisor of
        // 4. When no sample exceeds its limit the frame is not written, so samples already divided
        // this way are not divided again.
        const std::int32_t limit = 32768 / divisor(i);
        loud = loud || std::abs(pairs[2 * i]) > limit || std::abs(pairs[2 * i + 1]) > limit;
    }
    if (!loud)
        return;
    for (std::int32_t i = 0; i < samples; ++i)
        RKWriteDVFrameSamplePair(frame, i, pal, twelve, pairs[2 * i] / divisor(i), pairs[2 * i + 1] / divisor(i));
}
