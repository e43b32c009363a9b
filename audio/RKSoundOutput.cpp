// The in-process sound output component and the sound output records.
#include "audio/RKSoundOutput.h"

#include "audio/RKSoundChannel.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "platform/flint/FLMemory.h"
#include "platform/sound/SoundComponents.h"

#include <array>

namespace {

// Process-wide state of the component; touched on the main thread, while
// channels on the device are made and disposed.
struct RKSoundOutputState {
    // Until RKNewSoundOutputForStandard replaces it, this is 48 kHz 16-bit stereo with 1920 frames
    // a request, which is 48000 / 25. Each instance copies it when initialised.
    SoundComponentData format{0, kTwosFormat, 2, 16, kRate48000, 1920, nullptr, 0};
    // Opened by the first instance that initialises and closed when mixerUsers falls back to 0;
    // both fields must change together.
    ComponentInstance sharedMixer = nullptr;
    int mixerUsers = 0;
    // The storage of the instance opened last. RKNewSoundOutputForStandard reads it to learn which
    // instance its new channel opened.
    Handle mostRecent = nullptr;
    // slotsUsed must equal the number of true entries here, because the search for a free slot has
    // no bound of its own.
    std::array<bool, kRKMaxSoundOutputs> slots{};
    int slotsUsed = 0;
    RKSoundOutput* defaultOutput = nullptr;
};

RKSoundOutputState& RKOutputState()
{
    static RKSoundOutputState state;
    return state;
}

// Gives null both for a null handle and for an emptied one, so callers test the record and not the
// handle.
RKOutputInstanceRec* RKInstanceOf(Handle storage)
{
    return storage && *storage ? reinterpret_cast<RKOutputInstanceRec*>(*storage) : nullptr;
}

// On success the new handle passes to whoever receives the list. On failure the list has count 0
// and a null handle, and the reason is in status.
SoundInfoList RKOneEntryList(const void* entry, Size size, ComponentResult* status)
{
    SoundInfoList list{0, nullptr};
    Handle h = NewHandle(size);
    // MemError may report no error even though the handle is null, so memFullErr stands in to keep
    // the result a failure.
    if (!h) {
        *status = MemError() ? MemError() : memFullErr;
        return list;
    }
    BlockMoveData(entry, *h, size);
    list.count = 1;
    list.infoHandle = h;
    *status = noErr;
    return list;
}

// Runs before the device is initialised: the cleared storage leaves the mixer null, which later
// marks the instance as holding no share. Exceptions are turned into result codes here, since the
// caller expects a ComponentResult.
ComponentResult RKOpenInstance(ComponentInstance instance)
{
    if (!instance)
        return invalidComponentID;
    try {
        Handle storage = RKNewHandleClear(sizeof(RKOutputInstanceRec));
        SetComponentInstanceStorage(instance, storage);
        RKOutputState().mostRecent = storage;
        return noErr;
    } catch (const RKException& failure) {
        return failure.osStatus;
    } catch (...) {
        return MemError() ? MemError() : memFullErr;
    }
}

// The first instance to get here opens the mixer and later ones borrow it. With two instances
// initialised, the mixer has been opened once and mixerUsers is 2; the first close brings it to 1
// and the second to 0, which closes the mixer.
ComponentResult RKInitOutputDevice(Handle storage)
{
    RKOutputInstanceRec* rec = RKInstanceOf(storage);
    if (!rec)
        return nilHandleErr;
    RKSoundOutputState& state = RKOutputState();
    if (rec->mixer)
        return noErr; // initialised already: it counts once
    if (state.sharedMixer) {
        rec->description = state.format;
        rec->mixer = state.sharedMixer;
        ++state.mixerUsers;
        return noErr;
    }
    if (state.format.format != kTwosFormat || state.format.numChannels != 2) {
        const std::int32_t count = RKGetProjectVideoFormat() == 2 ? 1920 : 1600;
        state.format = SoundComponentData{0, kTwosFormat, 2, 16, kRate48000, count, nullptr, 0};
    }
    rec->description = state.format;
    rec->description.flags = 0;
    ComponentInstance mixer = nullptr;
    const OSErr status = OpenMixerSoundComponent(&rec->description, 0, &mixer);
    // The instance takes its share only after a successful open. After a failure its mixer stays
    // null, so initialising can be tried again and closing will not lower the count.
    if (status == noErr) {
        rec->mixer = mixer;
        state.sharedMixer = mixer;
        ++state.mixerUsers;
    }
    return status;
}

// Gives back the share of the mixer before the storage goes, because the record that tells whether
// there is a share lies in that storage.
ComponentResult RKCloseInstance(Handle storage)
{
    RKSoundOutputState& state = RKOutputState();
    ComponentResult status = noErr;
    RKOutputInstanceRec* rec = RKInstanceOf(storage);
    // Only an instance that was initialised holds a share of the mixer.
    if (rec && rec->mixer && --state.mixerUsers == 0) {
        status = CloseMixerSoundComponent(state.sharedMixer);
        state.sharedMixer = nullptr;
    }
    // Otherwise the next output could pick up a record whose storage has been disposed.
    if (state.mostRecent == storage)
        state.mostRecent = nullptr;
    if (!storage)
        return nilHandleErr;
    DisposeHandle(storage);
    // The mixer's closing status is passed on only when the storage itself was disposed without
    // error.
    return MemError() == noErr ? status : nilHandleErr;
}

// Answers rate, channels, sample size and hardware volume with constants and hands every other
// selector to the mixer. The selector is in params[1] and the address to fill in params[2]. The
// volume 0x01000100 holds 256, unity, in each 16-bit half.
ComponentResult RKGetInfo(ComponentParameters* params, RKOutputInstanceRec* rec)
{
    const auto selector = static_cast<OSType>(params->params[1]);
    void* info = reinterpret_cast<void*>(params->params[2]);
    ComponentResult status = noErr;
    const std::uint32_t rate = kRate48000;
    const std::int16_t two = 2;
    if (selector == siSampleRate) {
        *static_cast<std::uint32_t*>(info) = rate;
    } else if (selector == siSampleRateAvailable) {
        *static_cast<SoundInfoList*>(info) = RKOneEntryList(&rate, sizeof rate, &status);
    } else if (selector == siChannelAvailable || selector == siSampleSizeAvailable) {
        *static_cast<SoundInfoList*>(info) = RKOneEntryList(&two, sizeof two, &status);
    } else if (selector == siNumberChannels || selector == siSampleSize) {
        *static_cast<std::int16_t*>(info) = two;
    } else if (selector == siHardwareVolume) {
        *static_cast<std::uint32_t*>(info) = 0x01000100u;
    } else {
        return DelegateComponentCall(params, rec ? rec->mixer : nullptr);
    }
    return status;
}

// The format is fixed, so requests to change rate, channels, sample size or hardware volume
// succeed without effect; other selectors go on to the mixer.
ComponentResult RKSetInfo(ComponentParameters* params, RKOutputInstanceRec* rec)
{
    const auto selector = static_cast<OSType>(params->params[1]);
    if (selector == siSampleRate || selector == siNumberChannels || selector == siSampleSize ||
        selector == siHardwareVolume)
        return noErr;
    return DelegateComponentCall(params, rec ? rec->mixer : nullptr);
}

} // namespace

