// The mixer: sources fed by channels, their buffers converted to the
// output's rate and summed, and the mixer component that serves it.
#include "platform/sound/internal/SNMixer.h"

#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <type_traits>

namespace {

inline constexpr OSErr siUnknownInfoType = -231;
// Frames converted at a time: small enough that a pull never converts much
// beyond what it hands out.
inline constexpr std::int64_t kSNChunkFrames = 1024;

// Rounds a 16.16 fixed rate to whole hertz by adding one half before dropping the fraction:
// 0x56EE8BA3, about 22254.55, gives 22255.
int SNRateHz(std::uint32_t fixed) { return static_cast<int>((fixed + 0x8000u) >> 16); }

// Sums of several sources can leave the 16-bit range; they are held at its ends instead of
// wrapping: 40000 becomes 32767.
std::int16_t SNClip(std::int32_t v)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

} // namespace

// A rate of 0 stands for 48000 Hz. The caller's buffer pointer is dropped, as each big-endian pull
// supplies the mixer's own.
SNMixer::SNMixer(const SoundComponentData& output) : mOutput(output)
{
    if (mOutput.sampleRate == 0)
        mOutput.sampleRate = kRate48000;
    mOutput.buffer = nullptr;
}

// The identifier handed out is the record's address, so mSources must be a container that does not
// move its elements. The lock is recursive because a completion routine called during a pull may
// come back into the mixer on the same thread.
SoundSource SNMixer::addSource(void* feeder)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    SoundSourceRecord& source = mSources.emplace_back();
    source.feeder = feeder;
    return &source;
}

// Searches by address, so an identifier that is no longer in the list is ignored.
void SNMixer::removeSource(SoundSource source)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    for (auto it = mSources.begin(); it != mSources.end(); ++it) {
        if (&*it != source)
            continue;
        // During a pull (a callback disposing a channel) the record stays
        // until the pull has walked past it.
        if (mPulling > 0) {
            it->removed = true;
            it->block = nullptr;
        } else {
            mSources.erase(it);
        }
        return;
    }
}

// Drops the buffer together with the frames already converted, and resets the resampler so that
// the next sound does not start from the old one's state. Unlike a buffer played to its end, a
// stopped one gets no result and no completion call.
void SNMixer::stopSource(SoundSource source)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    source->block = nullptr;
    source->position = 0;
    source->pending.clear();
    source->pendingStart = 0;
    source->resampler.reset();
}

// Pausing keeps the buffer and position, so playing resumes where conversion stopped. The flag is
// read in decodeMore: frames converted earlier still go out.
void SNMixer::pauseSource(SoundSource source, bool paused)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    source->paused = paused;
}

// Stores the pointer alone, so the block and its samples must stay valid until the completion
// routine is called or the source is stopped. A buffer still playing is replaced without
// completion. Pending frames are kept, which lets a buffer handed over from a completion routine
// follow the last one without a gap.
bool SNMixer::playBuffer(SoundSource source, SoundParamBlock* block)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    if (!block || source->removed)
        return false;
    source->block = block;
    source->position = 0;
    return true;
}

// The low 16 bits are the left gain and the high 16 the right, with 0x100 as full level:
// 0x01000080 plays left at half and right unchanged.
void SNMixer::setVolume(SoundSource source, std::uint32_t volume)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    source->volume = volume;
}

std::uint32_t SNMixer::volume(SoundSource source)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return source->volume;
}

void SNMixer::setSampleCount(std::int32_t frames)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    mOutput.sampleCount = frames;
}

SoundComponentData SNMixer::outputDescription()
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    return mOutput;
}

