// The playback mix: sound tracks read through their edits, scaled by
// their volume or the tween track that drives it, and summed.
#include "platform/media/KSModifierTracks.h"
#include "platform/media/KSSoundMix.h"
#include "platform/media/internal/DescriptionAtoms.h"
#include "platform/media/internal/SoundCodec.h"
#include "platform/media/internal/TweenEvaluation.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Sums a movie's sound tracks into interleaved float frames and reports one track's gain at a
// movie time. For each output frame, MixMovieSound maps the movie time through the track's edits
// to a media time, asks a SoundReader for the source frame there, scales it and adds it.
// SoundReader reads uncompressed sound itself in blocks and hands other formats to a PacketReader,
// which decodes packet by packet. Both cache what they read last, so they are cheapest when times
// move forward. Readers hold on to a read failure, which the mix picks up after each track while
// still mixing the rest.
enum class SampleCoding { SignedBE, SignedLE, OffsetBinary, FloatBE, FloatLE };

struct PcmLayout {
    SampleCoding coding = SampleCoding::SignedBE;
    int bytesPerSample = 2;
    int channels = 1;
    // 16-bit stereo gives 2 * 2 = 4 bytes.
    int BytesPerFrame() const { return bytesPerSample * channels; }
};

// Whether an 'enda' atom marks the samples little-endian ('in24', 'in32',
// 'fl32', 'fl64' are big-endian without one). Movie files keep it either
// among the description's own atoms or inside its 'wave' atom.
bool KSLittleEndian(const std::vector<std::uint8_t>& description)
{
    std::vector<std::uint8_t> endian;
    // The atom holds a big-endian 16-bit value, so the flag is in its second byte. A shorter
    // payload counts as no mark.
    return ksmodel::FindSoundDescriptionAtom(description, FourCC("enda"), &endian) && endian.size() >= 2 &&
           endian[1] == 1;
}

// An empty result means the sound cannot be read as plain samples; SoundReader then tries a
// decoder.
std::optional<PcmLayout> KSLayoutOf(const std::vector<std::uint8_t>& description)
{
    if (description.size() < sizeof(SoundDescription))
        return std::nullopt;
    SoundDescription d;
    std::memcpy(&d, description.data(), sizeof d);
    PcmLayout layout;
    layout.channels = d.numChannels;
    const int bits = d.sampleSize;
    const OSType format = d.dataFormat;
    // The bit count rounds up to whole bytes: 12 bits take (12 + 7) / 8 = 2. 'NONE' with 8 bits or
    // fewer falls through to the offset binary case below.
    if (format == k16BitBigEndianFormat || (format == FourCC("NONE") && bits > 8)) {
        layout.coding = SampleCoding::SignedBE;
        layout.bytesPerSample = (bits + 7) / 8;
    } else if (format == k16BitLittleEndianFormat) {
        layout.coding = SampleCoding::SignedLE;
        layout.bytesPerSample = (bits + 7) / 8;
    } else if (format == k8BitOffsetBinaryFormat || format == FourCC("NONE")) {
        layout.coding = SampleCoding::OffsetBinary;
        layout.bytesPerSample = 1;
    } else if (format == FourCC("in24") || format == FourCC("in32")) {
        layout.coding = KSLittleEndian(description) ? SampleCoding::SignedLE : SampleCoding::SignedBE;
        layout.bytesPerSample = format == FourCC("in24") ? 3 : 4;
    } else if (format == FourCC("fl32") || format == FourCC("fl64")) {
        layout.coding = KSLittleEndian(description) ? SampleCoding::FloatLE : SampleCoding::FloatBE;
        layout.bytesPerSample = format == FourCC("fl32") ? 4 : 8;
    } else {
        return std::nullopt;
    }
    // Integer samples are put together in a 32-bit word, so more than 4 bytes would make the
    // sign-extension shift in KSDecodeSample negative. Only the float codings may use 8.
    if (layout.channels < 1 || layout.channels > 64 || layout.bytesPerSample < 1 || layout.bytesPerSample > 8 ||
        (layout.coding != SampleCoding::FloatBE && layout.coding != SampleCoding::FloatLE &&
         layout.bytesPerSample > 4))
        return std::nullopt;
    return layout;
}