// Works in two stages: the first switch serves the calls that manage the instance itself, and the
// second those that need its record and mixer. An open call takes the instance from params[0]
// because its storage is only made there.
ComponentResult RKSoundOutputComponentDispatch(ComponentParameters* params, Handle storage)
{
    switch (params->what) {
    case kComponentOpenSelect:
        return RKOpenInstance(reinterpret_cast<ComponentInstance>(params->params[0]));
    case kComponentCloseSelect:
        return RKCloseInstance(storage);
    case kComponentCanDoSelect: {
        // Narrowed to a signed 16-bit value because the standard selectors are negative; the range
        // test below relies on their running without a gap from register up to open.
        const auto what = static_cast<std::int16_t>(params->params[0]);
        const bool yes = (what >= kComponentRegisterSelect && what <= kComponentOpenSelect) ||
                         what == kSoundComponentInitOutputDeviceSelect || what == kSoundComponentSetOutputSelect ||
                         what == kSoundComponentGetInfoSelect || what == kSoundComponentSetInfoSelect ||
                         what == kSoundComponentStartSourceSelect || what == kSoundComponentPlaySourceBufferSelect;
        return yes ? 1 : 0;
    }
    case kComponentVersionSelect:
        return kRKSoundOutputVersion;
    case kSoundComponentInitOutputDeviceSelect:
        return RKInitOutputDevice(storage);
    default:
        break;
    }
    RKOutputInstanceRec* rec = RKInstanceOf(storage);
    switch (params->what) {
    case kSoundComponentGetInfoSelect:
        return RKGetInfo(params, rec);
    case kSoundComponentSetInfoSelect:
        return RKSetInfo(params, rec);
    case kSoundComponentSetOutputSelect:
    case kSoundComponentAddSourceSelect:
    case kSoundComponentRemoveSourceSelect:
    case kSoundComponentStartSourceSelect:
    case kSoundComponentStopSourceSelect:
    case kSoundComponentPlaySourceBufferSelect:
        return DelegateComponentCall(params, rec ? rec->mixer : nullptr);
    default:
        // Above 255 the mixer answers whatever the device does not; the
        // rest (register, get source data and the like) the device refuses.
        if (params->what > 255)
            return DelegateComponentCall(params, rec ? rec->mixer : nullptr);
        return badComponentSelectorResult;
    }
}

