// The sequence grabber: its sound input procedure gathers the device's
// samples under a lock on the hardware's thread; SGIdle, on the caller's
// thread, turns them into 16-bit big-endian samples and adds them to the
// movie's sound media, written into the file as they come. The video
// channel's camera is a video digitizer: SGIdle draws its newest picture
// into the preview port, and while recording into the port at the channel's
// bounds, compresses that port once for every frame time gone by (a picture
// repeated when the camera is slower, skipped when it is faster) and adds it
// to the video media. SGStop adds the media to their tracks and writes the
// movie resource.
#include "platform/sound/SequenceGrabber.h"

#include "platform/flint/FLMemory.h"
#include "platform/gfx/GWorld.h"
#include "platform/media/KSVideoDigitizer.h"
#include "platform/media/KSErrors.h"
#include "platform/media/KSMovieStorage.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSampleDescriptions.h"
#include "platform/sound/AudioHardware.h"
#include "platform/sound/SoundManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// One record serves both kinds of channel, and kind decides which fields are read. SGNewChannel
// creates it and the grabber's channels vector owns it; SGDisposeChannel or the closing of the
// grabber deletes it, and with it the camera.
struct SGChannelRecord {
    OSType kind = SGSoundChannelType;
    std::string inputName; // sound: empty for the default input device; video: the camera's device name
    // Bit flags: SGStartPreview tests seqGrabPreview and SGStartRecord tests seqGrabRecord, so a
    // channel left at 0 takes part in neither.
    long usage = 0;
    // Video:
    std::int16_t input = 0;
    // The order is top, left, bottom, right, so this is 640 wide and 480 high.
    Rect bounds{0, 0, 480, 640};
    OSType compressorType = kRawCodecType;
    CodecQ quality = codecNormalQuality;
    // About 29.97; recordPictures turns it into exactly 1001 units of the video media's time
    // scale.
    double framesPerSecond = 30000.0 / 1001.0;
    short volume = 0x100;
    std::unique_ptr<KSVideoDigitizer> camera;
    // Serial of the last picture grabbed. 0 means none has been drawn since the port or the bounds
    // were set, and SGIdle then counts no missed pictures.
    std::uint64_t lastSerial = 0;
};