// Converts the next piece of the source's buffer into its pending frames;
// a buffer played to its end is completed, which may hand the source its
// next one at once. False when the source has nothing more to give.
bool SNMixer::decodeMore(SoundSourceRecord& source)
{
    SoundParamBlock* block = source.block;
    if (!block || source.paused)
        return false;
    const SoundComponentData& d = block->desc;
    // 16-bit samples must be big-endian signed; 8-bit ones are taken as unsigned with 128 as
    // silence, whatever the format code says.
    const bool sixteen = d.sampleSize == 16 && d.format == kTwosFormat;
    const bool eight = d.sampleSize == 8;
    const int channels = d.numChannels;
    const int rate = SNRateHz(d.sampleRate);
    bool usable = (sixteen || eight) && (channels == 1 || channels == 2) && rate > 0 && d.buffer;
    // An unusable buffer counts as having nothing left, so it goes straight to the completion
    // below with badFormat and cannot hold up the channel.
    const std::int64_t remaining = usable ? d.sampleCount - source.position : 0;
    if (remaining > 0) {
        const auto frames = static_cast<int>(std::min(remaining, kSNChunkFrames));
        mScratch.resize(static_cast<std::size_t>(frames) * channels);
        const std::size_t bytesPerSample = sixteen ? 2 : 1;
        const std::uint8_t* p = d.buffer + source.position * channels * bytesPerSample;
        // Both widths become signed 16-bit values: the bytes 12 34 give 0x1234; the single byte
        // 0x80 gives 0, 0xFF gives 32512 and 0 gives -32768.
        for (std::size_t i = 0; i < mScratch.size(); ++i)
            mScratch[i] = sixteen ? static_cast<std::int16_t>(p[2 * i] << 8 | p[2 * i + 1])
                                  : static_cast<std::int16_t>((p[i] - 128) << 8);
        const int outRate = SNRateHz(mOutput.sampleRate);
        if (rate == outRate) {
            // Same rate: the samples go through untouched.
            source.resampler.reset();
            for (int f = 0; f < frames; ++f) {
                const std::int16_t left = mScratch[static_cast<std::size_t>(f) * channels];
                // The offset channels - 1 picks the second sample of a stereo frame and the same
                // sample again for mono, so pending frames are stereo either way.
                const std::int16_t right = mScratch[static_cast<std::size_t>(f) * channels + channels - 1];
                source.pending.push_back(left);
                source.pending.push_back(right);
            }
        } else if (!source.resampler.convert(mScratch.data(), frames, rate, channels, outRate, source.pending)) {
            // A failed conversion ends the whole buffer, not just this piece: the test below falls
            // through to the completion with badFormat.
            usable = false;
        }
        source.position += frames;
        if (usable && source.position < d.sampleCount)
            return true;
    }
    // The buffer is played (or cannot be): the channel hears of it and may
    // hand on its next buffer from inside this call.
    source.block = nullptr;
    // Block and position are cleared before the completion routine runs. Done afterwards, this
    // would wipe out the next buffer that the routine may have set through playBuffer.
    source.position = 0;
    block->result = usable ? noErr : badFormat;
    if (block->completionRtn)
        block->completionRtn(block);
    // The block is not touched after its completion routine, which may reuse it. True even when no
    // new buffer came: the caller tries again, and the next call finds no block and answers false.
    return true;
}

// Adds up to the wanted number of frames into mSum, alternating between using up pending frames
// and asking decodeMore for others. The removed flag is tested on each round because a completion
// routine run by decodeMore may remove this very source. Returns the frames delivered, fewer than
// asked when the source runs dry; the rest of mSum stays as it was.
int SNMixer::mixSource(SoundSourceRecord& source, int frames)
{
    const std::int32_t left = static_cast<std::int32_t>(source.volume & 0xFFFFu);
    const std::int32_t right = static_cast<std::int32_t>(source.volume >> 16);
    int got = 0;
    while (got < frames && !source.removed) {
        const std::size_t available = (source.pending.size() - source.pendingStart) / 2;
        if (available > 0) {
            const auto take = static_cast<int>(std::min<std::size_t>(available, static_cast<std::size_t>(frames - got)));
            const std::int16_t* in = source.pending.data() + source.pendingStart;
            std::int32_t* out = mSum.data() + 2 * got;
            for (int f = 0; f < take; ++f) {
                // 0x100 leaves a sample as it is and 0x80 halves it: 1000 adds 500. Even -32768
                // times 65535 fits in 32 bits, so the product cannot overflow.
                out[2 * f] += (in[2 * f] * left) >> 8;
                out[2 * f + 1] += (in[2 * f + 1] * right) >> 8;
            }
            // pendingStart counts samples, two to a frame. Moving it avoids shifting the vector's
            // contents after each take.
            source.pendingStart += 2 * static_cast<std::size_t>(take);
            got += take;
            continue;
        }
        // Reached when the pending frames are used up, so clearing loses nothing and decodeMore
        // appends from the front again.
        source.pending.clear();
        source.pendingStart = 0;
        if (!decodeMore(source))
            break;
    }
    return got;
}

// The caller must hold mLock. Returns the largest frame count any one source gave, so 0 means that
// nothing sounded, while sources that ended early are simply silent for the rest.
int SNMixer::mix(int frames)
{
    mSum.assign(2 * static_cast<std::size_t>(std::max(frames, 0)), 0);
    int most = 0;
    // While this is above 0, removeSource marks records instead of erasing them, so the loop's
    // current record stays valid. A source added by a completion routine joins the end of the
    // list.
    ++mPulling;
    for (SoundSourceRecord& source : mSources)
        if (!source.removed)
            most = std::max(most, mixSource(source, frames));
    --mPulling;
    // The records marked during the walk are erased now that no pull stands on them.
    if (mPulling == 0)
        mSources.remove_if([](const SoundSourceRecord& s) { return s.removed; });
    return most;
}