Component RKGetSoundOutputComponent()
{
    // The zero flags and mask match a component with any flags, so type, subtype and manufacturer
    // alone decide.
    const ComponentDescription looking{kSoundOutputDeviceType, kRKSoundOutputSubType, kRKSoundOutputManufacturer, 0, 0};
    return FindNextComponent(nullptr, &looking);
}

// Forgets all slots without disposing the outputs that hold them, so it belongs before the first
// output is made. The default output is made once and kept on later calls; being cleared, it has
// no component, instance or channel and takes no slot.
void RKInitSoundOutputs()
{
    RKSoundOutputState& state = RKOutputState();
    state.slots.fill(false);
    state.slotsUsed = 0;
    if (!state.defaultOutput)
        state.defaultOutput = reinterpret_cast<RKSoundOutput*>(RKNewPtrClear(sizeof(RKSoundOutput)));
}

RKSoundOutput* RKGetDefaultSoundOutput() { return RKOutputState().defaultOutput; }

int RKCountSoundOutputs() { return RKOutputState().slotsUsed; }

// Builds the output in steps that RKDisposeSoundOutput can undo from any point: the record starts
// cleared, and the component is set before the slot is taken.
RKSoundOutput* RKNewSoundOutputForStandard(bool is2997)
{
    RKSoundOutputState& state = RKOutputState();
    // Set before the channel is made, so that an instance initialised from then on copies the
    // format of this standard.
    state.format = SoundComponentData{0, kTwosFormat, 2, 16, kRate48000, is2997 ? 1590 : 1920, nullptr, 0};
    auto* output = reinterpret_cast<RKSoundOutput*>(RKNewPtrClear(sizeof(RKSoundOutput)));
    try {
        // Failing here leaves the component null, so the disposal below touches no slot. It also
        // guarantees that the search that follows finds a free one.
        if (state.slotsUsed >= kRKMaxSoundOutputs)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr);
        int slot = 0;
        // Takes the lowest free slot: with 0 and 2 in use the new output gets 1.
        while (state.slots[slot])
            ++slot;
        output->component = RKGetSoundOutputComponent();
        if (!output->component)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr);
        output->slot = slot;
        state.slots[slot] = true;
        ++state.slotsUsed;
        output->channel = RKNewSoundChannel(output, nullptr);
        // Must follow the channel's creation directly, since any other instance opened in between
        // would be taken for this output's own.
        output->instance = RKInstanceOf(state.mostRecent);
        // Pulls and discards what the mixer still holds, so that the output starts empty. It stops
        // at the first failed or empty pull, and after ten in any case.
        for (int i = 0; i < 10; ++i) {
            const SoundComponentData* data = RKGetSoundOutputSourceData(output);
            if (!data || data->sampleCount == 0)
                break;
        }
        // For 29.97 this is about 1601.6, not a whole number, which is why the field is a double.
        // The other case gives 1920 and so 25 frames per second.
        output->samplesPerFrame = is2997 ? 48000.0 / 29.97 : 1920.0;
        output->framesPerSecond = 48000.0 / output->samplesPerFrame;
    } catch (...) {
        RKDisposeSoundOutput(output);
        throw;
    }
    return output;
}

// Accepts null and half-built outputs. The channel is disposed before the record it was made with,
// and the record is freed even when that disposal throws.
void RKDisposeSoundOutput(RKSoundOutput* output)
{
    if (!output)
        return;
    RKSoundOutputState& state = RKOutputState();
    // A slot is taken only once the component is known.
    if (output->component && state.slots[output->slot]) {
        state.slots[output->slot] = false;
        --state.slotsUsed;
    }
    RKSoundChannelRec* channel = output->channel;
    output->channel = nullptr;
    output->instance = nullptr;
    try {
        RKDisposeSoundChannel(channel, true);
    } catch (...) {
        RKDisposePtr(output);
        throw;
    }
    RKDisposePtr(output);
}

// Every successful call advances the mixer by one request, so a caller must use or copy the
// samples before pulling again. A failed pull also clears sourceData, so no stale record stays
// behind.
SoundComponentData* RKGetSoundOutputSourceData(RKSoundOutput* output)
{
    RKOutputInstanceRec* instance = output ? output->instance : nullptr;
    if (!instance)
        return nullptr;
    SoundComponentData* data = nullptr;
    if (SoundComponentGetSourceData(instance->mixer, &data) != noErr)
        data = nullptr;
    instance->sourceData = data;
    return data;
}

void RKSoundOutputSetOutput(RKOutputInstanceRec* instance, std::int32_t framesPerRequest)
{
    // With no instance the request goes to no mixer.
    if (!instance)
        return;
    // Works on a copy, so the frame count asked for here does not alter the format that later
    // instances take.
    SoundComponentData requested = RKOutputState().format;
    requested.sampleCount = framesPerRequest;
    SoundComponentData* actual = nullptr;
    SoundComponentSetOutput(instance->mixer, &requested, &actual);
}