namespace {

inline constexpr OSErr kSGNotReady = kSGNotReadyErr;
inline constexpr OSErr kSGNoInputDevice = kSGNoDeviceErr;

// The video track's media time scale: 29.97 frames a second are 1001 units each.
inline constexpr TimeScale kSGVideoScale = 30000;

// State of one open grabber. The input procedure, on the hardware's thread, touches just lock,
// arrived and channelCount; the other fields belong to the calls made on the caller's thread.
struct SNGrabber {
    bool initialized = false;
    std::vector<SGChannelRecord*> channels;
    // The grabber's own copy, made by SGSetDataRef and disposed when it is replaced or the grabber
    // closes.
    Handle dataRef = nullptr;
    OSType dataRefType = 0;
    // Belongs to the caller; the grabber draws into it and compresses from it but does not dispose
    // of it.
    CGrafPtr port = nullptr;
    SGDataProcPtr dataProc = nullptr;
    long dataRefCon = 0;
    // In sixtieths of a second; 0 sets no limit.
    unsigned long maximumTicks = 0;
    bool previewing = false;
    bool paused = false;
    // While recording:
    bool recording = false;
    // Also tells whether the recording has sound: kAudioDeviceUnknown means no sound track is made
    // and no input procedure is added.
    AudioDeviceID device = kAudioDeviceUnknown;
    DataHandler storage = nullptr;
    Movie movie = nullptr;
    Track track = nullptr;
    Media media = nullptr;
    Handle description = nullptr;
    // 0 until the first usable buffer of a recording arrives and fixes it; finish puts it back to
    // 0.
    std::uint32_t channelCount = 0;
    std::mutex lock;
    std::vector<float> arrived; // interleaved, channelCount channels
    // The recorded pictures:
    SGChannelRecord* videoChannel = nullptr;
    Track videoTrack = nullptr;
    Media videoMedia = nullptr;
    ImageSequence compression = 0;
    ImageDescriptionHandle videoDescription = nullptr;
    // Output buffer of the compressor, sized once per recording to the largest frame it may
    // produce.
    std::vector<std::uint8_t> compressed;
    std::chrono::steady_clock::time_point recordStart;
    // Compared with the number of frames due since recordStart to find how many to add.
    std::int64_t framesWritten = 0;
    // What the recording's frames lack, counted from its start: frames
    // that repeat the previous one because the camera had no new picture,
    // frames that repeat it because no idle call came while they were due
    // (late), and the camera's pictures that came and went between two
    // grabs unrecorded.
    std::int64_t framesRepeated = 0;
    std::int64_t framesLate = 0;
    std::int64_t picturesMissed = 0;
    // Set by SGIdle when a new picture is drawn while recording, and taken back by recordPictures
    // once that picture has been compressed.
    bool freshPicture = false;
    // True from the moment the input procedure is added, even if the device then fails to start,
    // so that finish removes the procedure in that case too.
    bool soundStarted = false;
};

// The instance's storage is a handle to a single pointer, hence the double dereference. The result
// is null for a null instance or one without storage, which the SG calls answer with
// badComponentInstanceResult.
SNGrabber* grabberOf(SeqGrabComponent instance)
{
    Handle storage = instance ? GetComponentInstanceStorage(instance) : nullptr;
    return storage ? *reinterpret_cast<SNGrabber**>(*storage) : nullptr;
}

// Does no more than copy, since the hardware's thread must not be held up; flush converts the
// samples and writes them later on the caller's thread.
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
        // The first buffer with data decides the channel count for the whole recording, because
        // the sound description can state just one.
        if (grabber->channelCount == 0)
            grabber->channelCount = buffer.mNumberChannels;
        // A buffer with another count would shift the interleaving of all that follows: one odd
        // mono sample among stereo pairs swaps left and right from there on.
        if (buffer.mNumberChannels != grabber->channelCount)
            continue;
        const auto* samples = static_cast<const float*>(buffer.mData);
        // The size is in bytes: 4096 bytes are 1024 floats, or 512 frames of stereo.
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
    // A missing default is no failure here, as a device asked for by name may still be found in
    // the list below.
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDefaultInputDevice, &size, &device) != 0)
        device = kAudioDeviceUnknown;
    // Gives an empty string when the name can't be read. The names compared with it are not empty
    // by then, so such a device never matches.
    auto nameOf = [](AudioDeviceID id) {
        char text[512] = {};
        std::uint32_t length = sizeof text;
        return AudioDeviceGetProperty(id, 0, true, kAudioDevicePropertyDeviceName, &length, text) == 0
                   ? std::string(text)
                   : std::string();
    };
    // For an empty name the default is returned even if it is unknown, and the caller has to test
    // for that. Asking the default first also saves listing the devices in the common case.
    if (name.empty() || (device != kAudioDeviceUnknown && nameOf(device) == name))
        return device;
    std::uint32_t bytes = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &bytes, nullptr) != 0 || bytes == 0)
        return kAudioDeviceUnknown;
    std::vector<AudioDeviceID> ids(bytes / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &bytes, ids.data()) != 0)
        return kAudioDeviceUnknown;
    // The second call reports how many bytes it filled in, which may be fewer if a device went
    // away between the calls.
    ids.resize(bytes / sizeof(AudioDeviceID));
    // When two devices share a name, the first one listed wins.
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
        // Swapping the vectors keeps the lock for a moment only, so the hardware's thread doesn't
        // wait for the conversion or the file. The channel count is read under the same lock so
        // that it matches the samples.
        std::lock_guard<std::mutex> hold(grabber->lock);
        samples.swap(grabber->arrived);
        channels = grabber->channelCount;
    }
    if (channels == 0 || samples.size() < channels || !grabber->media)
        return noErr;
    // Made at the first samples of a recording, as the channel count isn't known before they
    // arrive. Later calls pass the same description, and finish disposes of it.
    if (!grabber->description) {
        grabber->description = NewHandleClear(sizeof(SoundDescription));
        auto* d = reinterpret_cast<SoundDescription*>(*grabber->description);
        d->descSize = sizeof(SoundDescription);
        d->dataFormat = k16BitBigEndianFormat;
        d->numChannels = static_cast<std::int16_t>(channels);
        d->sampleSize = 16;
        // The rate is 16.16 fixed point: 44100, for instance, would be stored as 0xAC440000.
        d->sampleRate = kSNInputRate << 16;
    }
    // The division rounds down, so samples that don't fill a whole frame are left out.
    const std::size_t frames = samples.size() / channels;
    Handle bytes = NewHandle(static_cast<Size>(frames * channels * 2));
    auto* out = reinterpret_cast<std::uint8_t*>(*bytes);
    for (std::size_t i = 0; i < frames * channels; ++i) {
        // NaN and infinities become silence and louder values are cut to full scale; without this
        // the conversion to 16 bits could overflow.
        const float x = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        // Full scale is symmetric: 1.0 gives 32767 and -1.0 gives -32767, while 0.5 gives 16383.5,
        // rounded to 16384.
        const auto v = static_cast<std::int16_t>(std::lround(x * 32767.0f));
        // High byte first, as the description's big-endian format says: -32767 is 0x8001 and is
        // stored as 80 01.
        out[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(v & 0xff);
    }
    // Each sound frame is one sample with a duration of 1, since the media's time scale is the
    // sample rate; 512 frames thus lengthen the media by 512 units.
    const OSErr status = AddMediaSample(grabber->media, bytes, 0, static_cast<unsigned long>(frames * channels * 2), 1,
                                        reinterpret_cast<SampleDescriptionHandle>(grabber->description),
                                        static_cast<long>(frames), 0, nullptr);
    DisposeHandle(bytes);
    return status;
}

