// The audio hardware on a PulseAudio (or PipeWire) server: its sources and
// sinks are the devices, its default source the default input device.
// Questions are asked in short conversations of their own; listeners hear
// the server's events on a thread that follows them; each started input
// device records on a thread of its own. Every wait polls in short steps and
// gives up after kSNServerTimeoutMs.
#include "platform/sound/AudioHardware.h"

#include "platform/sound/internal/SNOutputDevice.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using SNClock = std::chrono::steady_clock;
// In microseconds, the unit pa_mainloop_prepare takes: 20 ms. The threads below look at their
// running flag between polls, so this also bounds how long an idle one takes to notice that it
// must stop.
inline constexpr int kSNHardwarePollUsec = 20000;

// One main loop and context, connected with a deadline.
class SNPulseLink {
public:
    SNPulseLink() : mLoop(pa_mainloop_new()) {}
    // The context goes first because it works through the loop's API; freeing the loop before it
    // would leave it with a dangling API.
    ~SNPulseLink()
    {
        if (mContext) {
            pa_context_disconnect(mContext);
            pa_context_unref(mContext);
        }
        if (mLoop)
            pa_mainloop_free(mLoop);
    }
    SNPulseLink(const SNPulseLink&) = delete;
    SNPulseLink& operator=(const SNPulseLink&) = delete;

    // To be called once per link, before turn or wait. After a failure the link is only good for
    // destruction, which also clears up a context that got partway.
    bool connect()
    {
        if (!mLoop)
            return false;
        // PA_CONTEXT_NOAUTOSPAWN keeps the library from starting a server of its own: with none
        // running the connection fails, and the callers report that the hardware is not running.
        mContext = pa_context_new(pa_mainloop_get_api(mLoop), "Torvel");
        if (!mContext || pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        const auto deadline = SNClock::now() + std::chrono::milliseconds(kSNServerTimeoutMs);
        // The state moves only while the loop is turned, so waiting means turning. A context that
        // has failed or ended stops the wait before the deadline.
        while (pa_context_get_state(mContext) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(mContext)) || SNClock::now() > deadline || !turn())
                return false;
        }
        return true;
    }
    pa_context* context() const { return mContext; }
    // One turn of the loop, waiting at most one poll step.
    bool turn()
    {
        return pa_mainloop_prepare(mLoop, kSNHardwarePollUsec) >= 0 && pa_mainloop_poll(mLoop) >= 0 &&
               pa_mainloop_dispatch(mLoop) >= 0;
    }
    // Turns the loop until the operation is done or the time is up.
    bool wait(pa_operation* operation)
    {
        // The library returns no operation when a request cannot even be sent, so callers may pass
        // the result of a request straight in. A non-null operation is owned by this method and
        // released here.
        if (!operation)
            return false;
        const auto deadline = SNClock::now() + std::chrono::milliseconds(kSNServerTimeoutMs);
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            if (SNClock::now() > deadline || !turn())
                break;
        // Cancelling guarantees that the operation's callback is not called later. That matters
        // because the callbacks in readServer write through a pointer to a state that usually
        // lives on the caller's stack and may be gone by then.
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        if (!done)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop* mLoop;
    pa_context* mContext = nullptr;
};

struct SNDevice {
    // The prefix keeps a source and a sink of the same name apart, so that each gets an identifier
    // of its own.
    std::string key;  // "source:<name>" or "sink:<name>"
    std::string name; // the server's name
    std::string description;
    bool input = false;
    std::uint32_t channels = 2;
};

// What the server has now.
struct SNServerState {
    std::vector<SNDevice> devices;
    std::string defaultSource;
};

// Guards both maps below. Callers on any thread and the listener thread reach them through
// identityOf and knownDevice.
std::mutex gSNIdentityLock;
std::map<std::string, AudioDeviceID> gSNIdentities; // device key → identifier, stable for the process
// Entries are refreshed whenever a device is listed but never erased, so a device that has been
// unplugged can still be looked up by its identifier.
std::map<AudioDeviceID, SNDevice> gSNKnownDevices;    // the last answer about each device

