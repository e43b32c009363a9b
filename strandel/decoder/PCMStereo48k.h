#pragma once
// Decoded MPEG audio of any layout (one or two channels, any of the
// sampling rates from 8 to 48 kHz) made into 48 kHz stereo, the layout the
// movie writer records. Mono is doubled into both channels; other rates go
// through a windowed-sinc polyphase filter whose history runs on from call
// to call, so frames join without a seam.

#include <cstdint>
#include <vector>

class PCMStereo48k {
public:
    static constexpr int kOutputRate = 48000;

    // in: `frames` samples per channel, interleaved, host order. Writes at
    // most `capacity` stereo sample pairs to out and answers how many; -1
    // (nothing written, nothing consumed) when they would not fit or the
    // layout is not one MPEG audio has.
    int convert(const int16_t* in, int frames, int channels, int sampleRate, int16_t* out, int capacity);
    // The most pairs `convert` makes from `frames` samples at this rate.
    static int maxOutputFrames(int frames, int sampleRate);
    // Forgets the history (a new stream, or another rate).
    void reset();

private:
    void design(int sampleRate);

    int mRate = 0;
    int mUp = 1;   // L: output rate / gcd
    int mDown = 1; // M: input rate / gcd
    std::vector<float> mTaps; // mUp phases of kTapsPerPhase taps, phase-major
    std::vector<float> mHistory[2];
    int64_t mPosition = 0; // next output position in input samples × L, relative to the history's start
};