// Ends a recording: the device stopped, the movie written and closed.
OSErr finish(SNGrabber* grabber)
{
    // Lets SGStop and the closing of the grabber call this whether or not a recording is running.
    if (!grabber->recording)
        return noErr;
    grabber->recording = false;
    OSErr status = noErr;
    // The device is stopped before the last flush, so that what arrived up to the stop still
    // reaches the media and nothing is added behind it.
    if (grabber->soundStarted) {
        AudioDeviceStop(grabber->device, SNGrabberInput);
        AudioDeviceRemoveIOProc(grabber->device, SNGrabberInput);
        grabber->soundStarted = false;
        status = flush(grabber);
    }
    // Samples added to a media don't play until the media is inserted into its track. An empty
    // media is passed over, and after an earlier error the insertion is skipped while the cleanup
    // below still runs.
    if (status == noErr && grabber->media && GetMediaDuration(grabber->media) > 0)
        status = InsertMediaIntoTrack(grabber->track, 0, 0, GetMediaDuration(grabber->media), kFixed1);
    if (status == noErr && grabber->videoMedia && GetMediaDuration(grabber->videoMedia) > 0)
        status = InsertMediaIntoTrack(grabber->videoTrack, 0, 0, GetMediaDuration(grabber->videoMedia), kFixed1);
    // The compression and its description are tested one by one because a failed startPictures may
    // have made neither or just the first of them.
    if (grabber->compression)
        CDSequenceEnd(grabber->compression);
    if (grabber->videoDescription)
        DisposeHandle(reinterpret_cast<Handle>(grabber->videoDescription));
    grabber->compression = 0;
    grabber->videoDescription = nullptr;
    grabber->videoChannel = nullptr;
    grabber->videoTrack = nullptr;
    grabber->videoMedia = nullptr;
    // Tried even after an error, so that what was recorded may still be kept. The first error is
    // the one returned; later ones don't replace it.
    const OSErr written = AddMovieToStorage(grabber->movie, grabber->storage);
    if (status == noErr)
        status = written;
    const OSErr closed = CloseMovieStorage(grabber->storage);
    if (status == noErr)
        status = closed;
    DisposeMovie(grabber->movie);
    if (grabber->description)
        DisposeHandle(grabber->description);
    // Cleared so that the next recording starts afresh, with a new sound description that may have
    // another channel count.
    grabber->storage = nullptr;
    grabber->movie = nullptr;
    grabber->track = nullptr;
    grabber->media = nullptr;
    grabber->description = nullptr;
    grabber->channelCount = 0;
    grabber->arrived.clear();
    return status;
}