// Turns the one sample at p into a float, with integers scaled to the range from -1 up to just
// under 1. The caller must provide bytesPerSample readable bytes.
float KSDecodeSample(const std::uint8_t* p, const PcmLayout& layout)
{
    const int n = layout.bytesPerSample;
    switch (layout.coding) {
    case SampleCoding::OffsetBinary:
        // Silence is 128: a byte of 0 gives -1, 128 gives 0 and 255 gives about 0.992.
        return (static_cast<int>(p[0]) - 128) / 128.0f;
    case SampleCoding::FloatBE:
    case SampleCoding::FloatLE:
        if (n == 4) {
            // The bytes are put in big-endian order first, so KSReadBE32 yields the right bits
            // whatever the order of the host. Float samples are not clamped and may exceed ±1.
            std::uint8_t be[4];
            for (int i = 0; i < 4; ++i)
                be[i] = layout.coding == SampleCoding::FloatBE ? p[i] : p[3 - i];
            const std::uint32_t bits = KSReadBE32(be);
            float value;
            std::memcpy(&value, &bits, 4);
            return value;
        } else {
            std::uint8_t be[8];
            for (int i = 0; i < 8; ++i)
                be[i] = layout.coding == SampleCoding::FloatBE ? p[i] : p[7 - i];
            const std::uint64_t bits = KSReadBE64(be);
            double value;
            std::memcpy(&value, &bits, 8);
            return static_cast<float>(value);
        }
    case SampleCoding::SignedBE:
    case SampleCoding::SignedLE: {
        std::uint32_t word = 0;
        for (int i = 0; i < n; ++i) {
            // Little-endian samples are walked from their last byte, so the most significant byte
            // enters the word first in both codings.
            const int from = layout.coding == SampleCoding::SignedBE ? i : n - 1 - i;
            word = (word << 8) | p[from];
        }
        // Sign-extend the n-byte value, then scale to ±1.
        const int shift = 32 - 8 * n;
        // For the 3 bytes FF FF FE the word is 0x00FFFFFE; shifted left by 8 it is 0xFFFFFE00, and
        // shifted back it is -2.
        const auto value = static_cast<std::int32_t>(word << shift) >> shift;
        // For 2 bytes the divisor is 2^15 = 32768, so -32768 becomes exactly -1.
        return static_cast<float>(value / std::ldexp(1.0, 8 * n - 1));
    }
    }
    return 0;
}

// Decodes the packets of one compressed sound media in order, keeping the
// frames of the packet decoded last. A jump decodes a few packets before
// the wanted one first (the decoder's preroll).
class PacketReader {
public:
    explicit PacketReader(const MediaRecord* media) : mMedia(media) {}

    // Must succeed before Channels or FrameAt is called, as both use mDecoder without a check.
    // SoundReader keeps only a reader that opened.
    bool Open()
    {
        if (mMedia->descriptions.empty())
            return false;
        // One decoder serves the media: every description must name the
        // coding of the first.
        const std::vector<std::uint8_t>& first = mMedia->descriptions.front();
        // Bytes 4 to 7 of a sample description hold its format code, hence the minimum of 8 bytes.
        for (const auto& description : mMedia->descriptions)
            if (description.size() < 8 || first.size() < 8 ||
                std::memcmp(description.data() + 4, first.data() + 4, 4) != 0)
                return false;
        return kscodec::MakeSoundDecoder(first, &mDecoder) == noErr;
    }
    int Channels() const { return mDecoder->Channels(); }
    OSErr Failure() const { return mFailure; }

