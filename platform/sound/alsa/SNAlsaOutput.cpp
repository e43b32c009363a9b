// The default output on ALSA's default device, for machines without a
// sound server. ALSA's default may itself lead to a sound server (through
// its plug-ins), and a server that stops answering holds whoever calls the
// library: the device is opened, fed and closed so that no call waits
// longer than the server's time-out.
#include "platform/sound/internal/SNOutputDevice.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// ALSA prints its own complaints to standard error; a missing card is an
// answer here, not a message.
void SNQuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// A call into the library made on a thread of its own and waited for at
// most the server's time-out. One that does not end by then is left to end
// on its own; what it opened then is closed by it (`orphaned`).
struct SNAlsaCall {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    snd_pcm_t* pcm = nullptr;
    int status = 0;
};

// Runs work(call) on its own thread; true when it ended in time. When it did
// not, orphaned(call) runs on that thread once the work ends.
template <typename Work, typename Orphaned>
bool SNAlsaCallWithTimeout(const std::shared_ptr<SNAlsaCall>& call, Work work, Orphaned orphaned)
{
    std::thread([call, work, orphaned] {
        work(*call);
        std::lock_guard<std::mutex> hold(call->lock);
        call->done = true;
        if (call->abandoned)
            orphaned(*call);
        call->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(call->lock);
    if (call->ended.wait_for(hold, std::chrono::milliseconds(kSNServerTimeoutMs), [&] { return call->done; }))
        return true;
    call->abandoned = true;
    return false;
}

void SNAlsaClose(snd_pcm_t* pcm)
{
    auto call = std::make_shared<SNAlsaCall>();
    call->pcm = pcm;
    const bool closed = SNAlsaCallWithTimeout(
        call,
        [](SNAlsaCall& c) {
            snd_pcm_drop(c.pcm);
            snd_pcm_close(c.pcm);
        },
        [](SNAlsaCall&) {});
    if (!closed)
        std::fprintf(stderr, "Torvel: the alsa sound device did not close in time; it is left to close on its own\n");
}

class SNAlsaOutput final : public SNOutputDevice {
public:
    explicit SNAlsaOutput(snd_pcm_t* pcm) : mPcm(pcm) {}
    ~SNAlsaOutput() override { SNAlsaClose(mPcm); }
    // The device is non-blocking: a full buffer (or a suspended device) is
    // waited on in short polls, given up when playing turns false, and a
    // device that takes nothing for the server's time-out has failed, also
    // when it keeps failing in ways that each look recovered.
    bool write(const std::int16_t* samples, int frames, const std::atomic<bool>& playing) override
    {
        using Clock = std::chrono::steady_clock;
        auto lastProgress = Clock::now();
        while (frames > 0) {
            const snd_pcm_sframes_t written =
                snd_pcm_writei(mPcm, samples, static_cast<snd_pcm_uframes_t>(frames));
            if (written > 0) {
                samples += 2 * written;
                frames -= static_cast<int>(written);
                lastProgress = Clock::now();
                continue;
            }
            if (!playing.load())
                return true;
            if (Clock::now() - lastProgress > std::chrono::milliseconds(kSNServerTimeoutMs))
                return false;
            if (written == -EAGAIN || written == 0) {
                snd_pcm_wait(mPcm, 50);
                continue;
            }
            // A suspended device is resumed here rather than by the library's
            // recovery, which waits for the resume with no end.
            if (written == -ESTRPIPE) {
                const int resumed = snd_pcm_resume(mPcm);
                if (resumed == -EAGAIN)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                else if (resumed < 0 && snd_pcm_prepare(mPcm) < 0)
                    return false;
                continue;
            }
            // An underrun is recovered; anything else ends the device.
            if (snd_pcm_recover(mPcm, static_cast<int>(written), 1) < 0)
                return false;
        }
        return true;
    }
    const char* name() const override { return "alsa"; }

private:
    snd_pcm_t* mPcm;
};

} // namespace

std::unique_ptr<SNOutputDevice> SNOpenAlsaOutput(std::string* reason)
{
    snd_lib_error_set_handler(SNQuietAlsa);
    auto call = std::make_shared<SNAlsaCall>();
    const bool answered = SNAlsaCallWithTimeout(
        call,
        [](SNAlsaCall& c) {
            c.status = snd_pcm_open(&c.pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
            if (c.status >= 0)
                c.status = snd_pcm_set_params(c.pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                              kSNDeviceRate, 1, 50000);
            if (c.status < 0 && c.pcm) {
                snd_pcm_close(c.pcm);
                c.pcm = nullptr;
            }
        },
        // Opened after the caller gave up: nobody will use it.
        [](SNAlsaCall& c) {
            if (c.pcm)
                snd_pcm_close(c.pcm);
            c.pcm = nullptr;
        });
    if (!answered) {
        if (reason)
            *reason = "the alsa sound device did not open in time";
        return nullptr;
    }
    if (call->status < 0) {
        if (reason)
            *reason = snd_strerror(call->status);
        return nullptr;
    }
    return std::make_unique<SNAlsaOutput>(call->pcm);
}
