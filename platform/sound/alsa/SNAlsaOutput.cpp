// The default output on ALSA's default device, for machines without a
// sound server.
#include "platform/sound/internal/SNOutputDevice.h"

#include <alsa/asoundlib.h>

#include <cstdarg>

namespace {

// ALSA prints its own complaints to standard error; a missing card is an
// answer here, not a message.
void SNQuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class SNAlsaOutput final : public SNOutputDevice {
public:
    explicit SNAlsaOutput(snd_pcm_t* pcm) : mPcm(pcm) {}
    ~SNAlsaOutput() override
    {
        snd_pcm_drop(mPcm);
        snd_pcm_close(mPcm);
    }
    bool write(const std::int16_t* samples, int frames, const std::atomic<bool>&) override
    {
        while (frames > 0) {
            snd_pcm_sframes_t written = snd_pcm_writei(mPcm, samples, static_cast<snd_pcm_uframes_t>(frames));
            if (written < 0) {
                // An underrun or a suspend is recovered; anything else ends the device.
                if (snd_pcm_recover(mPcm, static_cast<int>(written), 1) < 0)
                    return false;
                continue;
            }
            samples += 2 * written;
            frames -= static_cast<int>(written);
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
    snd_pcm_t* pcm = nullptr;
    int status = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (status >= 0)
        status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, kSNDeviceRate, 1,
                                    50000);
    if (status < 0) {
        if (reason)
            *reason = snd_strerror(status);
        if (pcm)
            snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<SNAlsaOutput>(pcm);
}