// Handles just the component's opening, closing and the question which selectors it knows. The SG
// calls don't pass through here; they reach the grabber by way of grabberOf.
ComponentResult SNGrabberEntry(ComponentParameters* params, Handle storage)
{
    switch (params->what) {
    case kComponentOpenSelect: {
        auto instance = reinterpret_cast<ComponentInstance>(params->params[0]);
        // The handle holds a pointer and not the grabber itself, whose mutex and vectors need a
        // constructor and must not be moved in memory.
        Handle held = NewHandleClear(sizeof(SNGrabber*));
        *reinterpret_cast<SNGrabber**>(*held) = new SNGrabber;
        SetComponentInstanceStorage(instance, held);
        return noErr;
    }
    case kComponentCloseSelect: {
        // No storage means the open call never set any, so there is nothing to free.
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
    // The first parameter is the selector asked about.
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

// Must come before SGNewChannel, which refuses to work on a grabber that isn't initialized.
ComponentResult SGInitialize(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    grabber->initialized = true;
    return noErr;
}

namespace {

// Returns the first video channel added, so a second one is neither previewed nor recorded. Null
// when there is none.
SGChannelRecord* videoChannelOf(SNGrabber* grabber)
{
    for (SGChannelRecord* channel : grabber->channels)
        if (channel->kind == SGVideoChannelType)
            return channel;
    return nullptr;
}

// The camera of the channel, opened on first use.
OSErr openCamera(SGChannelRecord* channel)
{
    // An open camera is kept until its device or input is changed, or the channel is deleted.
    if (channel->camera)
        return noErr;
    std::string name = channel->inputName;
    if (name.empty()) {
        // The default camera: the first one present.
        const std::vector<KSVideoDigitizerDevice> devices = KSListVideoDigitizers();
        if (devices.empty() || devices.front().inputs.empty())
            return kSGNoInputDevice;
        // The default camera's first input replaces the channel's input number, but inputName
        // stays empty, so a later opening chooses the default again.
        name = devices.front().name;
        channel->input = devices.front().inputs.front().number;
    }
    OSErr status = noErr;
    channel->camera = KSVideoDigitizer::open(name, channel->input, &status);
    // On failure the camera stays null and the next call tries again.
    return channel->camera ? noErr : status;
}

// Draws the camera's newest picture into the port at the channel's bounds;
// true when a new one came.
bool drawPicture(SGChannelRecord* channel, CGrafPtr port, OSErr* failure)
{
    *failure = noErr;
    if (!channel->camera || !port)
        return false;
    // Asked before the port is looked at, so that a broken camera is reported even if nothing
    // could be drawn.
    if (OSErr broken = channel->camera->failure()) {
        *failure = broken;
        return false;
    }
    PixMapHandle pixels = GetGWorldPixMap(port);
    // The address arithmetic below counts 4 bytes a pixel. Other depths draw nothing, without an
    // error.
    if (!pixels || GetPixDepth(pixels) != 32)
        return false;
    Rect whole{};
    GetPixBounds(pixels, &whole);
    Rect r = channel->bounds;
    // Clipping to the port keeps grab from writing outside its pixels. The picture is asked for at
    // the clipped size: bounds of 640 by 480 in a 320 by 240 port give 320 by 240.
    r.left = std::max(r.left, whole.left);
    r.top = std::max(r.top, whole.top);
    r.right = std::min(r.right, whole.right);
    r.bottom = std::min(r.bottom, whole.bottom);
    if (r.right <= r.left || r.bottom <= r.top)
        return false;
    const std::int32_t rowBytes = GetPixRowBytes(pixels);
    // Address of the rectangle's top left pixel: with the port's origin at 0, 0, rows of 2560
    // bytes, top 2 and left 10, it lies 2 * 2560 + 10 * 4 = 5160 bytes in.
    auto* base = reinterpret_cast<std::uint8_t*>(GetPixBaseAddr(pixels)) +
                 static_cast<std::ptrdiff_t>(r.top - whole.top) * rowBytes + (r.left - whole.left) * 4;
    return channel->camera->grab(base, rowBytes, r.right - r.left, r.bottom - r.top, &channel->lastSerial);
}

// Adds the pictures due since the recording started: the port's picture
// compressed once and added for each frame time gone by since the last call
// (so a slow machine repeats pictures rather than shortening the movie),
// and handed once to the data callback.
OSErr recordPictures(SNGrabber* grabber)
{
    SGChannelRecord* channel = grabber->videoChannel;
    // Makes this a harmless call when the recording has sound only.
    if (!channel || !grabber->videoMedia)
        return noErr;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - grabber->recordStart).count();
    // The 1 makes the first frame due at once. After 0.1 seconds at 29.97 frames a second, 2.997
    // rounds down to 2, so 3 frames are due; with 1 written, 2 are added now.
    const std::int64_t due = static_cast<std::int64_t>(std::floor(seconds * channel->framesPerSecond)) + 1;
    // 30000 / 29.97 gives 1001 units, and 25 frames a second give 1200. Rates that don't divide
    // the scale are rounded to whole units.
    const TimeValue duration = static_cast<TimeValue>(std::lround(kSGVideoScale / channel->framesPerSecond));
    const std::int64_t count = due - grabber->framesWritten;
    // Calls that come faster than the frame rate find nothing due and skip the compression. A
    // fresh picture then stays marked for a later call.
    if (count <= 0)
        return noErr;
    // Goes in as the room in the buffer and comes back as the length of the compressed frame. The
    // source is null because the sequence was begun on the port's pixels.
    long size = static_cast<long>(grabber->compressed.size());
    OSErr status = CompressSequenceFrame(grabber->compression, nullptr, nullptr, 0,
                                         reinterpret_cast<Ptr>(grabber->compressed.data()), &size, nullptr, nullptr);
    if (status != noErr)
        return status;
    Handle bytes = NewHandle(size);
    if (!bytes)
        return memFullErr;
    std::memcpy(*bytes, grabber->compressed.data(), static_cast<std::size_t>(size));
    TimeValue first = 0;
    // Read and cleared before the loop, so that a new picture counts as new for one frame only.
    const bool fresh = grabber->freshPicture;
    grabber->freshPicture = false;
    for (std::int64_t i = 0; i < count && status == noErr; ++i) {
        TimeValue at = 0;
        status = AddMediaSample(grabber->videoMedia, bytes, 0, static_cast<unsigned long>(size), duration,
                                reinterpret_cast<SampleDescriptionHandle>(grabber->videoDescription), 1, 0, &at);
        // The data callback is given the media time of the first frame added, not of its repeats.
        if (i == 0)
            first = at;
        if (status == noErr) {
            ++grabber->framesWritten;
            // With 3 frames added in one call, the second and third count as late. The first
            // counts as repeated if the camera had nothing new, and otherwise in neither total.
            if (i > 0)
                ++grabber->framesLate;
            else if (!fresh)
                ++grabber->framesRepeated;
        }
    }
    DisposeHandle(bytes);
    if (status != noErr)
        return status;
    // Called once per compressed picture, however many frames it filled. An error it returns is
    // passed on to the caller of SGIdle.
    if (grabber->dataProc) {
        long offset = 0;
        return grabber->dataProc(channel, reinterpret_cast<Ptr>(grabber->compressed.data()), size, &offset, 0, first, 0,
                                 grabber->dataRefCon);
    }
    return noErr;
}

// Sets up the video track of a recording: the port's rectangle compressed
// with the channel's codec.
OSErr startPictures(SNGrabber* grabber, SGChannelRecord* channel)
{
    if (!grabber->port)
        return kSGNotReady;
    if (OSErr status = openCamera(channel))
        return status;
    PixMapHandle pixels = GetGWorldPixMap(grabber->port);
    Rect whole{};
    if (!pixels || !GetPixBounds(pixels, &whole))
        return kSGNotReady;
    grabber->videoDescription = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    if (!grabber->videoDescription)
        return memFullErr;
    // The sequence is tied to this port's pixels and its whole rectangle, which is why SGSetGWorld
    // refuses a new port during a recording. The channel's one quality serves as both spatial and
    // temporal quality.
    if (OSErr status = CompressSequenceBegin(&grabber->compression, pixels, nullptr, &whole, nullptr, 32,
                                             channel->compressorType, nullptr, channel->quality, channel->quality, 30,
                                             nullptr, 0, grabber->videoDescription))
        return status;
    long largest = 0;
    if (OSErr status = GetCSequenceMaxCompressionSize(grabber->compression, pixels, &largest))
        return status;
    // Kept at 1 byte or more, so that the buffer's address is a real one.
    grabber->compressed.assign(static_cast<std::size_t>(std::max(largest, 1L)), 0);
    // Track sizes are 16.16 fixed point: a width of 640 becomes 0x02800000.
    const Fixed width = static_cast<Fixed>(whole.right - whole.left) << 16;
    const Fixed height = static_cast<Fixed>(whole.bottom - whole.top) << 16;
    grabber->videoTrack = NewMovieTrack(grabber->movie, width, height, 0);
    grabber->videoMedia =
        grabber->videoTrack ? NewTrackMedia(grabber->videoTrack, VideoMediaType, kSGVideoScale, nullptr, 0) : nullptr;
    if (!grabber->videoMedia)
        return notEnoughHardwareErr;
    // Set last: until all the above has succeeded, recordPictures and SGIdle see no video in this
    // recording.
    grabber->videoChannel = channel;
    grabber->framesWritten = 0;
    return noErr;
}

} // namespace

ComponentResult SGNewChannel(SeqGrabComponent instance, OSType channelType, SGChannel* channel)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!channel)
        return paramErr;
    *channel = nullptr;
    if (!grabber)
        return badComponentInstanceResult;
    if (!grabber->initialized || (channelType != SGSoundChannelType && channelType != SGVideoChannelType))
        return paramErr;
    // Without a default input, a sound channel is still allowed as long as the system lists some
    // audio device, since one may be chosen by name later.
    if (channelType == SGSoundChannelType && findInput(std::string()) == kAudioDeviceUnknown) {
        // A sound channel needs an input device to hear.
        std::uint32_t bytes = 0;
        if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &bytes, nullptr) != 0 || bytes == 0)
            return kSGNoInputDevice;
    }
    *channel = new SGChannelRecord;
    (*channel)->kind = channelType;
    // From here on the grabber owns the record; the caller's SGChannel is just a pointer to it.
    grabber->channels.push_back(*channel);
    return noErr;
}