AudioDeviceID identityOf(const SNDevice& device)
{
    std::lock_guard<std::mutex> hold(gSNIdentityLock);
    // A new key is numbered by the map's size plus one. The right side of the assignment is
    // evaluated before the subscript inserts the key, so the first device gets 1 and the second 2.
    // As nothing is erased, no number is given out twice, and a device that comes back under the
    // same name gets its old one.
    auto it = gSNIdentities.find(device.key);
    const AudioDeviceID id =
        it != gSNIdentities.end() ? it->second : gSNIdentities[device.key] = static_cast<AudioDeviceID>(gSNIdentities.size() + 1);
    gSNKnownDevices[id] = device;
    return id;
}

// Fills state through callbacks that run on the calling thread, inside link.wait. A false answer
// may leave state partly filled, so callers discard it.
bool readServer(SNPulseLink& link, SNServerState* state)
{
    auto server = [](pa_context*, const pa_server_info* info, void* user) {
        if (info && info->default_source_name)
            static_cast<SNServerState*>(user)->defaultSource = info->default_source_name;
    };
    // Called once per source and then once more with eol set and no info, which is why that case
    // returns early. The strings belong to the library and last only for the call, so they are
    // copied.
    auto source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol || !info)
            return;
        static_cast<SNServerState*>(user)->devices.push_back(
            {std::string("source:") + info->name, info->name, info->description ? info->description : info->name,
             true, info->sample_spec.channels});
    };
    auto sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        if (eol || !info)
            return;
        static_cast<SNServerState*>(user)->devices.push_back(
            {std::string("sink:") + info->name, info->name, info->description ? info->description : info->name,
             false, info->sample_spec.channels});
    };
    // Each request is finished before the next is sent, and the first failure skips the rest.
    // Sources are asked for before sinks, so inputs come first in the device list.
    return link.wait(pa_context_get_server_info(link.context(), server, state)) &&
           link.wait(pa_context_get_source_info_list(link.context(), source, state)) &&
           link.wait(pa_context_get_sink_info_list(link.context(), sink, state));
}

bool askServer(SNServerState* state)
{
    SNPulseLink link;
    // The connection lives for this one question. In the worst case the caller is held for about 8
    // seconds: 2 to connect and 2 for each of the three requests.
    return link.connect() && readServer(link, state);
}

// Listing is also what registers devices: identityOf stores each one, and knownDevice finds only
// those stored.
std::vector<AudioDeviceID> deviceList(const SNServerState& state)
{
    std::vector<AudioDeviceID> ids;
    for (const SNDevice& device : state.devices)
        ids.push_back(identityOf(device));
    return ids;
}

AudioDeviceID defaultInput(const SNServerState& state)
{
    // The input test is needed because a sink may carry the same name as the default source. With
    // no match the answer is kAudioDeviceUnknown, which callers treat as a valid result, not an
    // error.
    for (const SNDevice& device : state.devices)
        if (device.input && device.name == state.defaultSource)
            return identityOf(device);
    return kAudioDeviceUnknown;
}

// Answers from the last listing without asking the server. An identifier that no listing or
// default-input query has given out is unknown here.
bool knownDevice(AudioDeviceID id, SNDevice* device)
{
    std::lock_guard<std::mutex> hold(gSNIdentityLock);
    auto it = gSNKnownDevices.find(id);
    if (it == gSNKnownDevices.end())
        return false;
    *device = it->second;
    return true;
}

// ---- Listeners ----

struct SNListener {
    AudioHardwarePropertyID property;
    AudioHardwarePropertyListenerProc proc;
    void* clientData;
};

// One thread follows the server for every listener. The first add starts it and the removal of the
// last listener stops it; notifications are called on that thread.
class SNListenerThread {
public:
    static SNListenerThread& shared()
    {
        static SNListenerThread thread;
        return thread;
    }
    ~SNListenerThread() { stop(); }

