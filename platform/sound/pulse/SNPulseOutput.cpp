// The default output on a PulseAudio (or PipeWire) server, through the
// asynchronous API on a main loop of the stream's own, which the thread that
// writes turns with short polls: every wait on the server ends after
// kSNServerTimeoutMs, or as soon as playing stops, so a server that hangs
// cannot hold the player.
#include "platform/sound/internal/SNOutputDevice.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>

namespace {

using SNClock = std::chrono::steady_clock;

// How long one poll of the main loop may last: how quickly a write notices
// that playing stopped.
inline constexpr int kSNPollUsec = 20000;
// Opening may take longer than one request on a busy machine.
inline constexpr int kSNOpenTimeoutMs = 2 * kSNServerTimeoutMs;

class SNPulseOutput final : public SNOutputDevice {
public:
    SNPulseOutput() : mLoop(pa_mainloop_new()) {}
    ~SNPulseOutput() override
    {
        // Disconnecting drops what the server still holds: a channel closed
        // mid-tone stops now instead of playing out (or waiting on a server
        // that no longer answers).
        if (mStream) {
            pa_stream_disconnect(mStream);
            pa_stream_unref(mStream);
        }
        if (mContext) {
            pa_context_disconnect(mContext);
            pa_context_unref(mContext);
        }
        if (mLoop)
            pa_mainloop_free(mLoop);
    }

    // Connects and sets up the playback stream; false with the reason, and
    // whether the server was there but silent.
    bool open(std::string* reason, SNOpenFailure* failure)
    {
        *failure = SNOpenFailure::kNoDevice;
        if (!mLoop)
            return fail(reason, "no main loop");
        mContext = pa_context_new(pa_mainloop_get_api(mLoop), "Torvel");
        if (!mContext)
            return fail(reason, "no context");
        if (pa_context_connect(mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(reason, pa_strerror(pa_context_errno(mContext)));
        const auto deadline = SNClock::now() + std::chrono::milliseconds(kSNOpenTimeoutMs);
        while (pa_context_get_state(mContext) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(mContext)))
                return fail(reason, pa_strerror(pa_context_errno(mContext)));
            if (SNClock::now() > deadline || !turn()) {
                *failure = SNOpenFailure::kServerSilent;
                return fail(reason, "the sound server does not answer");
            }
        }
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16NE;
        spec.rate = kSNDeviceRate;
        spec.channels = 2;
        mStream = pa_stream_new(mContext, "Playback", &spec, nullptr);
        if (!mStream)
            return fail(reason, pa_strerror(pa_context_errno(mContext)));
        // About 40 ms in the server: short enough to follow the editor closely.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40000, &spec));
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        if (pa_stream_connect_playback(mStream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
            return fail(reason, pa_strerror(pa_context_errno(mContext)));
        while (pa_stream_get_state(mStream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(mStream)))
                return fail(reason, pa_strerror(pa_context_errno(mContext)));
            if (SNClock::now() > deadline || !turn()) {
                *failure = SNOpenFailure::kServerSilent;
                return fail(reason, "the sound server does not answer");
            }
        }
        return true;
    }

    bool write(const std::int16_t* samples, int frames, const std::atomic<bool>& playing) override
    {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
        std::size_t left = static_cast<std::size_t>(frames) * 4;
        auto deadline = SNClock::now() + std::chrono::milliseconds(kSNServerTimeoutMs);
        while (left > 0) {
            if (!playing.load())
                return true; // the player stops: what is left is not wanted
            if (pa_stream_get_state(mStream) != PA_STREAM_READY)
                return false;
            const std::size_t room = pa_stream_writable_size(mStream);
            if (room == static_cast<std::size_t>(-1))
                return false;
            if (room > 0) {
                const std::size_t now = std::min(room, left) / 4 * 4;
                if (now > 0) {
                    if (pa_stream_write(mStream, bytes, now, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                        return false;
                    bytes += now;
                    left -= now;
                    deadline = SNClock::now() + std::chrono::milliseconds(kSNServerTimeoutMs);
                    continue;
                }
            }
            // The server asks for more as it plays; one that stops asking
            // has stopped answering.
            if (SNClock::now() > deadline || !turn())
                return false;
        }
        return true;
    }

    const char* name() const override { return "pulse"; }

private:
    static bool fail(std::string* reason, const char* why)
    {
        if (reason)
            *reason = why;
        return false;
    }

    // One turn of the main loop, polling at most kSNPollUsec.
    bool turn()
    {
        return pa_mainloop_prepare(mLoop, kSNPollUsec) >= 0 && pa_mainloop_poll(mLoop) >= 0 &&
               pa_mainloop_dispatch(mLoop) >= 0;
    }

    pa_mainloop* mLoop = nullptr;
    pa_context* mContext = nullptr;
    pa_stream* mStream = nullptr;
};

} // namespace

std::unique_ptr<SNOutputDevice> SNOpenPulseOutput(std::string* reason, SNOpenFailure* failure)
{
    SNOpenFailure why = SNOpenFailure::kNoDevice;
    auto output = std::make_unique<SNPulseOutput>();
    if (!output->open(reason, &why)) {
        if (failure)
            *failure = why;
        return nullptr;
    }
    return output;
}