    // Copies the frame playing at the media time. On false, channelsOut is untouched: the time is
    // in no sample, the packet could not be read, or it decoded to too few frames.
    bool FrameAt(double mediaTime, float* channelsOut)
    {
        const auto time = static_cast<std::int64_t>(std::floor(mediaTime));
        const std::int64_t number = ksmodel::SampleNumberAt(*mMedia, time);
        const ksmodel::SampleRun* run = ksmodel::RunOfSample(*mMedia, number);
        if (!run)
            return false;
        // Frames within one packet come from the cache; only a change of packet costs a read and a
        // decode.
        if (number != mCachedSample && !Load(number))
            return false;
        // In a run that starts at time 1000 with sample 10 and lasts 1024 per sample, sample 12
        // starts at 1000 + 2 * 1024 = 3048.
        const std::int64_t start = run->firstTime + (number - run->firstSample) * std::int64_t{run->duration};
        // A decoder that reports no rate is taken to run at the media's time scale, one frame per
        // unit.
        const int rate = mDecoder->SampleRate() > 0 ? mDecoder->SampleRate() : mMedia->timeScale;
        // At 44100 frames per second and a time scale of 600, a time 10 units into the packet is
        // frame 10 * 44100 / 600 = 735.
        const auto frame =
            static_cast<std::int64_t>((mediaTime - static_cast<double>(start)) * rate / mMedia->timeScale);
        const int channels = Channels();
        const auto frames = static_cast<std::int64_t>(mCache.size()) / channels;
        if (frame < 0 || frame >= frames)
            return false;
        std::memcpy(channelsOut, mCache.data() + frame * channels, sizeof(float) * static_cast<std::size_t>(channels));
        return true;
    }

private:
    bool Load(std::int64_t number)
    {
        std::int64_t from = number;
        // The packet right after the last one fed continues the decoder's state. Any other request
        // flushes it and backs up: with a preroll of 2, a jump to packet 50 feeds 48, 49 and 50.
        if (mLastFed < 0 || number != mLastFed + 1) {
            mDecoder->Flush();
            from = std::max<std::int64_t>(0, number - mDecoder->Preroll());
        }
        mCache.clear();
        std::vector<float> scratch;
        for (std::int64_t s = from; s <= number; ++s) {
            if (OSErr status = ksmodel::ReadSample(*mMedia, s, &mBytes)) {
                if (!mFailure)
                    mFailure = status;
                // The decoder has now missed a packet, so the next load must flush and preroll
                // again.
                mLastFed = -1;
                return false;
            }
            scratch.clear();
            // A damaged packet is silence; the ones after it still decode.
            mDecoder->Decode(mBytes.data(), mBytes.size(), &scratch);
            // Preroll packets are decoded only for their effect on the decoder; their frames are
            // thrown away.
            if (s == number)
                mCache.swap(scratch);
        }
        mLastFed = number;
        // Set even if the packet decoded to nothing, so a damaged one is not decoded again for
        // each frame that falls in it.
        mCachedSample = number;
        return true;
    }

    // Not owned; the media must outlive the reader.
    const MediaRecord* mMedia;
    std::unique_ptr<kscodec::SoundDecoder> mDecoder;
    std::vector<std::uint8_t> mBytes;
    std::vector<float> mCache;
    std::int64_t mCachedSample = -1;
    std::int64_t mLastFed = -1;
    OSErr mFailure = noErr;
};

// Decodes the frames of one sound media, a block at a time.
class SoundReader {
public:
    explicit SoundReader(const MediaRecord* media) : mMedia(media)
    {
        if (!media->descriptions.empty())
            mLayout = KSLayoutOf(media->descriptions.front());
        for (const auto& description : media->descriptions)
            if (KSLayoutOf(description).has_value() != mLayout.has_value())
                mLayout.reset(); // sound whose coding changes midway is not ours to guess
        // If the decoder does not open either, both members stay empty, Readable is false and
        // Channels is 0.
        if (!mLayout) {
            auto packets = std::make_unique<PacketReader>(media);
            if (packets->Open())
                mPackets = std::move(packets);
        }
    }
    bool Readable() const { return mLayout.has_value() || mPackets; }
    OSErr Failure() const { return mPackets ? mPackets->Failure() : mFailure; }
    int Channels() const { return mLayout ? mLayout->channels : mPackets ? mPackets->Channels() : 0; }

