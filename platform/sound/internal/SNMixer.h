#pragma once
// The mixer behind every mixer component: its sources (one per channel),
// the buffer each plays, and the pull that converts and sums them.
#include "platform/sound/SoundComponents.h"
#include "platform/sound/internal/SNResampler.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

struct SoundSourceRecord {
    void* feeder = nullptr;                 // the channel that added it
    SoundParamBlock* block = nullptr;       // the buffer playing, or none
    std::int64_t position = 0;              // frames of it already converted
    std::vector<std::int16_t> pending;      // converted frames not yet mixed
    std::size_t pendingStart = 0;           // samples of pending already mixed
    SNResampler resampler;
    std::uint32_t volume = 0x01000100u;     // right << 16 | left, 0x0100 unity
    bool paused = false;
    bool removed = false;
};

class SNMixer {
public:
    explicit SNMixer(const SoundComponentData& output);

    SoundSource addSource(void* feeder);
    void removeSource(SoundSource source);
    // Stops a source's buffer without completing it (the channel was quieted).
    void stopSource(SoundSource source);
    void pauseSource(SoundSource source, bool paused);
    bool playBuffer(SoundSource source, SoundParamBlock* block);
    void setVolume(SoundSource source, std::uint32_t volume);
    std::uint32_t volume(SoundSource source);
    // Frames per pull from the next pull on.
    void setSampleCount(std::int32_t frames);
    SoundComponentData outputDescription();

    // One pull of sampleCount frames, big-endian: none of the sources had a
    // frame to give gives sampleCount 0.
    SoundComponentData* pullBigEndian();
    // frames of native-order stereo into out, silence where no source plays;
    // answers whether any source gave a frame.
    bool pullNative(std::int16_t* out, int frames);

private:
    int mix(int frames);
    int mixSource(SoundSourceRecord& source, int frames);
    bool decodeMore(SoundSourceRecord& source);

    std::recursive_mutex mLock;
    SoundComponentData mOutput;
    std::list<SoundSourceRecord> mSources;
    int mPulling = 0;
    std::vector<std::int32_t> mSum;
    std::vector<std::int16_t> mScratch;
    std::vector<std::uint8_t> mBigEndian;
    SoundComponentData mHandedOut{};
};

// The mixer behind a mixer component instance (NULL for any other).
SNMixer* SNMixerOfInstance(ComponentInstance instance);