// Serves the component's request for data. The description and samples returned belong to the
// mixer and are overwritten by the next such pull. If any source gave frames, the full count is
// delivered, padded with silence; if none did, the frame count is 0.
SoundComponentData* SNMixer::pullBigEndian()
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    const int frames = std::max<std::int32_t>(mOutput.sampleCount, 0);
    const int got = mix(frames);
    mHandedOut = mOutput;
    // Two channels of 2 bytes each make 4 bytes a frame, which matches the two values per frame in
    // mSum written out below.
    mBigEndian.resize(4 * static_cast<std::size_t>(frames));
    if (got == 0) {
        mHandedOut.sampleCount = 0;
    } else {
        for (std::size_t i = 0; i < mSum.size(); ++i) {
            // Going through an unsigned value keeps the bit pattern of negative samples: -2 is
            // 0xFFFE and goes out as FF FE.
            const auto v = static_cast<std::uint16_t>(SNClip(mSum[i]));
            mBigEndian[2 * i] = static_cast<std::uint8_t>(v >> 8);
            mBigEndian[2 * i + 1] = static_cast<std::uint8_t>(v);
        }
        mHandedOut.sampleCount = frames;
    }
    mHandedOut.buffer = mBigEndian.data();
    return &mHandedOut;
}

// The form the play thread uses. The caller's buffer must hold 2 * frames samples; it is filled
// completely, with silence where no source gave any, and the result tells whether one did.
bool SNMixer::pullNative(std::int16_t* out, int frames)
{
    std::lock_guard<std::recursive_mutex> hold(mLock);
    const int got = mix(frames);
    for (std::size_t i = 0; i < mSum.size(); ++i)
        out[i] = SNClip(mSum[i]);
    return got > 0;
}

// --- The mixer component -------------------------------------------------

