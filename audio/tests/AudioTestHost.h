#pragma once
// What the audio tests stand on: a shell whose running flag the test sets,
// the sound output device registered as the media layer's start-up does,
// the audio entry points installed, and the streams and outputs started.
#include "audio/RKAudioServiceEntries.h"
#include "audio/RKSoundOutput.h"
#include "audio/RKSoundStreams.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

class AudioTestShell final : public RKShellServices {
public:
    bool running = true;
    bool KXApplicationRunning() override { return running; }
};

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RKInstallShellServices(&shell);
        RKInstallAudioServices(&entries);
        const ComponentDescription device{kSoundOutputDeviceType, kRKSoundOutputSubType, kRKSoundOutputManufacturer, 0, 0};
        if (!FindNextComponent(nullptr, &device))
            RegisterComponent(&device, entries.RKSoundOutputComponentEntry(), 0);
        RKInitSoundStreams();
        RKInitSoundOutputs();
    }
    void TearDown() override
    {
        EXPECT_EQ(0, RKCountSoundOutputs()) << "every output of the test was disposed";
        RKInstallAudioServices(nullptr);
        RKInstallShellServices(nullptr);
    }

    // Interleaved big-endian stereo pulled from the output, frames as asked.
    static std::vector<std::int16_t> Pull(RKSoundOutput* output, std::int32_t frames)
    {
        RKSoundOutputSetOutput(output->instance, frames);
        const SoundComponentData* data = RKGetSoundOutputSourceData(output);
        std::vector<std::int16_t> out;
        if (!data)
            return out;
        for (std::int32_t i = 0; i < 2 * data->sampleCount; ++i)
            out.push_back(static_cast<std::int16_t>(data->buffer[2 * i] << 8 | data->buffer[2 * i + 1]));
        return out;
    }

    AudioTestShell shell;
    RKAudioServiceEntries entries;
};