ComponentResult SGDisposeChannel(SeqGrabComponent instance, SGChannel channel)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    // Looking the pointer up first means that a null channel, one already disposed of or one of
    // another grabber gets paramErr and is not deleted.
    auto it = std::find(grabber->channels.begin(), grabber->channels.end(), channel);
    // Refused while recording, as videoChannel may point at this record until finish clears it.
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
    // A Pascal string: its first byte is the length and the text follows. The name isn't checked
    // here; SGStartRecord looks the device up.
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

ComponentResult SGSetChannelDevice(SGChannel channel, ConstStringPtr name)
{
    if (!channel || !name)
        return paramErr;
    const std::string wanted(reinterpret_cast<const char*>(name + 1), name[0]);
    SGDeviceList devices;
    // The name must be in the list as it stands now, so a device that has been unplugged is
    // refused.
    if (ComponentResult status = SGGetChannelDeviceList(channel, &devices))
        return status;
    if (std::none_of(devices.begin(), devices.end(), [&](const SGDevice& d) { return d.name == wanted; }))
        return kSGNoInputDevice;
    // An open camera belongs to the old name, so it is closed, and openCamera opens the new one
    // when it is next needed. Setting the same name again leaves the camera running.
    if (channel->inputName != wanted)
        channel->camera.reset();
    channel->inputName = wanted;
    return noErr;
}