    OSStatus add(const SNListener& listener)
    {
        std::lock_guard<std::mutex> hold(mLock);
        // A listener is identified by its property and procedure together. Adding the same pair
        // again only replaces its client data, so it is told once per change and one remove is
        // enough.
        for (SNListener& held : mListeners)
            if (held.property == listener.property && held.proc == listener.proc) {
                held.clientData = listener.clientData;
                return kAudioHardwareNoError;
            }
        mListeners.push_back(listener);
        if (!mThread.joinable()) {
            // Wait until the thread follows the server, so that no change
            // made after this call goes unheard.
            mRunning = true;
            // Cleared before the thread starts, so that the wait below cannot take an answer left
            // by an earlier run for the new one.
            mReady = 0;
            mThread = std::thread([this] { run(); });
            std::unique_lock<std::mutex> wait(mReadyLock);
            if (!mReadyChanged.wait_for(wait, std::chrono::milliseconds(2 * kSNServerTimeoutMs),
                                        [this] { return mReady != 0; }) ||
                mReady < 0) {
                mListeners.pop_back();
                mRunning = false;
                mThread.join();
                return kAudioHardwareNotRunningError;
            }
        }
        return kAudioHardwareNoError;
    }
    OSStatus remove(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc)
    {
        bool last = false;
        {
            std::lock_guard<std::mutex> hold(mLock);
            auto it = std::find_if(mListeners.begin(), mListeners.end(), [&](const SNListener& held) {
                return held.property == property && held.proc == proc;
            });
            if (it == mListeners.end())
                return kAudioHardwareIllegalOperationError;
            mListeners.erase(it);
            last = mListeners.empty();
        }
        // Done after mLock is released: the thread takes mLock in tell, so joining it with the
        // lock held could leave both waiting for each other.
        if (last)
            stop();
        return kAudioHardwareNoError;
    }

private:
    void stop()
    {
        mRunning = false;
        // A listener may remove itself while it is being told, which brings stop onto the thread
        // itself. A thread cannot join itself, so there only the flag is cleared and the loop in
        // run ends after the listener returns.
        if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
            mThread.join();
    }
    void ready(int state)
    {
        // The state is set under the lock that the waiting side checks it with, so the wake-up
        // cannot fall between its check and its sleep.
        std::lock_guard<std::mutex> hold(mReadyLock);
        mReady = state;
        mReadyChanged.notify_all();
    }
    void tell(AudioHardwarePropertyID property)
    {
        // The procedures are called on a copy, with mLock free, so that one of them can add or
        // remove listeners without blocking on a lock its own thread holds.
        std::vector<SNListener> listeners;
        {
            std::lock_guard<std::mutex> hold(mLock);
            listeners = mListeners;
        }
        for (const SNListener& listener : listeners)
            if (listener.property == property || listener.property == kAudioPropertyWildcardPropertyID)
                listener.proc(property, listener.clientData);
    }
    void run()
    {
        SNPulseLink link;
        SNServerState state;
        if (!link.connect() || !readServer(link, &state)) {
            ready(-1);
            return;
        }
        AudioDeviceID lastDefault = defaultInput(state);
        std::size_t lastCount = state.devices.size();
        std::atomic<bool> changed{false};
        // The callback runs inside link.turn on this same thread and only raises a flag. The
        // server is questioned later from the loop, because asking from within a callback would
        // turn the main loop while it is already dispatching.
        pa_context_set_subscribe_callback(
            link.context(),
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* user) {
                static_cast<std::atomic<bool>*>(user)->store(true);
            },
            &changed);
        if (!link.wait(pa_context_subscribe(link.context(),
                                            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                                PA_SUBSCRIPTION_MASK_SOURCE |
                                                                                PA_SUBSCRIPTION_MASK_SINK),
                                            nullptr, nullptr))) {
            ready(-1);
            return;
        }
        ready(1);
        while (mRunning.load()) {
            if (!link.turn() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(link.context())))
                break;
            // The flag is cleared before the server is read. Reading turns the loop, so an event
            // that arrives meanwhile raises it again and leads to another read. A burst of events
            // before this point costs a single read.
            if (!changed.exchange(false))
                continue;
            SNServerState now;
            if (!readServer(link, &now))
                continue;
            const AudioDeviceID current = defaultInput(now);
            // Events also arrive for changes such as volume, so the new state is compared with the
            // last one told. If the default microphone is unplugged and three devices become two,
            // listeners hear of the devices first and then of the default input. lastDefault is
            // updated only below, since both tests need the old value.
            if (now.devices.size() != lastCount || current != lastDefault) {
                lastCount = now.devices.size();
                tell(kAudioHardwarePropertyDevices);
            }
            if (current != lastDefault) {
                lastDefault = current;
                tell(kAudioHardwarePropertyDefaultInputDevice);
            }
        }
        // A server that goes away takes the default input with it.
        if (mRunning.load() && lastDefault != kAudioDeviceUnknown)
            tell(kAudioHardwarePropertyDefaultInputDevice);
    }

    std::mutex mLock;
    std::vector<SNListener> mListeners;
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::mutex mReadyLock;
    std::condition_variable mReadyChanged;
    // 0 until the thread has answered, then 1 when it follows the server or -1 when it could not.
    int mReady = 0;
};