    // The frame playing at the media time into channelsOut; false in no sample.
    bool FrameAt(double mediaTime, float* channelsOut)
    {
        if (mPackets)
            return mPackets->FrameAt(mediaTime, channelsOut);
        const auto& runs = mMedia->runs;
        const auto t = static_cast<std::int64_t>(std::floor(mediaTime));
        // Runs are in order of firstTime. With runs starting at 0, 1000 and 2500, time 1700 finds
        // the one at 2500, and the step back below gives the one at 1000. Landing on the first run
        // means the time lies before all of them.
        auto run = std::upper_bound(runs.begin(), runs.end(), t,
                                    [](std::int64_t time, const ksmodel::SampleRun& r) { return time < r.firstTime; });
        if (run == runs.begin())
            return false;
        --run;
        const int frameBytes = mLayout->BytesPerFrame();
        // A sample smaller than one frame would make framesPerSample zero and the division below
        // meaningless.
        if (run->duration <= 0 || run->sampleSize < static_cast<std::uint32_t>(frameBytes))
            return false;
        // Bytes that do not fill a frame are left out: 4098 bytes at 4 per frame are 1024 frames
        // with 2 bytes over.
        const std::int64_t framesPerSample = run->sampleSize / frameBytes;
        // A frame need not last one media unit: 1024 frames in a sample lasting 512 units take 0.5
        // each.
        const double unitsPerFrame = static_cast<double>(run->duration) / static_cast<double>(framesPerSample);
        const auto frame = static_cast<std::int64_t>((mediaTime - static_cast<double>(run->firstTime)) / unitsPerFrame);
        // The run found may end before the time asked for, which then lies past its last frame.
        if (frame < 0 || frame >= framesPerSample * run->count)
            return false;
        const auto runIndex = static_cast<std::size_t>(run - runs.begin());
        // The cache holds consecutive frames of a single run, so both the run and the range must
        // match.
        if (runIndex != mCachedRun || frame < mCachedFirst || frame >= mCachedFirst + mCachedFrames)
            if (!Fill(*run, runIndex, frame, framesPerSample))
                return false;
        std::memcpy(channelsOut, mCache.data() + (frame - mCachedFirst) * mLayout->channels,
                    sizeof(float) * static_cast<std::size_t>(mLayout->channels));
        return true;
    }

private:
    // Reads and decodes up to kBlockFrames frames, starting at the one asked for, so playing
    // forward refills once per block while a step back before the block refills at once. The frame
    // must lie within the run.
    bool Fill(const ksmodel::SampleRun& run, std::size_t runIndex, std::int64_t frame, std::int64_t framesPerSample)
    {
        constexpr std::int64_t kBlockFrames = 8192;
        const PcmLayout& layout = *mLayout;
        const std::int64_t frameBytes = layout.BytesPerFrame();
        // The samples of a run lie back to back: frames are read across them,
        // unless samples carry bytes after their frames (then one at a time).
        const std::int64_t sample = frame / framesPerSample;
        const std::int64_t inSample = frame % framesPerSample;
        const bool packed = run.sampleSize % frameBytes == 0;
        // With 1024 frames per sample, frame 2500 is frame 452 of sample 2. If samples carry extra
        // bytes, only the 1024 - 452 = 572 frames left in that sample can be read in one piece.
        const std::int64_t available = packed ? framesPerSample * run.count - frame : framesPerSample - inSample;
        const std::int64_t count = std::min(kBlockFrames, available);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * frameBytes));
        // Data reference indexes count from 1, so 0 is as invalid as one past the end.
        if (run.dataRefIndex < 1 || run.dataRefIndex > mMedia->dataRefs.size()) {
            mFailure = badDataRefIndex;
            return false;
        }
        // With a run at offset 1000, samples of 4096 bytes and 4-byte frames, frame 2500 is read
        // from 1000 + 2 * 4096 + 452 * 4 = 11000.
        if (OSErr status = ksmodel::ReadData(mMedia->dataRefs[run.dataRefIndex - 1],
                                             run.offset + sample * run.sampleSize + inSample * frameBytes, bytes.size(),
                                             bytes.data())) {
            if (!mFailure)
                mFailure = status;
            return false;
        }
        // The cache and its position change only after the read succeeded, so a failure leaves the
        // previous block usable.
        mCache.resize(static_cast<std::size_t>(count * layout.channels));
        for (std::size_t i = 0; i < mCache.size(); ++i)
            mCache[i] = KSDecodeSample(bytes.data() + i * static_cast<std::size_t>(layout.bytesPerSample), layout);
        mCachedRun = runIndex;
        mCachedFirst = frame;
        mCachedFrames = count;
        return true;
    }

    const MediaRecord* mMedia;
    std::optional<PcmLayout> mLayout;
    std::unique_ptr<PacketReader> mPackets;
    std::vector<float> mCache;
    // No run has this index, so the first request always fills the cache.
    std::size_t mCachedRun = static_cast<std::size_t>(-1);
    std::int64_t mCachedFirst = 0;
    std::int64_t mCachedFrames = 0;
    OSErr mFailure = noErr;
};