ComponentResult SGSetChannelDeviceInput(SGChannel channel, short input)
{
    if (!channel || input < 0)
        return paramErr;
    // The camera was opened for one input, so another input needs it opened anew.
    if (channel->input != input)
        channel->camera.reset();
    channel->input = input;
    return noErr;
}

// For a sound channel, failing to read the devices gives an empty list and noErr; the caller can't
// tell it from a machine without devices.
ComponentResult SGGetChannelDeviceList(SGChannel channel, SGDeviceList* list)
{
    if (!channel || !list)
        return paramErr;
    list->clear();
    if (channel->kind == SGVideoChannelType) {
        for (const KSVideoDigitizerDevice& device : KSListVideoDigitizers()) {
            SGDevice entry{device.name, device.available, {}};
            for (const KSVideoDigitizerInput& input : device.inputs)
                entry.inputs.push_back({input.name, input.number, input.available});
            list->push_back(std::move(entry));
        }
        return noErr;
    }
    std::uint32_t bytes = 0;
    if (AudioHardwareGetPropertyInfo(kAudioHardwarePropertyDevices, &bytes, nullptr) != 0 || bytes == 0)
        return noErr;
    std::vector<AudioDeviceID> ids(bytes / sizeof(AudioDeviceID));
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDevices, &bytes, ids.data()) != 0)
        return noErr;
    ids.resize(bytes / sizeof(AudioDeviceID));
    for (AudioDeviceID id : ids) {
        char text[512] = {};
        std::uint32_t length = sizeof text;
        // A device whose name can't be read is left out, since it could not be chosen by name
        // anyway.
        if (AudioDeviceGetProperty(id, 0, true, kAudioDevicePropertyDeviceName, &length, text) != 0)
            continue;
        // A sound device is shown with a single input, number 0, that bears the device's own name.
        list->push_back({text, true, {{text, 0, true}}});
    }
    return noErr;
}

ComponentResult SGSetGWorld(SeqGrabComponent instance, CGrafPtr port)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    // The running compression reads from the present port's pixels, so the port can't be changed
    // until finish has ended it.
    if (grabber->recording)
        return kSGNotReady;
    grabber->port = port;
    // Nothing has been drawn into the new port yet, so the last serial no longer applies.
    if (SGChannelRecord* video = videoChannelOf(grabber))
        video->lastSerial = 0;
    return noErr;
}

ComponentResult SGSetChannelBounds(SGChannel channel, const Rect* bounds)
{
    // Reversed edges are refused but an empty rectangle is allowed; drawPicture then draws
    // nothing.
    if (!channel || !bounds || bounds->right < bounds->left || bounds->bottom < bounds->top)
        return paramErr;
    channel->bounds = *bounds;
    channel->lastSerial = 0;
    return noErr;
}

ComponentResult SGGetChannelBounds(SGChannel channel, Rect* bounds)
{
    if (!channel || !bounds)
        return paramErr;
    *bounds = channel->bounds;
    return noErr;
}

ComponentResult SGGetSrcVideoBounds(SGChannel channel, Rect* bounds)
{
    if (!channel || !bounds || channel->kind != SGVideoChannelType)
        return paramErr;
    // Stays 0 while the camera isn't open, and the answer is then 640 by 480.
    std::int32_t width = 0, height = 0;
    if (channel->camera)
        channel->camera->sourceSize(&width, &height);
    *bounds = Rect{0, 0, static_cast<std::int16_t>(height ? height : 480), static_cast<std::int16_t>(width ? width : 640)};
    return noErr;
}

ComponentResult SGSetVideoCompressorType(SGChannel channel, OSType compressorType)
{
    if (!channel || channel->kind != SGVideoChannelType)
        return paramErr;
    CodecInfo info{};
    // Refuses a type for which no codec is installed, so the mistake shows here and not when the
    // recording starts.
    if (GetCodecInfo(&info, compressorType, anyCodec) != noErr)
        return noCodecErr;
    // startPictures reads this when a recording begins, so a change made during one applies to the
    // next.
    channel->compressorType = compressorType;
    return noErr;
}

ComponentResult SGSetVideoCompressor(SGChannel channel, short depth, CompressorComponent compressor,
                                     CodecQ spatialQuality, CodecQ, long)
{
    if (!channel || channel->kind != SGVideoChannelType || (depth != 0 && depth != 32))
        return paramErr;
    // A given compressor must be of the type already set, so SGSetVideoCompressorType has to be
    // called first. The component itself isn't kept, just the quality.
    if (compressor && GetComponentInstanceSubType(compressor) != channel->compressorType)
        return paramErr;
    channel->quality = spatialQuality;
    return noErr;
}

ComponentResult SGSetFrameRate(SGChannel channel, double framesPerSecond)
{
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. The limit also keeps a frame's duration at 250 units or more.
    if (!channel || !(framesPerSecond > 0 && framesPerSecond <= 120))
        return paramErr;
    channel->framesPerSecond = framesPerSecond;
    return noErr;
}