// ---- Input devices ----

struct SNRecordingProc {
    AudioDeviceIOProc proc;
    void* clientData;
    // Guarded by the device's lock. An installed procedure that is not running stays in the list
    // and can be started again.
    bool running;
};

// One input device with its procedures and the thread that records for them. `lock` guards procs,
// mDelivering is held during calls to them, and mReadyLock covers the thread's first answer. Where
// two are held together, mDelivering is taken before `lock`.
class SNRecordingDevice {
public:
    explicit SNRecordingDevice(AudioDeviceID id) : mId(id) {}
    ~SNRecordingDevice() { halt(); }

    std::mutex lock;
    std::vector<SNRecordingProc> procs;

    // Records from the device's source on a thread of its own; false when
    // the server refuses or does not answer in time.
    bool begin(const SNDevice& device)
    {
        if (mThread.joinable())
            return true;
        mRunning = true;
        mReady = 0;
        // The device is captured by value because the thread outlives the caller's copy of it.
        mThread = std::thread([this, device] { run(device); });
        std::unique_lock<std::mutex> wait(mReadyLock);
        // The 4000 ms are the sum of the two limits in run: 2000 for the connection and 2000 for
        // the stream to become ready. A timeout leaves mReady at 0, which the test below treats
        // like a refusal.
        mReadyChanged.wait_for(wait, std::chrono::milliseconds(2 * kSNServerTimeoutMs), [this] { return mReady != 0; });
        if (mReady > 0)
            return true;
        // The thread needs mReadyLock to report its state; joining it in halt with the lock still
        // held would block both.
        wait.unlock();
        halt();
        return false;
    }
    void halt()
    {
        mRunning = false;
        if (mThread.joinable())
            mThread.join();
    }
    // Returns once no procedure is being called (at once on the device's
    // own thread, where a procedure may stop itself).
    void settle()
    {
        if (std::this_thread::get_id() == mThread.get_id())
            return;
        // Taking the mutex is the whole wait: deliver holds it for as long as it calls procedures.
        std::lock_guard<std::mutex> hold(mDelivering);
    }

private:
    void ready(int state)
    {
        std::lock_guard<std::mutex> hold(mReadyLock);
        mReady = state;
        mReadyChanged.notify_all();
    }
    void deliver(const void* data, std::size_t bytes, std::uint32_t channels)
    {
        // The list points straight at the given bytes, which the caller releases after this
        // returns. A procedure that wants to keep samples must copy them.
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = channels;
        list.mBuffers[0].mDataByteSize = static_cast<std::uint32_t>(bytes);
        list.mBuffers[0].mData = const_cast<void*>(data);
        // The stamp is the number of frames delivered before this fragment. Samples are 4-byte
        // floats, so 7680 bytes of stereo are 7680 / (4 × 2) = 960 frames: the first fragment is
        // stamped 0 and the next 960. The count goes on across a stop and a new start.
        const AudioTimeStamp stamp{mFrames};
        mFrames += static_cast<double>(bytes / (4 * channels));
        // Held while the procedures are called, so that a stop can wait
        // for a call already under way.
        std::lock_guard<std::mutex> delivering(mDelivering);
        // Copied after mDelivering is taken. Were it copied before, a stop could clear the flag,
        // find nothing being delivered and return, and the procedure would still be called from
        // the copy. The flags are read anew for each fragment, so a procedure started while the
        // thread records joins at the next one.
        std::vector<SNRecordingProc> running;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (const SNRecordingProc& p : procs)
                if (p.running)
                    running.push_back(p);
        }
        // Called without `lock`, so that a procedure can install another one on the same device.
        for (const SNRecordingProc& p : running)
            p.proc(mId, &stamp, &list, &stamp, nullptr, nullptr, p.clientData);
    }
    void run(SNDevice device)
    {
        SNPulseLink link;
        if (!link.connect()) {
            ready(-1);
            return;
        }
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = kSNInputRate;
        // Only mono or stereo is requested, and the server remixes to it: a 6-channel device is
        // recorded as 2, and a count of 0 becomes 1, which also keeps the division in deliver
        // valid.
        spec.channels = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(device.channels, 1, 2));
        pa_stream* stream = pa_stream_new(link.context(), "Input", &spec, nullptr);
        if (!stream) {
            ready(-1);
            return;
        }
        // About 20 ms a fragment: the meter follows the voice closely.
        pa_buffer_attr attributes{};
        // The largest value asks the server for the longest buffer it supports, which gives a slow
        // procedure the most room before samples are lost.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
        // A sink cannot be recorded itself; PulseAudio offers what it plays as a source named
        // after it, so "speakers" is recorded from "speakers.monitor".
        const std::string source = device.input ? device.name : device.name + ".monitor";
        bool ok = pa_stream_connect_record(stream, source.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) >= 0;
        const auto deadline = SNClock::now() + std::chrono::milliseconds(kSNServerTimeoutMs);
        while (ok && pa_stream_get_state(stream) != PA_STREAM_READY)
            ok = PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && SNClock::now() < deadline && link.turn();
        // Reported before any sample is delivered, as begin is waiting for it. On failure the loop
        // is skipped and the stream is still released at the end.
        ready(ok ? 1 : -1);
        while (ok && mRunning.load()) {
            if (!link.turn() || pa_stream_get_state(stream) != PA_STREAM_READY)
                break;
            // One turn may bring in several fragments; all are taken before the loop is turned
            // again.
            while (pa_stream_readable_size(stream) > 0) {
                const void* data = nullptr;
                std::size_t bytes = 0;
                if (pa_stream_peek(stream, &data, &bytes) < 0)
                    break;
                // Nothing to read, so there is nothing to drop either. This differs from a hole,
                // which has a length but no data.
                if (bytes == 0)
                    break;
                // A hole is delivered as zero bytes, which are 0.0 in float samples, so that the
                // frame count keeps pace with the recording.
                if (data)
                    deliver(data, bytes, spec.channels);
                else
                    mSilence.assign(bytes, 0), deliver(mSilence.data(), bytes, spec.channels); // a hole: silence
                // Must follow delivery: dropping gives the fragment's memory back to the library.
                // Holes are dropped too, or the next peek would return the same one.
                pa_stream_drop(stream);
            }
        }
        // The stream is released while link, declared first, is still alive; the context and loop
        // go when run returns.
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }

    AudioDeviceID mId;
    std::thread mThread;
    std::atomic<bool> mRunning{false};
    std::mutex mDelivering;
    std::mutex mReadyLock;
    std::condition_variable mReadyChanged;
    int mReady = 0;
    double mFrames = 0;
    std::vector<std::uint8_t> mSilence;
};

