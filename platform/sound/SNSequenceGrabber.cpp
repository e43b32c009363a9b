// The sound sequence grabber: its input procedure gathers the device's
// samples under a lock on the hardware's thread; SGIdle, on the caller's
// thread, turns them into 16-bit big-endian samples and adds them to the
// movie's sound media, written into the file as they come; SGStop adds the
// media to its track and writes the movie resource.
#include "platform/sound/SequenceGrabber.h"

#include "platform/flint/FLMemory.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/sound/AudioHardware.h"
#include "platform/sound/SoundManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct SGChannelRecord {
    std::string inputName; // empty: the default input device
    long usage = 0;
};

namespace {

inline constexpr OSErr kSGNotReady = -9400;     // started without a data reference or a recording channel
inline constexpr OSErr kSGNoInputDevice = -9405; // no device of the channel's input name

struct SNGrabber {
    bool initialized = false;
    std::vector<SGChannelRecord*> channels;
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    // While recording:
    bool recording = false;
    AudioDeviceID device = kAudioDeviceUnknown;
    DataHandler storage = nullptr;
    Movie movie = nullptr;
    Track track = nullptr;
    Media media = nullptr;
    Handle description = nullptr;
    std::uint32_t channelCount = 0;
    std::mutex lock;
    std::vector<float> arrived; // interleaved, channelCount channels
};

SNGrabber* grabberOf(SeqGrabComponent instance)
{
    Handle storage = instance ? GetComponentInstanceStorage(instance) : nullptr;
    return storage ? *reinterpret_cast<SNGrabber**>(*storage) : nullptr;
}

OSStatus SNGrabberInput(AudioDeviceID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
                        AudioBufferList*, const AudioTimeStamp*, void* clientData)
{
    auto* grabber = static_cast<SNGrabber*>(clientData);
    if (!input)
        return 0;
    std::lock_guard<std::mutex> hold(grabber->lock);
    for (std::uint32_t b = 0; b < input->mNumberBuffers; ++b) {
        const AudioBuffer& buffer = input->mBuffers[b];
        if (buffer.mNumberChannels == 0 || !buffer.mData)
            continue;
        if (grabber->channelCount == 0)
            grabber->channelCount = buffer.mNumberChannels;
        if (buffer.mNumberChannels != grabber->channelCount)
            continue;
        const auto* samples = static_cast<const float*>(buffer.mData);
        grabber->arrived.insert(grabber->arrived.end(), samples, samples + buffer.mDataByteSize / sizeof(float));
    }
    return 0;
}

// The device whose name is the channel's input name (the default input for
// an empty name); 0 when there is none.
AudioDeviceID findInput(const std::string& name)
{
    AudioDeviceID device = kAudioDeviceUnknown;
    std::uint32_t size = sizeof device;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDefaultInputDevice, &size, &device) != 0)
        device = kAudioDeviceUnknown;
    auto nameOf = [](AudioDeviceID id) {
        char text[512] = {};
        std::uint32_t length = sizeof text;
        return AudioDeviceGetProperty(id, 0, true, kAudioDevicePropertyDeviceName, &length, text) == 0
                   ? std::string(text)
                   : std::string();
    };
    if (name.empty() || (device != kAudioDeviceUnknown && nameOf(device) == name))
        return device;
    std::uint32_t bytes = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &bytes, nullptr) != 0 || bytes == 0)
        return kAudioDeviceUnknown;
    std::vector<AudioDeviceID> ids(bytes / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &bytes, ids.data()) != 0)
        return kAudioDeviceUnknown;
    ids.resize(bytes / sizeof(AudioDeviceID));
    for (AudioDeviceID id : ids)
        if (nameOf(id) == name)
            return id;
    return kAudioDeviceUnknown;
}

