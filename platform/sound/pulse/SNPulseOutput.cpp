// The default output on a PulseAudio (or PipeWire) server, through the
// simple blocking playback stream of libpulse.
#include "platform/sound/internal/SNOutputDevice.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace {

class SNPulseOutput final : public SNOutputDevice {
public:
    explicit SNPulseOutput(pa_simple* stream) : mStream(stream) {}
    ~SNPulseOutput() override
    {
        int error = 0;
        pa_simple_drain(mStream, &error);
        pa_simple_free(mStream);
    }
    bool write(const std::int16_t* samples, int frames) override
    {
        int error = 0;
        return pa_simple_write(mStream, samples, static_cast<std::size_t>(frames) * 4, &error) == 0;
    }
    const char* name() const override { return "pulse"; }

private:
    pa_simple* mStream;
};

} // namespace

std::unique_ptr<SNOutputDevice> SNOpenPulseOutput(std::string* reason)
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = kSNDeviceRate;
    spec.channels = 2;
    // About 40 ms in the server: short enough to follow the editor closely.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40000, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Torvel", PA_STREAM_PLAYBACK, nullptr, "Playback", &spec, nullptr,
                                      &attributes, &error);
    if (!stream) {
        if (reason)
            *reason = pa_strerror(error);
        return nullptr;
    }
    return std::make_unique<SNPulseOutput>(stream);
}
