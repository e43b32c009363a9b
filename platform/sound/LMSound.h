#pragma once
// Named sounds: a short sound file among the application's resources
// (16-bit PCM in a RIFF WAVE file, "<name>.wav"), played on the default
// output through a sound channel of its own. Playing and stopping never
// wait: a worker thread of the sound opens the channel (which may probe
// for a sound server) and queues its commands; with no sound hardware the
// default output is the null device, so a sound plays silently.
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LMSound : public LMObject {
public:
    // The main bundle's sound of that name, made once and kept for the
    // process; nil when there is no such resource or it cannot be read.
    static LMSound* soundNamed(std::string_view name);
    // Nil for a file that is not a 16-bit PCM WAVE file with 1 or 2
    // channels and at least one frame.
    static LMRef<LMSound> soundWithContentsOfFile(const std::filesystem::path& path);

    ~LMSound() override;

    const std::string& name() const noexcept { return mName; }
    uint32_t sampleRate() const noexcept { return mRate; }
    uint32_t channelCount() const noexcept { return mChannels; }
    uint32_t frameCount() const noexcept;
    // From the start; false when the sound could not be queued.
    bool play();
    // Silences it at once and drops what is queued.
    bool stop();
    // How many times play was asked, for the whole process.
    static uint64_t playCount();

    struct Worker;
    LMSound(std::string name, uint32_t rate, uint32_t channels, std::vector<uint8_t> bigEndianSamples);

private:
    std::string mName;
    uint32_t mRate;
    uint32_t mChannels;
    std::vector<uint8_t> mSamples;
    std::unique_ptr<Worker> mWorker;
};