// Adds what arrived to the sound media.
OSErr flush(SNGrabber* grabber)
{
    std::vector<float> samples;
    std::uint32_t channels = 0;
    {
        std::lock_guard<std::mutex> hold(grabber->lock);
        samples.swap(grabber->arrived);
        channels = grabber->channelCount;
    }
    if (channels == 0 || samples.size() < channels)
        return noErr;
    if (!grabber->description) {
        grabber->description = NewHandleClear(sizeof(SoundDescription));
        auto* d = reinterpret_cast<SoundDescription*>(*grabber->description);
        d->descSize = sizeof(SoundDescription);
        d->dataFormat = k16BitBigEndianFormat;
        d->numChannels = static_cast<std::int16_t>(channels);
        d->sampleSize = 16;
        d->sampleRate = kSNInputRate << 16;
    }
    const std::size_t frames = samples.size() / channels;
    Handle bytes = NewHandle(static_cast<Size>(frames * channels * 2));
    auto* out = reinterpret_cast<std::uint8_t*>(*bytes);
    for (std::size_t i = 0; i < frames * channels; ++i) {
        const float x = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        const auto v = static_cast<std::int16_t>(std::lround(x * 32767.0f));
        out[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(v & 0xff);
    }
    const OSErr status = AddMediaSample(grabber->media, bytes, 0, static_cast<unsigned long>(frames * channels * 2), 1,
                                        reinterpret_cast<SampleDescriptionHandle>(grabber->description),
                                        static_cast<long>(frames), 0, nullptr);
    DisposeHandle(bytes);
    return status;
}

// Ends a recording: the device stopped, the movie written and closed.
OSErr finish(SNGrabber* grabber)
{
    if (!grabber->recording)
        return noErr;
    grabber->recording = false;
    AudioDeviceStop(grabber->device, SNGrabberInput);
    AudioDeviceRemoveIOProc(grabber->device, SNGrabberInput);
    OSErr status = flush(grabber);
    if (status == noErr && GetMediaDuration(grabber->media) > 0)
        status = InsertMediaIntoTrack(grabber->track, 0, 0, GetMediaDuration(grabber->media), kFixed1);
    const OSErr written = AddMovieToStorage(grabber->movie, grabber->storage);
    if (status == noErr)
        status = written;
    const OSErr closed = CloseMovieStorage(grabber->storage);
    if (status == noErr)
        status = closed;
    DisposeMovie(grabber->movie);
    if (grabber->description)
        DisposeHandle(grabber->description);
    grabber->storage = nullptr;
    grabber->movie = nullptr;
    grabber->track = nullptr;
    grabber->media = nullptr;
    grabber->description = nullptr;
    grabber->channelCount = 0;
    grabber->arrived.clear();
    return status;
}

ComponentResult SNGrabberEntry(ComponentParameters* params, Handle storage)
{
    switch (params->what) {
    case kComponentOpenSelect: {
        auto instance = reinterpret_cast<ComponentInstance>(params->params[0]);
        Handle held = NewHandleClear(sizeof(SNGrabber*));
        *reinterpret_cast<SNGrabber**>(*held) = new SNGrabber;
        SetComponentInstanceStorage(instance, held);
        return noErr;
    }
    case kComponentCloseSelect: {
        if (!storage)
            return noErr;
        SNGrabber* grabber = *reinterpret_cast<SNGrabber**>(*storage);
        // A grabber closed while it records stops first; its channels and
        // data reference go with it.
        finish(grabber);
        for (SGChannelRecord* channel : grabber->channels)
            delete channel;
        if (grabber->dataRef)
            DisposeHandle(grabber->dataRef);
        delete grabber;
        DisposeHandle(storage);
        return noErr;
    }
    case kComponentCanDoSelect:
        return params->params[0] == kComponentOpenSelect || params->params[0] == kComponentCloseSelect;
    default:
        return badComponentSelectorResult;
    }
}

// The grabber is one of the framework's components from the start.
const bool gSNGrabberRegistered = [] {
    const ComponentDescription description{SeqGrabComponentType, 0, kPlatformManufacturer, 0, 0};
    return RegisterComponent(&description, SNGrabberEntry, registerComponentGlobal) != nullptr;
}();

} // namespace

ComponentResult SGInitialize(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    grabber->initialized = true;
    return noErr;
}

ComponentResult SGNewChannel(SeqGrabComponent instance, OSType channelType, SGChannel* channel)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!channel)
        return paramErr;
    *channel = nullptr;
    if (!grabber)
        return badComponentInstanceResult;
    if (!grabber->initialized || channelType != SGSoundChannelType)
        return paramErr;
    *channel = new SGChannelRecord;
    grabber->channels.push_back(*channel);
    return noErr;
}

ComponentResult SGDisposeChannel(SeqGrabComponent instance, SGChannel channel)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    auto it = std::find(grabber->channels.begin(), grabber->channels.end(), channel);
    if (it == grabber->channels.end() || grabber->recording)
        return paramErr;
    grabber->channels.erase(it);
    delete channel;
    return noErr;
}

ComponentResult SGSetSoundInputDriver(SGChannel channel, ConstStringPtr name)
{
    if (!channel || !name)
        return paramErr;
    channel->inputName.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    return noErr;
}

ComponentResult SGSetChannelUsage(SGChannel channel, long usage)
{
    if (!channel)
        return paramErr;
    channel->usage = usage;
    return noErr;
}

ComponentResult SGSetDataRef(SeqGrabComponent instance, Handle dataRef, OSType dataRefType, long flags)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    if (!dataRef || dataRefType != rAliasType || !(flags & seqGrabToDisk) || grabber->recording)
        return paramErr;
    if (grabber->dataRef)
        DisposeHandle(grabber->dataRef);
    const Size size = GetHandleSize(dataRef);
    grabber->dataRef = NewHandle(size);
    std::memcpy(*grabber->dataRef, *dataRef, static_cast<std::size_t>(size));
    grabber->dataRefType = dataRefType;
    return noErr;
}

ComponentResult SGStartRecord(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    if (grabber->recording)
        return noErr;
    auto channel = std::find_if(grabber->channels.begin(), grabber->channels.end(),
                                [](SGChannelRecord* c) { return c->usage & seqGrabRecord; });
    if (!grabber->dataRef || channel == grabber->channels.end())
        return kSGNotReady;
    grabber->device = findInput((*channel)->inputName);
    if (grabber->device == kAudioDeviceUnknown)
        return kSGNoInputDevice;
    OSErr status = CreateMovieStorage(grabber->dataRef, grabber->dataRefType, kSGMovieCreator, 0,
                                      createMovieFileDeleteCurFile, &grabber->storage, &grabber->movie);
    if (status != noErr)
        return status;
    grabber->track = NewMovieTrack(grabber->movie, 0, 0, 0x100);
    grabber->media = grabber->track ? NewTrackMedia(grabber->track, SoundMediaType, kSNInputRate, nullptr, 0) : nullptr;
    if (!grabber->media) {
        CloseMovieStorage(grabber->storage);
        DisposeMovie(grabber->movie);
        grabber->storage = nullptr;
        grabber->movie = nullptr;
        return notEnoughHardwareErr;
    }
    grabber->recording = true;
    status = AudioDeviceAddIOProc(grabber->device, SNGrabberInput, grabber);
    if (status == 0)
        status = static_cast<OSErr>(AudioDeviceStart(grabber->device, SNGrabberInput) == 0 ? noErr : noHardwareErr);
    else
        status = noHardwareErr;
    if (status != noErr)
        finish(grabber);
    return status;
}

ComponentResult SGIdle(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    return grabber->recording ? flush(grabber) : noErr;
}

ComponentResult SGStop(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    return finish(grabber);
}
