/*
 * Reads WAVE files into big-endian samples and plays them from a worker thread made at a sound's
 * first play. That play points the worker's sound header into the sound's samples; play and stop
 * then append requests to a list, which the worker empties in batches and turns into channel
 * commands. The list and the quit flag are shared under the worker's mutex, and a process-wide
 * registry under its own lock lets an exit handler end the workers still alive. The header has to
 * be filled before the first request is posted, and the worker must be joined before the samples
 * go.
 */
#include "platform/sound/LMSound.h"

#include "platform/sound/SoundManager.h"

#include "platform/loom/foundation/LMBundle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::atomic<uint64_t> sPlays{0};

// Builds the value from the highest byte down: 44 AC gives 0xAC44, 44100. The caller must have
// checked that the bytes are there; more than 4 would not fit the result.
uint32_t readLE(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

} // namespace

// The channel lives on this thread: it is opened for a request and closed
// again once the sound has had time to end with nothing more asked, so an
// idle sound holds no output. At exit every worker ends (and its channel
// goes) before the sound layer's own state does.
struct LMSound::Worker {
    enum class Op { Play, Stop };

    explicit Worker(LMSound* sound) : owner(sound), thread([this] { run(); })
    {
        std::lock_guard lock(registryLock());
        registry().insert(this);
    }
    ~Worker()
    {
        {
            // Leaving the registry first keeps endAll from reaching a worker under destruction. If
            // endAll is already running, this waits for it, and end() then finds nothing left to
            // join.
            std::lock_guard lock(registryLock());
            registry().erase(this);
        }
        end();
    }

    // May be called twice, by the exit handler and the destructor: the second call finds the
    // thread no longer joinable. It must not run on the worker's own thread, which would join
    // itself.
    void end()
    {
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }

    // Set and lock are allocated and not freed, so they are still there for workers destroyed late
    // in the program's exit.
    static std::set<Worker*>& registry()
    {
        static auto* workers = new std::set<Worker*>();
        return *workers;
    }
    static std::mutex& registryLock()
    {
        static auto* lock = new std::mutex();
        return *lock;
    }
    static void endAll()
    {
        std::lock_guard lock(registryLock());
        for (Worker* worker : registry())
            worker->end();
    }

    void post(Op op)
    {
        {
            std::lock_guard lock(mutex);
            pending.push_back(op);
        }
        wake.notify_one();
    }

    void run()
    {
        SndChannelPtr channel = nullptr;
        // The sound's own length plus 250 ms: 44100 frames at 44100 Hz give 1250 ms. 1000ull keeps
        // the product in 64 bits, and the max avoids a division by a zero rate.
        const auto idle = std::chrono::milliseconds(250) +
                          std::chrono::milliseconds(1000ull * owner->frameCount() / std::max(1u, owner->mRate));
        for (;;) {
            std::vector<Op> ops;
            {
                std::unique_lock lock(mutex);
                if (channel) {
                    if (!wake.wait_for(lock, idle, [this] { return quit || !pending.empty(); })) {
                        // Unlocked before the channel closes, so that a play or stop posted
                        // meanwhile does not wait for the output to shut down.
                        lock.unlock();
                        SndDisposeChannel(channel, true);
                        channel = nullptr;
                        continue;
                    }
                } else {
                    wake.wait(lock, [this] { return quit || !pending.empty(); });
                }
                // Quitting wins over requests still pending; the channel is closed after the loop.
                if (quit)
                    break;
                ops.swap(pending);
            }
            if (!channel) {
                const std::intptr_t init = owner->mChannels == 2 ? initStereo : initMono;
                if (SndNewChannel(&channel, sampledSynth, init, nullptr) != noErr) {
                    // This batch of requests is dropped; the next one tries to open a channel
                    // again.
                    channel = nullptr;
                    continue;
                }
                static std::once_flag registered;
                // Registered after a channel has opened because exit runs handlers and static
                // destructors in reverse order: statics built during that call outlive this
                // handler.
                std::call_once(registered, [] { std::atexit(endAll); });
            }
            // A series of requests ends as its last one would.
            const SndCommand quiet{quietCmd, 0, 0};
            const SndCommand flush{flushCmd, 0, 0};
            // Sent before a Play too, so the sound restarts instead of queueing behind itself:
            // Play, Play plays once, and Play, Stop ends silent.
            SndDoImmediate(channel, &quiet);
            SndDoImmediate(channel, &flush);
            if (ops.back() == Op::Play) {
                const SndCommand buffer{bufferCmd, 0, reinterpret_cast<std::intptr_t>(&header)};
                SndDoCommand(channel, &buffer, true);
            }
        }
        if (channel)
            SndDisposeChannel(channel, true);
    }