ComponentResult SGSetChannelVolume(SGChannel channel, short volume)
{
    if (!channel)
        return paramErr;
    channel->volume = volume;
    return noErr;
}

ComponentResult SGGetChannelSampleDescription(SGChannel channel, Handle description)
{
    if (!channel || !description || channel->kind != SGVideoChannelType)
        return paramErr;
    Rect bounds = channel->bounds;
    // The pictures are the recording port's; without a recording the
    // channel's bounds tell their size.
    const std::int32_t width = bounds.right - bounds.left;
    const std::int32_t height = bounds.bottom - bounds.top;
    // The caller's handle is resized to fit. SetHandleSize returns no result, so MemError has to
    // be asked before the handle is written to.
    SetHandleSize(description, sizeof(ImageDescription));
    if (MemError() != noErr)
        return memFullErr;
    auto* d = reinterpret_cast<ImageDescription*>(*description);
    std::memset(d, 0, sizeof *d);
    d->idSize = sizeof(ImageDescription);
    d->cType = channel->compressorType;
    d->width = static_cast<std::int16_t>(width);
    d->height = static_cast<std::int16_t>(height);
    // 72 dots an inch in 16.16 fixed point.
    d->hRes = d->vRes = 0x00480000;
    d->frameCount = 1;
    d->depth = 24;
    // -1 means that the pictures have no color table of their own.
    d->clutID = -1;
    return noErr;
}

ComponentResult SGSetDataProc(SeqGrabComponent instance, SGDataProcPtr proc, long refCon)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    // A null procedure turns the callback off. The refCon is handed back to the procedure
    // unchanged.
    grabber->dataProc = proc;
    grabber->dataRefCon = refCon;
    return noErr;
}

ComponentResult SGSetMaximumRecordTime(SeqGrabComponent instance, unsigned long ticks)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    // SGIdle compares this with the time since the start: 600 ticks end the recording after 10
    // seconds.
    grabber->maximumTicks = ticks;
    return noErr;
}

ComponentResult SGSetDataRef(SeqGrabComponent instance, Handle dataRef, OSType dataRefType, long flags)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    // Only an alias to a file on disk is accepted, and not during a recording.
    if (!dataRef || dataRefType != rAliasType || !(flags & seqGrabToDisk) || grabber->recording)
        return paramErr;
    if (grabber->dataRef)
        DisposeHandle(grabber->dataRef);
    const Size size = GetHandleSize(dataRef);
    // The copy leaves the caller free to dispose of its own handle after this call.
    grabber->dataRef = NewHandle(size);
    std::memcpy(*grabber->dataRef, *dataRef, static_cast<std::size_t>(size));
    grabber->dataRefType = dataRefType;
    return noErr;
}

ComponentResult SGStartPreview(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    if (grabber->recording)
        return kSGNotReady;
    if (SGChannelRecord* video = videoChannelOf(grabber)) {
        // A video channel that isn't meant for preview is no error, but previewing stays off and
        // the camera isn't opened.
        if (!(video->usage & seqGrabPreview))
            return noErr;
        if (OSErr status = openCamera(video))
            return status;
    }
    grabber->previewing = true;
    grabber->paused = false;
    return noErr;
}

ComponentResult SGPause(SeqGrabComponent instance, std::uint8_t pause)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    // While this is set, SGIdle returns without drawing or recording. Starting a preview or a
    // recording clears it.
    grabber->paused = pause != 0;
    return noErr;
}

ComponentResult SGGetPause(SeqGrabComponent instance, std::uint8_t* paused)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber || !paused)
        return grabber ? paramErr : badComponentInstanceResult;
    *paused = grabber->paused ? 1 : 0;
    return noErr;
}