namespace {

// The handle's block holds one pointer to the mixer. Null comes back for a missing handle, an
// empty one, or a block whose pointer is still zero.
SNMixer* SNStoredMixer(Handle storage)
{
    return storage && *storage ? *reinterpret_cast<SNMixer**>(*storage) : nullptr;
}

// Receives the component's requests. The first switch answers those that need no mixer; the second
// passes the others on, reading each argument from the position where the request functions at the
// end put it.
ComponentResult SNMixerEntry(ComponentParameters* params, Handle storage)
{
    const std::intptr_t* a = params->params;
    switch (params->what) {
    case kComponentOpenSelect:
        return noErr;
    case kComponentCloseSelect:
        // An instance closed before its storage was attached has nothing to free. Otherwise the
        // mixer goes before the handle that holds its pointer.
        if (storage) {
            delete SNStoredMixer(storage);
            DisposeHandle(storage);
        }
        return noErr;
    case kComponentCanDoSelect:
        // This list has to agree with the cases handled in the two switches: a selector added
        // there but not here would be reported as unsupported.
        switch (static_cast<std::int16_t>(a[0])) {
        case kComponentOpenSelect: case kComponentCloseSelect: case kComponentCanDoSelect:
        case kComponentVersionSelect: case kSoundComponentGetSourceDataSelect: case kSoundComponentSetOutputSelect:
        case kSoundComponentAddSourceSelect: case kSoundComponentRemoveSourceSelect:
        case kSoundComponentGetInfoSelect: case kSoundComponentSetInfoSelect:
        case kSoundComponentStartSourceSelect: case kSoundComponentStopSourceSelect:
        case kSoundComponentPauseSourceSelect: case kSoundComponentPlaySourceBufferSelect:
            return 1;
        default:
            return 0;
        }
    case kComponentVersionSelect:
        return 0x00010000;
    default:
        break;
    }
    SNMixer* mixer = SNStoredMixer(storage);
    if (!mixer)
        return nilHandleErr;
    // The first argument is a source for some requests only; for others the same word is a pointer
    // or a count, and this reading of it is not used.
    auto source = reinterpret_cast<SoundSource>(a[0]);
    switch (params->what) {
    case kSoundComponentGetSourceDataSelect: {
        auto** out = reinterpret_cast<SoundComponentData**>(a[0]);
        if (!out)
            return paramErr;
        *out = mixer->pullBigEndian();
        return noErr;
    }
    case kSoundComponentSetOutputSelect: {
        auto* requested = reinterpret_cast<SoundComponentData*>(a[0]);
        if (!requested)
            return paramErr;
        // The frame count is taken over before the format is judged, so it changes even when
        // badFormat is returned; a negative count leaves it alone. The requested rate is not
        // applied.
        if (requested->sampleCount >= 0)
            mixer->setSampleCount(requested->sampleCount);
        if (auto** actual = reinterpret_cast<SoundComponentData**>(a[1]))
            *actual = nullptr;
        const bool linear = requested->numChannels == 2 && requested->sampleSize == 16;
        return linear ? noErr : badFormat;
    }
    case kSoundComponentAddSourceSelect: {
        auto* id = reinterpret_cast<SoundSource*>(a[1]);
        if (!id)
            return paramErr;
        *id = mixer->addSource(reinterpret_cast<void*>(a[0]));
        return noErr;
    }
    case kSoundComponentRemoveSourceSelect:
        if (!source)
            return paramErr;
        mixer->removeSource(source);
        return noErr;
    case kSoundComponentGetInfoSelect:
    case kSoundComponentSetInfoSelect: {
        const auto selector = static_cast<OSType>(a[1]);
        void* info = reinterpret_cast<void*>(a[2]);
        const bool set = params->what == kSoundComponentSetInfoSelect;
        // Setting passes the volume itself in the pointer-sized argument, while getting passes the
        // address of a 32-bit variable to fill.
        if (selector == siVolume && source) {
            if (set)
                mixer->setVolume(source, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info)));
            else if (info)
                *static_cast<std::uint32_t*>(info) = mixer->volume(source);
            return noErr;
        }
        // The output's properties can be read but not set. The caller's variable must have the
        // right width: 32 bits for the rate, 16 for channel count and sample size.
        if (!set && info) {
            const SoundComponentData out = mixer->outputDescription();
            if (selector == siSampleRate) {
                *static_cast<std::uint32_t*>(info) = out.sampleRate;
                return noErr;
            }
            if (selector == siNumberChannels || selector == siSampleSize) {
                *static_cast<std::int16_t*>(info) = selector == siNumberChannels ? out.numChannels : out.sampleSize;
                return noErr;
            }
        }
        return siUnknownInfoType;
    }
    case kSoundComponentStartSourceSelect:
    case kSoundComponentStopSourceSelect:
    case kSoundComponentPauseSourceSelect: {
        auto* sources = reinterpret_cast<SoundSource*>(a[1]);
        // The first argument is the count and the second the list; a null list or a count of 0
        // does nothing. Start and pause share one call, with start passing false.
        for (std::intptr_t i = 0; sources && i < a[0]; ++i) {
            if (params->what == kSoundComponentStopSourceSelect)
                mixer->stopSource(sources[i]);
            else
                mixer->pauseSource(sources[i], params->what == kSoundComponentPauseSourceSelect);
        }
        return noErr;
    }
    case kSoundComponentPlaySourceBufferSelect:
        if (!source)
            return paramErr;
        return mixer->playBuffer(source, reinterpret_cast<SoundParamBlock*>(a[1])) ? noErr : paramErr;
    default:
        return badComponentSelectorResult;
    }
}

Component SNMixerComponent()
{
    // The function-local static registers the component once, on first use, even when several
    // threads arrive together.
    static const Component component = [] {
        const ComponentDescription description{kSoundComponentType, kMixerType, FourCC("trvl"), 0, 0};
        return RegisterComponent(&description, SNMixerEntry, 0);
    }();
    return component;
}

} // namespace

SNMixer* SNMixerOfInstance(ComponentInstance instance)
{
    // The component is compared before the storage is read: another component's storage would be
    // misread as a pointer to a mixer.
    if (!instance || GetComponentFromInstance(instance) != SNMixerComponent())
        return nullptr;
    return SNStoredMixer(GetComponentInstanceStorage(instance));
}

// Builds the instance in steps, each undoing the earlier ones if it fails. The result is set to
// null before the description is checked, so those failures leave no stale instance behind. On
// success the description is written back as the mixer keeps it, with a rate of 0 replaced by
// 48000 Hz.
OSErr OpenMixerSoundComponent(SoundComponentData* outputDescription, std::int32_t controlFlags,
                              ComponentInstance* mixerComponent)
{
    if (!mixerComponent)
        return paramErr;
    *mixerComponent = nullptr;
    if (!outputDescription)
        return paramErr;
    if (outputDescription->numChannels != 2 || outputDescription->sampleSize != 16)
        return badFormat;
    // Cleared memory, so that SNStoredMixer answers null until the mixer's pointer is put in.
    Handle storage = NewHandleClear(sizeof(SNMixer*));
    if (!storage)
        return memFullErr;
    ComponentInstance instance = nullptr;
    const OSErr status = OpenAComponent(SNMixerComponent(), &instance);
    if (status != noErr) {
        // The instance does not own the handle yet, so no close request would free it.
        DisposeHandle(storage);
        return status;
    }
    auto mixer = std::make_unique<SNMixer>(*outputDescription);
    *outputDescription = mixer->outputDescription();
    *reinterpret_cast<SNMixer**>(*storage) = mixer.release(); // deleted by the close request
    // From here the instance owns handle and mixer, and closing it frees both.
    SetComponentInstanceStorage(instance, storage);
    *mixerComponent = instance;
    return noErr;
}