// The tween track that drives the sound track's volume, or none.
const TrackRecord* KSVolumeModifierOf(const TrackRecord* sound)
{
    const MediaRecord* media = sound->media.get();
    if (!media || media->inputMap.empty())
        return nullptr;
    Handle map = nullptr;
    // The input map is stored as plain bytes, while the atom calls need a handle; this temporary
    // copy is disposed of before returning.
    if (PtrToHand(media->inputMap.data(), &map, static_cast<long>(media->inputMap.size())))
        return nullptr;
    const TrackRecord* driver = nullptr;
    const short inputs = KSCountChildrenOfType(map, kParentAtomIsContainer, kTrackModifierInput);
    // The first input that leads to a usable tween track wins; the others are not looked at.
    for (short i = 1; i <= inputs && !driver; ++i) {
        KSAtomID referenceIndex = 0;
        const KSAtom input = KSFindChildByIndex(map, kParentAtomIsContainer, kTrackModifierInput, i, &referenceIndex);
        std::uint8_t kind[4];
        long actual = 0;
        const KSAtom type = KSFindChildByIndex(map, input, kTrackModifierType, 1, nullptr);
        // The checks run left to right, so the data is copied only if the atom exists and compared
        // only if exactly 4 bytes arrived.
        if (!type || KSCopyAtomDataToPtr(map, type, true, 4, kind, &actual) || actual != 4 ||
            static_cast<std::int32_t>(KSReadBE32(kind)) != kTrackModifierTypeVolume)
            continue;
        // The input atom's ID is the index of the track's modifier reference it describes.
        Track referenced = GetTrackReference(const_cast<TrackRecord*>(sound), kTrackReferenceModifier, referenceIndex);
        if (referenced && referenced->media && referenced->media->handlerType == TweenMediaType)
            driver = referenced;
    }
    DisposeHandle(map);
    return driver;
}

bool KSIsHeard(const TrackRecord& track)
{
    return track.enabled && (track.usage & trackUsageInMovie) && track.media &&
           track.media->handlerType == SoundMediaType;
}

} // namespace

// Returns the track's own gain, without the movie's volume that the mix also applies. Zero can
// mean a null track, one that is not heard, or real silence; only the null track sets an error
// here.
double KSGetSoundTrackGain(Track soundTrack, TimeValue movieTime)
{
    if (!soundTrack) {
        ksmodel::SetError(invalidTrack);
        return 0;
    }
    ksmodel::SetError(noErr);
    if (!KSIsHeard(*soundTrack))
        return 0;
    // Volumes have 8 fractional bits: 256 is full and 128 gives 0.5.
    double gain = soundTrack->volume / 256.0;
    if (const TrackRecord* driver = KSVolumeModifierOf(soundTrack)) {
        ksmodel::TweenEvaluator evaluator(driver);
        double value = 0;
        // If the tween has no value at this time, the track's volume stands alone.
        if (evaluator.ValueAt(movieTime, &value))
            gain *= value / 256.0;
    }
    return gain;
}

OSErr KSMixMovieSound(Movie movie, TimeValue startTime, long frameCount, double sampleRate, short channels,
                      float* out)
{
    return ksmodel::MixMovieSound(movie, startTime, frameCount, sampleRate, channels, out);
}