std::mutex gSNRecordingDevicesLock;
// Devices are added but never erased, so the plain pointers inputDevice hands out stay valid after
// the lock is released.
std::map<AudioDeviceID, std::unique_ptr<SNRecordingDevice>> gSNRecordingDevices;

SNRecordingDevice* inputDevice(AudioDeviceID id, bool make)
{
    std::lock_guard<std::mutex> hold(gSNRecordingDevicesLock);
    auto it = gSNRecordingDevices.find(id);
    if (it != gSNRecordingDevices.end())
        return it->second.get();
    // Only installing a procedure makes a device. The other calls get NULL for one that never had
    // any, and answer kAudioHardwareBadDeviceError.
    if (!make)
        return nullptr;
    return (gSNRecordingDevices[id] = std::make_unique<SNRecordingDevice>(id)).get();
}

// Takes the procedure out of the running ones (and out of the device's list
// when removing it); the device stops recording once none runs. False when
// the procedure is not installed.
bool release(SNRecordingDevice* input, AudioDeviceIOProc proc, bool remove)
{
    bool idle = false;
    {
        std::lock_guard<std::mutex> hold(input->lock);
        auto it = std::find_if(input->procs.begin(), input->procs.end(),
                               [proc](const SNRecordingProc& held) { return held.proc == proc; });
        if (it == input->procs.end())
            return false;
        if (remove)
            input->procs.erase(it);
        else
            it->running = false;
        // Also true for an empty list, so removing the last procedure ends the recording. The
        // answer is worked out under the lock but acted on after it, because the recording thread
        // takes the same lock in deliver and has to get past it to be joined.
        idle = std::none_of(input->procs.begin(), input->procs.end(),
                            [](const SNRecordingProc& p) { return p.running; });
    }
    // Either way the procedure is not called again once this returns.
    if (idle)
        input->halt();
    else
        input->settle();
    return true;
}

} // namespace