    LMSound* owner;
    ExtSoundHeader header{};
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Op> pending;
    bool quit = false;
    // Declared last, since members are initialised in this order: the thread starts at once and
    // uses the mutex, condition and list above.
    std::thread thread;
};

LMSound::LMSound(std::string name, uint32_t rate, uint32_t channels, std::vector<uint8_t> bigEndianSamples)
    : mName(std::move(name)), mRate(rate), mChannels(channels), mSamples(std::move(bigEndianSamples))
{
}

// Defined here, where Worker is complete, as unique_ptr needs. mWorker is the last member and so
// the first destroyed: its thread is joined while mSamples still exists.
LMSound::~LMSound() = default;

uint32_t LMSound::frameCount() const noexcept
{
    return mChannels ? static_cast<uint32_t>(mSamples.size() / (2 * mChannels)) : 0;
}

LMRef<LMSound> LMSound::soundWithContentsOfFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return nullptr;
    uint32_t rate = 0, channels = 0, bits = 0, format = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint8_t* chunk = file.data() + at;
        const size_t size = readLE(chunk + 4, 4);
        const size_t available = file.size() - at - 8;
        // The fields lie at fixed offsets in the chunk's body, which begins 8 bytes in: bits per
        // sample, at 14, is read from 22. The last one ends at 16, hence the minimum size.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && size <= available) {
            format = readLE(chunk + 8, 2);
            channels = readLE(chunk + 10, 2);
            rate = readLE(chunk + 12, 4);
            bits = readLE(chunk + 22, 2);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // A data chunk that claims more than the file holds is cut to what is there, so a
            // truncated file still plays.
            dataSize = std::min(size, available);
        }
        if (size > available)
            break;
        // Chunks are padded to an even length: a body of 5 bytes advances by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // 16.16 fixed rates reach 65535 Hz.
    if (format != 1 || bits != 16 || (channels != 1 && channels != 2) || rate == 0 || rate > 65535 || !data)
        return nullptr;
    const size_t frameBytes = 2 * channels;
    // Rounded down to whole frames: 10 bytes of stereo keep 8.
    std::vector<uint8_t> samples(dataSize / frameBytes * frameBytes);
    if (samples.empty())
        return nullptr;
    // WAVE samples are little-endian, while the header's samples are big-endian: 34 12 becomes 12
    // 34.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        samples[i] = data[i + 1];
        samples[i + 1] = data[i];
    }
    auto sound = LMMake<LMSound>(path.stem().string(), rate, channels, std::move(samples));
    return sound;
}

LMSound* LMSound::soundNamed(std::string_view name)
{
    // Kept for the process, like the bundle's images.
    static std::mutex lock;
    static auto* sounds = new std::map<std::string, LMRef<LMSound>, std::less<>>();
    // Held through the load, so two callers asking for one name at once get the same object. A
    // name that fails is not remembered and is looked up again next time.
    std::lock_guard guard(lock);
    if (auto it = sounds->find(name); it != sounds->end())
        return it->second.get();
    LMRef<LMSound> sound;
    if (const LMBundle* bundle = LMBundle::mainBundle())
        if (auto path = bundle->pathForResource(name, "wav"))
            sound = soundWithContentsOfFile(*path);
    if (!sound)
        return nullptr;
    sound->mName = std::string(name);
    return sounds->emplace(std::string(name), sound).first->second.get();
}

bool LMSound::play()
{
    ++sPlays;
    if (!mWorker) {
        mWorker = std::make_unique<Worker>(this);
        // The worker's thread is already running but reads the header only after a request
        // arrives; the mutex taken in post makes these writes visible to it.
        ExtSoundHeader& header = mWorker->header;
        header.samplePtr = mSamples.data();
        header.numChannels = mChannels;
        // 16.16 fixed point: 44100 becomes 0xAC440000. The loader's limit of 65535 Hz keeps the
        // shift within 32 bits.
        header.sampleRate = mRate << 16;
        header.encode = extSH;
        header.numFrames = frameCount();
        header.sampleSize = 16;
    }
    mWorker->post(Worker::Op::Play);
    return true;
}

bool LMSound::stop()
{
    if (mWorker)
        mWorker->post(Worker::Op::Stop);
    return true;
}

uint64_t LMSound::playCount()
{
    return sPlays.load();
}