// Overwrites out with frameCount * channels interleaved floats. A track that cannot be read does
// not stop the others, so a failing status may still come with a usable mix. Sums are not clamped
// and can exceed ±1 when several tracks are loud.
OSErr ksmodel::MixMovieSound(MovieRecord* movie, double startTime, long frameCount, double sampleRate, short channels,
                             float* out)
{
    if (!movie)
        return ksmodel::Fail(invalidMovie);
    // The negated comparisons also refuse NaN, which would pass a plain test such as sampleRate <=
    // 0.
    if (frameCount < 0 || !(sampleRate > 0) || (channels != 1 && channels != 2) || (frameCount > 0 && !out) ||
        !(startTime >= 0))
        return ksmodel::Fail(paramErr);
    // Tracks are added into the buffer, so it must start at zero; gaps, empty edits and unreadable
    // stretches stay silent.
    std::fill(out, out + frameCount * channels, 0.0f);
    const double movieGain = movie->volume / 256.0;
    // A movie time scale of 600 at 48000 frames per second gives 0.0125 units per frame.
    const double unitsPerFrame = movie->timeScale / sampleRate;
    OSErr status = noErr;
    for (const auto& owned : movie->tracks) {
        const TrackRecord& track = *owned;
        if (!KSIsHeard(track))
            continue;
        // Readers live for one call, so each call begins with empty caches and, for compressed
        // sound, a fresh preroll.
        SoundReader reader(track.media.get());
        if (!reader.Readable()) {
            if (!status)
                status = cantFindHandler;
            continue;
        }
        // Looked up once per track, as parsing the input map for each frame would be costly.
        const TrackRecord* driver = KSVolumeModifierOf(&track);
        std::optional<ksmodel::TweenEvaluator> evaluator;
        if (driver)
            evaluator.emplace(driver);
        // A media scale of 44100 in a movie of 600 gives 73.5 media units per movie unit.
        const double toMedia = static_cast<double>(track.media->timeScale) / movie->timeScale;
        const int sourceChannels = reader.Channels();
        std::vector<float> frame(static_cast<std::size_t>(sourceChannels));
        // Time only grows within the loop, so the edit position carries over from frame to frame
        // and the list is walked once.
        std::size_t edit = 0;
        double editStart = 0;
        for (long i = 0; i < frameCount; ++i) {
            const double t = startTime + static_cast<double>(i) * unitsPerFrame;
            // The source frame under the middle of the frame made, so a
            // start that lands a hair before a source frame (the rounding
            // of the time conversions, or a leader of 2997ths that is not a
            // whole number of samples) takes that frame, not the one
            // before: at the same rate the source is copied frame for frame
            // whatever the offset.
            const double middle = t + unitsPerFrame / 2;
            // A loop, since one frame may step over several short or empty-length edits. An edit's
            // end belongs to the next edit.
            while (edit < track.edits.size() && middle >= editStart + static_cast<double>(track.edits[edit].duration)) {
                editStart += static_cast<double>(track.edits[edit].duration);
                ++edit;
            }
            if (edit >= track.edits.size())
                break;
            const ksmodel::Edit& e = track.edits[edit];
            // A media time of -1 marks an empty edit: nothing plays, but its duration still
            // counts.
            if (e.mediaTime == -1)
                continue;
            // For an edit starting at media time 44100 with a factor of 73.5, a point 10 movie
            // units in is 44100 + 735 = 44835 at normal rate, and 44467.5 at half rate.
            const double mediaTime = static_cast<double>(e.mediaTime) + (middle - editStart) * toMedia * e.rate / kFixed1;
            if (!reader.FrameAt(mediaTime, frame.data()))
                continue;
            double gain = track.volume / 256.0 * movieGain;
            double value = 0;
            // The tween is read at the frame's start, as in KSGetSoundTrackGain, not at its
            // middle.
            if (evaluator && evaluator->ValueAt(t, &value))
                gain *= value / 256.0;
            float* target = out + i * channels;
            if (channels == 2) {
                target[0] += static_cast<float>(frame[0] * gain);
                // A mono source feeds both sides; of a source with more than two channels only the
                // first two are heard.
                target[1] += static_cast<float>(frame[sourceChannels > 1 ? 1 : 0] * gain);
            } else {
                // The two channels are averaged, so the same full-scale signal in both does not
                // double.
                const float mono = sourceChannels > 1 ? (frame[0] + frame[1]) * 0.5f : frame[0];
                target[0] += static_cast<float>(mono * gain);
            }
        }
        // The first failing track decides the status returned.
        if (!status && reader.Failure())
            status = reader.Failure();
    }
    // Success also resets the last error, while the sticky one keeps an earlier failure.
    ksmodel::SetError(status);
    return status;
}