OSStatus AudioHardwareGetPropertyInfo(AudioHardwarePropertyID property, std::uint32_t* size, Boolean* writable)
{
    if (writable)
        *writable = false;
    if (property == kAudioHardwarePropertyDefaultInputDevice) {
        if (size)
            *size = sizeof(AudioDeviceID);
        return kAudioHardwareNoError;
    }
    if (property != kAudioHardwarePropertyDevices)
        return kAudioHardwareUnknownPropertyError;
    // The size of the list depends on how many devices exist now, so the server is asked even when
    // size is NULL. The number can change before the list itself is fetched.
    SNServerState state;
    if (!askServer(&state))
        return kAudioHardwareNotRunningError;
    if (size)
        *size = static_cast<std::uint32_t>(state.devices.size() * sizeof(AudioDeviceID));
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareGetProperty(AudioHardwarePropertyID property, std::uint32_t* size, void* data)
{
    if (!size || !data)
        return kAudioHardwareIllegalOperationError;
    if (property != kAudioHardwarePropertyDevices && property != kAudioHardwarePropertyDefaultInputDevice)
        return kAudioHardwareUnknownPropertyError;
    SNServerState state;
    if (!askServer(&state))
        return kAudioHardwareNotRunningError;
    if (property == kAudioHardwarePropertyDefaultInputDevice) {
        if (*size < sizeof(AudioDeviceID))
            return kAudioHardwareBadPropertySizeError;
        // With no default source this is kAudioDeviceUnknown, still returned with
        // kAudioHardwareNoError.
        const AudioDeviceID id = defaultInput(state);
        std::memcpy(data, &id, sizeof id);
        *size = sizeof id;
        return kAudioHardwareNoError;
    }
    const std::vector<AudioDeviceID> ids = deviceList(state);
    // A buffer too small is filled with what fits and is no error: with three devices and room for
    // two, the first two are copied and size is set to two identifiers.
    const std::size_t fits = std::min<std::size_t>(ids.size(), *size / sizeof(AudioDeviceID));
    std::memcpy(data, ids.data(), fits * sizeof(AudioDeviceID));
    *size = static_cast<std::uint32_t>(fits * sizeof(AudioDeviceID));
    return kAudioHardwareNoError;
}

OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc,
                                          void* clientData)
{
    if (!proc)
        return kAudioHardwareIllegalOperationError;
    // The first listener can hold the caller while the thread connects and subscribes; later ones
    // are only added to the list.
    return SNListenerThread::shared().add({property, proc, clientData});
}

OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID property, AudioHardwarePropertyListenerProc proc)
{
    return SNListenerThread::shared().remove(property, proc);
}

OSStatus AudioDeviceGetProperty(AudioDeviceID device, std::uint32_t, Boolean, AudioDevicePropertyID property,
                                std::uint32_t* size, void* data)
{
    if (!size || !data)
        return kAudioHardwareIllegalOperationError;
    if (property != kAudioDevicePropertyDeviceName)
        return kAudioHardwareUnknownPropertyError;
    SNDevice known;
    if (!knownDevice(device, &known))
        return kAudioHardwareBadDeviceError;
    // The size counts the terminating zero: a description of "Mic" needs 4 bytes. Unlike the
    // device list, a name that does not fit is refused whole.
    if (*size < known.description.size() + 1)
        return kAudioHardwareBadPropertySizeError;
    std::memcpy(data, known.description.c_str(), known.description.size() + 1);
    *size = static_cast<std::uint32_t>(known.description.size() + 1);
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceAddIOProc(AudioDeviceID device, AudioDeviceIOProc proc, void* clientData)
{
    SNDevice known;
    if (!proc || !knownDevice(device, &known))
        return kAudioHardwareBadDeviceError;
    SNRecordingDevice* input = inputDevice(device, true);
    std::lock_guard<std::mutex> hold(input->lock);
    // A procedure can be installed once per device, even with other client data, because start,
    // stop and remove find it by its address alone.
    for (const SNRecordingProc& held : input->procs)
        if (held.proc == proc)
            return kAudioHardwareIllegalOperationError;
    input->procs.push_back({proc, clientData, false});
    return kAudioHardwareNoError;
}

OSStatus AudioDeviceRemoveIOProc(AudioDeviceID device, AudioDeviceIOProc proc)
{
    SNRecordingDevice* input = inputDevice(device, false);
    if (!input)
        return kAudioHardwareBadDeviceError;
    return release(input, proc, true) ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
}

OSStatus AudioDeviceStart(AudioDeviceID device, AudioDeviceIOProc proc)
{
    SNDevice known;
    SNRecordingDevice* input = inputDevice(device, false);
    if (!input || !knownDevice(device, &known))
        return kAudioHardwareBadDeviceError;
    {
        std::lock_guard<std::mutex> hold(input->lock);
        auto it = std::find_if(input->procs.begin(), input->procs.end(),
                               [proc](const SNRecordingProc& held) { return held.proc == proc; });
        if (it == input->procs.end())
            return kAudioHardwareIllegalOperationError;
        // Set before recording begins so that the procedure receives the very first fragment.
        it->running = true;
    }
    if (input->begin(known))
        return kAudioHardwareNoError;
    // Without this the procedure would stay marked as running and be called as soon as another
    // procedure started the device successfully.
    std::lock_guard<std::mutex> hold(input->lock);
    for (SNRecordingProc& held : input->procs)
        if (held.proc == proc)
            held.running = false;
    return kAudioHardwareNotRunningError;
}

OSStatus AudioDeviceStop(AudioDeviceID device, AudioDeviceIOProc proc)
{
    // Stopping keeps the procedure installed. One that is not installed on an existing device also
    // gets kAudioHardwareNoError, since the result of release is not used.
    SNRecordingDevice* input = inputDevice(device, false);
    if (!input)
        return kAudioHardwareBadDeviceError;
    // Once stopped, the procedure is never called again.
    release(input, proc, false);
    return kAudioHardwareNoError;
}
