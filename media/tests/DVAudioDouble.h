#pragma once
// The audio subsystem as the DV layer's tests see it: a stream of a few
// buffers that the test reads back, an output whose mix is whatever the test
// puts in `mix`, and the calls in the order they came.
#include "media/RKSoundStreamRecords.h"
#include "core/RKAudioServices.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DVAudioDouble final : public RKAudioServices {
public:
    explicit DVAudioDouble(int buffers = 4, std::int32_t capacity = 4000)
        : storage(buffers, std::vector<std::uint8_t>(4u * capacity)), records(buffers)
    {
        for (int i = 0; i < buffers; ++i) {
            records[i].capacity = capacity;
            records[i].data = storage[i].data();
            records[i].header.samplePtr = storage[i].data();
        }
    }

    std::vector<std::string> calls;
    std::vector<RKSoundStreamBuffer*> queued;
    std::vector<std::int32_t> requested; // sample counts asked of the output
    std::vector<std::int16_t> mix;       // host order; handed out big-endian
    bool handOutMix = true;

    RKSoundStream* Stream() { return reinterpret_cast<RKSoundStream*>(this); }
    RKSoundOutput* Output() { return reinterpret_cast<RKSoundOutput*>(this); }
    // The interleaved samples of a queued buffer, in host order.
    static std::vector<std::int16_t> Samples(const RKSoundStreamBuffer& buffer)
    {
        std::vector<std::int16_t> out(2u * buffer.frames);
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::int16_t>(buffer.data[2 * i] << 8 | buffer.data[2 * i + 1]);
        return out;
    }

    // No device of its own: the registration finds no entry point and is refused.
    ComponentRoutine RKSoundOutputComponentEntry() override { return nullptr; }
    void RKInitSoundStreams() override { calls.push_back("init streams"); }
    void RKInitSoundOutputs() override { calls.push_back("init outputs"); }
    RKSoundStreamBuffer* RKGetFreeSoundStreamBuffer(RKSoundStream*) override
    {
        calls.push_back("get");
        if (next == records.size())
            return nullptr;
        RKSoundStreamBuffer* buffer = &records[next++];
        buffer->frames = 0;
        buffer->rate = 0;
        return buffer;
    }
    void RKQueueSoundStreamBuffer(RKSoundStream*, RKSoundStreamBuffer* buffer) override
    {
        calls.push_back("queue");
        queued.push_back(buffer);
    }
    void RKStartSoundStream(RKSoundStream*, intptr_t argument) override
    {
        calls.push_back("start " + std::to_string(argument));
    }
    void RKFeedSoundStream(RKSoundStream*, intptr_t argument) override
    {
        calls.push_back("feed " + std::to_string(argument));
    }
    void RKSoundOutputSetOutput(RKSoundOutput*, int32_t sampleCount) override { requested.push_back(sampleCount); }
    // The mixer hands out what was asked, as far as the mix reaches.
    RKSoundSourceData* RKGetSoundOutputSourceData(RKSoundOutput*) override
    {
        calls.push_back("pull");
        if (!handOutMix)
            return nullptr;
        std::size_t pairs = mix.size() / 2;
        if (!requested.empty())
            pairs = std::min(pairs, static_cast<std::size_t>(requested.back()));
        bigEndian.resize(4 * pairs);
        for (std::size_t i = 0; i < 2 * pairs; ++i) {
            bigEndian[2 * i] = static_cast<std::uint8_t>(mix[i] >> 8);
            bigEndian[2 * i + 1] = static_cast<std::uint8_t>(mix[i]);
        }
        source = RKSoundSourceData{0, 0x74776F73, 2, 16, 0xBB800000u, static_cast<std::int32_t>(pairs),
                                   bigEndian.data(), 0};
        return &source;
    }

private:
    std::vector<std::vector<std::uint8_t>> storage;
    std::vector<RKSoundStreamBuffer> records;
    std::size_t next = 0;
    std::vector<std::uint8_t> bigEndian;
    RKSoundSourceData source{};
};
