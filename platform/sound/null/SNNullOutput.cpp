// The null device: takes the samples at the pace real hardware would and
// plays them nowhere, so channels on the default output behave the same on a
// machine without sound.
#include "platform/sound/internal/SNOutputDevice.h"

#include <chrono>
#include <thread>

namespace {

class SNNullOutput final : public SNOutputDevice {
public:
    bool write(const std::int16_t*, int frames, const std::atomic<bool>&) override
    {
        const auto now = std::chrono::steady_clock::now();
        if (mNext < now - std::chrono::milliseconds(100))
            mNext = now; // a late start (or a stalled thread) does not rush to catch up
        mNext += std::chrono::microseconds(static_cast<std::int64_t>(frames) * 1000000 / kSNDeviceRate);
        std::this_thread::sleep_until(mNext);
        return true;
    }
    const char* name() const override { return "null"; }

private:
    std::chrono::steady_clock::time_point mNext{};
};

} // namespace

std::unique_ptr<SNOutputDevice> SNOpenNullOutput() { return std::make_unique<SNNullOutput>(); }