ComponentResult SGStartRecord(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    if (grabber->recording)
        return noErr;
    // Takes the first sound channel whose usage asks for recording; further ones are ignored.
    auto sound = std::find_if(grabber->channels.begin(), grabber->channels.end(), [](SGChannelRecord* c) {
        return c->kind == SGSoundChannelType && (c->usage & seqGrabRecord);
    });
    SGChannelRecord* video = videoChannelOf(grabber);
    if (video && !(video->usage & seqGrabRecord))
        video = nullptr;
    // A recording needs a place to write to and at least one channel marked for recording.
    if (!grabber->dataRef || (sound == grabber->channels.end() && !video))
        return kSGNotReady;
    if (sound != grabber->channels.end()) {
        grabber->device = findInput((*sound)->inputName);
        // Pictures are recorded without sound when the microphone is gone.
        if (grabber->device == kAudioDeviceUnknown && !video)
            return kSGNoInputDevice;
    } else {
        grabber->device = kAudioDeviceUnknown;
    }
    // A movie file already at that place is replaced.
    OSErr status = CreateMovieStorage(grabber->dataRef, grabber->dataRefType, kSGMovieCreator, 0,
                                      createMovieFileDeleteCurFile, &grabber->storage, &grabber->movie);
    if (status != noErr)
        return status;
    // Set before the tracks are made, because finish does nothing unless recording is true, and
    // the failures below rely on it to close the file and free what exists.
    grabber->recording = true;
    if (grabber->device != kAudioDeviceUnknown) {
        grabber->track = NewMovieTrack(grabber->movie, 0, 0, 0x100);
        // With the sample rate as time scale, one sound frame is one unit of media time, as flush
        // assumes.
        grabber->media =
            grabber->track ? NewTrackMedia(grabber->track, SoundMediaType, kSNInputRate, nullptr, 0) : nullptr;
        if (!grabber->media) {
            finish(grabber);
            return notEnoughHardwareErr;
        }
    }
    if (video) {
        if ((status = startPictures(grabber, video)) != noErr) {
            finish(grabber);
            return status;
        }
    }
    // The sound starts after the pictures are set up, so that no samples pile up while the camera
    // opens and the compressor gets ready.
    if (grabber->device != kAudioDeviceUnknown) {
        status = AudioDeviceAddIOProc(grabber->device, SNGrabberInput, grabber);
        if (status == 0) {
            // Set before the device is started, so that finish removes the procedure even if the
            // start fails.
            grabber->soundStarted = true;
            status = static_cast<OSErr>(AudioDeviceStart(grabber->device, SNGrabberInput) == 0 ? noErr : noHardwareErr);
        } else {
            status = noHardwareErr;
        }
        if (status != noErr) {
            finish(grabber);
            return status;
        }
    }
    // Taken last, so that the time spent on setting up doesn't count as frames already due.
    grabber->recordStart = std::chrono::steady_clock::now();
    grabber->framesRepeated = 0;
    grabber->framesLate = 0;
    grabber->picturesMissed = 0;
    grabber->freshPicture = false;
    grabber->paused = false;
    return noErr;
}

ComponentResult SGIdle(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    if (grabber->paused)
        return noErr;
    SGChannelRecord* video = videoChannelOf(grabber);
    // While recording, the camera is drawn only if video is part of the recording; otherwise only
    // during a preview.
    if (video && (grabber->recording ? grabber->videoChannel != nullptr : grabber->previewing)) {
        OSErr broken = noErr;
        const std::uint64_t before = video->lastSerial;
        const bool drawn = drawPicture(video, grabber->port, &broken);
        if (drawn && grabber->recording) {
            grabber->freshPicture = true;
            // A serial that goes from 5 to 8 means pictures 6 and 7 were never grabbed: 8 - 5 - 1
            // = 2. With no earlier picture there is nothing to count from.
            if (before != 0 && video->lastSerial > before + 1)
                grabber->picturesMissed += static_cast<std::int64_t>(video->lastSerial - before - 1);
        }
        // When the camera fails, the recording is ended so that the movie is written with what it
        // has, and the camera's error is the one returned.
        if (broken != noErr) {
            if (grabber->recording)
                finish(grabber);
            grabber->previewing = false;
            return broken;
        }
    }
    if (!grabber->recording)
        return noErr;
    OSErr status = flush(grabber);
    if (status == noErr)
        status = recordPictures(grabber);
    if (status != noErr)
        return status;
    if (grabber->maximumTicks > 0) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - grabber->recordStart).count();
        // There are 60 ticks to a second.
        if (seconds * 60.0 >= static_cast<double>(grabber->maximumTicks)) {
            // The pictures due until now, so that a recording a busy machine
            // saw late still holds its whole time.
            if (OSErr added = recordPictures(grabber))
                return added;
            if (OSErr finished = finish(grabber))
                return finished;
            // Returned after the movie has been written and closed: it tells the caller that the
            // recording ended by itself, so no SGStop is needed to complete it.
            return kSGRecordTimeLimitErr;
        }
    }
    return noErr;
}

ComponentResult SGGetRecordedFrameCounts(SeqGrabComponent instance, SGRecordedFrameCounts* counts)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    if (!counts)
        return paramErr;
    // finish leaves these counters alone, so they can still be read after the recording has
    // stopped.
    counts->frames = grabber->framesWritten;
    counts->repeated = grabber->framesRepeated;
    counts->late = grabber->framesLate;
    counts->missed = grabber->picturesMissed;
    return noErr;
}

ComponentResult SGStop(SeqGrabComponent instance)
{
    SNGrabber* grabber = grabberOf(instance);
    if (!grabber)
        return badComponentInstanceResult;
    grabber->previewing = false;
    // Adds the frames that came due since the last SGIdle, so the video lasts until the stop. Its
    // result isn't used, because finish has to close the movie in either case.
    if (grabber->recording && grabber->videoChannel)
        recordPictures(grabber);
    return finish(grabber);
}
