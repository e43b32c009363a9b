#pragma once
// Converts 16-bit native-order interleaved samples of any rate and one or two
// channels to 16-bit stereo at the output rate. The only file behind it
// includes libswresample.
#include <cstdint>
#include <memory>
#include <vector>

class SNResampler {
public:
    SNResampler();
    ~SNResampler();
    SNResampler(const SNResampler&) = delete;
    SNResampler& operator=(const SNResampler&) = delete;

    // Appends the converted frames of in (frames × inChannels samples) to out.
    // A change of rate or channels starts a new conversion; false when the
    // conversion cannot be set up.
    bool convert(const std::int16_t* in, int frames, int inRate, int inChannels, int outRate,
                 std::vector<std::int16_t>& out);
    // Forgets what the conversion holds back.
    void reset();

private:
    struct State;
    std::unique_ptr<State> mState;
};