// CloseComponent leads to the close request, which deletes the mixer. A thread that still pulls
// from it must have ended first, as SNReleaseHardwareMixer ensures by joining the play thread
// before it calls this.
OSErr CloseMixerSoundComponent(ComponentInstance mixerComponent)
{
    if (!SNMixerOfInstance(mixerComponent))
        return paramErr;
    return CloseComponent(mixerComponent);
}

// --- The requests ----------------------------------------------------------

namespace {
// Packs an argument into the pointer-sized word that requests carry. Pointers and integers need
// different casts, and if constexpr compiles just the one that fits the type.
template <class T>
std::intptr_t SNArg(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<std::intptr_t>(value);
    else
        return static_cast<std::intptr_t>(value);
}
} // namespace

// SNMixerEntry has no case for this selector, so the mixer answers badComponentSelectorResult.
ComponentResult SoundComponentInitOutputDevice(ComponentInstance ti, std::int32_t actions)
{
    return CallComponent(ti, kSoundComponentInitOutputDeviceSelect, {SNArg(actions)});
}
ComponentResult SoundComponentSetOutput(ComponentInstance ti, SoundComponentData* requested, SoundComponentData** actual)
{
    return CallComponent(ti, kSoundComponentSetOutputSelect, {SNArg(requested), SNArg(actual)});
}
ComponentResult SoundComponentGetSourceData(ComponentInstance ti, SoundComponentData** sourceData)
{
    return CallComponent(ti, kSoundComponentGetSourceDataSelect, {SNArg(sourceData)});
}
ComponentResult SoundComponentAddSource(ComponentInstance ti, void* source, SoundSource* sourceID)
{
    return CallComponent(ti, kSoundComponentAddSourceSelect, {SNArg(source), SNArg(sourceID)});
}
ComponentResult SoundComponentRemoveSource(ComponentInstance ti, SoundSource sourceID)
{
    return CallComponent(ti, kSoundComponentRemoveSourceSelect, {SNArg(sourceID)});
}
// The order source, selector, info is what the entry reads as arguments 0, 1 and 2; changing it
// here means changing it there.
ComponentResult SoundComponentGetInfo(ComponentInstance ti, SoundSource sourceID, OSType selector, void* infoPtr)
{
    return CallComponent(ti, kSoundComponentGetInfoSelect, {SNArg(sourceID), SNArg(selector), SNArg(infoPtr)});
}
ComponentResult SoundComponentSetInfo(ComponentInstance ti, SoundSource sourceID, OSType selector, void* infoPtr)
{
    return CallComponent(ti, kSoundComponentSetInfoSelect, {SNArg(sourceID), SNArg(selector), SNArg(infoPtr)});
}
// The count goes first and the list second, an order shared with stop and pause, which the entry
// handles in the same loop.
ComponentResult SoundComponentStartSource(ComponentInstance ti, std::int16_t count, SoundSource* sources)
{
    return CallComponent(ti, kSoundComponentStartSourceSelect, {SNArg(count), SNArg(sources)});
}
ComponentResult SoundComponentStopSource(ComponentInstance ti, std::int16_t count, SoundSource* sources)
{
    return CallComponent(ti, kSoundComponentStopSourceSelect, {SNArg(count), SNArg(sources)});
}
ComponentResult SoundComponentPauseSource(ComponentInstance ti, std::int16_t count, SoundSource* sources)
{
    return CallComponent(ti, kSoundComponentPauseSourceSelect, {SNArg(count), SNArg(sources)});
}
// Success means that the block was accepted, not that it has played; its completion routine
// reports the end, and its result field tells whether the format was usable.
ComponentResult SoundComponentPlaySourceBuffer(ComponentInstance ti, SoundSource sourceID, SoundParamBlock* block,
                                               std::int32_t actions)
{
    return CallComponent(ti, kSoundComponentPlaySourceBufferSelect, {SNArg(sourceID), SNArg(block), SNArg(actions)});
}
