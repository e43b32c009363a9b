/*
 * Turns 16-bit mono or stereo PCM into stereo at kOutputRate with a polyphase windowed-sinc
 * filter. A new input rate first builds the filter table; each call then appends its input to the
 * last 31 samples per channel and steps through them at a fixed ratio. That history and the
 * fractional position carry over between calls, so a stream may be cut into blocks of any size
 * without a seam.
 */
#include "strandel/decoder/PCMStereo48k.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int kTapsPerPhase = 32;
constexpr double kKaiserBeta = 8.0;
constexpr double kPi = 3.14159265358979323846;

// The zeroth-order modified Bessel function, for the Kaiser window.
double pcmBesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        // Each term comes from the one before, so no factorial or large power is ever formed.
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

int16_t pcmClamp(float value)
{
    const float rounded = std::nearbyint(value);
    // Clamping must precede the cast: converting an out-of-range float is undefined. 40000 becomes
    // 32767.
    return static_cast<int16_t>(std::clamp(rounded, -32768.0f, 32767.0f));
}

bool pcmKnownRate(int rate)
{
    constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

} // namespace

void PCMStereo48k::reset()
{
    mRate = 0;
    mHistory[0].clear();
    mHistory[1].clear();
    mPosition = 0;
}

void PCMStereo48k::design(int sampleRate)
{
    mRate = sampleRate;
    // At 44100 Hz in and 48000 out, g is 300, so mUp is 160 and mDown 147.
    const int g = std::gcd(kOutputRate, sampleRate);
    mUp = kOutputRate / g;
    mDown = sampleRate / g;
    // The prototype runs at L × the input rate; it passes up to the lower
    // of the two Nyquist rates (a little below, for the transition band).
    const int length = mUp * kTapsPerPhase;
    const double cutoff = 0.5 / std::max(mUp, mDown) * 0.92;
    const double centre = (length - 1) / 2.0;
    const double windowNorm = pcmBesselI0(kKaiserBeta);
    std::vector<double> prototype(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n) {
        const double t = n - centre;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * kPi * cutoff * t) / (kPi * t);
        // r runs from -1 to 1 across the window; the max below keeps rounding from giving sqrt a
        // negative argument.
        const double r = 2.0 * n / (length - 1) - 1.0;
        prototype[static_cast<size_t>(n)] = sinc * pcmBesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) /
                                             windowNorm;
    }
    // Each phase sums to 1 (unity gain at DC, whatever the phase).
    mTaps.assign(static_cast<size_t>(length), 0.0f);
    // Stores the 32 taps of a phase side by side, so convert reads one contiguous run per output
    // sample.
    for (int phase = 0; phase < mUp; ++phase) {
        double sum = 0;
        for (int j = 0; j < kTapsPerPhase; ++j)
            sum += prototype[static_cast<size_t>(phase + j * mUp)];
        for (int j = 0; j < kTapsPerPhase; ++j)
            mTaps[static_cast<size_t>(phase * kTapsPerPhase + j)] =
                static_cast<float>(prototype[static_cast<size_t>(phase + j * mUp)] / sum);
    }
    for (auto& history : mHistory)
        history.assign(kTapsPerPhase - 1, 0.0f);
    // Counted in 1/mUp input samples from the start of the history: this is the first real sample,
    // behind 31 zeros.
    mPosition = static_cast<int64_t>(kTapsPerPhase - 1) * mUp;
}

int PCMStereo48k::maxOutputFrames(int frames, int sampleRate)
{
    if (frames <= 0 || sampleRate <= 0)
        return 0;
    // Rounded up plus one spare pair: 1152 frames at 44100 Hz give 1254 + 1 = 1255.
    return static_cast<int>((static_cast<int64_t>(frames) * kOutputRate + sampleRate - 1) / sampleRate) + 1;
}

// Capacity and result count stereo pairs, so `out` holds twice as many samples. When capacity is
// too small, -1 comes back before any input is consumed.
int PCMStereo48k::convert(const int16_t* in, int frames, int channels, int sampleRate, int16_t* out, int capacity)
{
    if (frames < 0 || (channels != 1 && channels != 2) || !pcmKnownRate(sampleRate) || (frames > 0 && (!in || !out)))
        return -1;
    if (sampleRate == kOutputRate) {
        if (frames > capacity)
            return -1;
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = in[i * channels];
            // For mono this index is the same sample again, for stereo the right one.
            out[2 * i + 1] = in[i * channels + channels - 1];
        }
        return frames;
    }
    if (sampleRate != mRate)
        design(sampleRate);
    // How many pairs this call makes: the positions left before the input
    // runs out.
    const int64_t available = static_cast<int64_t>(kTapsPerPhase - 1 + frames) * mUp;
    const int64_t count = mPosition < available ? (available - mPosition + mDown - 1) / mDown : 0;
    if (count > capacity)
        return -1;
    const size_t kept = kTapsPerPhase - 1;
    for (int c = 0; c < channels; ++c) {
        std::vector<float>& history = mHistory[c];
        history.resize(kept + static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            history[kept + static_cast<size_t>(i)] = in[i * channels + c];
        int64_t position = mPosition;
        for (int64_t k = 0; k < count; ++k, position += mDown) {
            // mPosition never falls below 31 * mUp, so base - j stays at 0 or above.
            const int64_t base = position / mUp;
            const float* taps = mTaps.data() + (position % mUp) * kTapsPerPhase;
            float sum = 0;
            for (int j = 0; j < kTapsPerPhase; ++j)
                sum += history[static_cast<size_t>(base - j)] * taps[j];
            const int16_t sample = pcmClamp(sum);
            out[2 * k + c] = sample;
            if (channels == 1)
                out[2 * k + 1] = sample;
        }
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(kept));
    }
    // Rebases the position to the trimmed history. 1152 frames at 44100 Hz make 1254 pairs: 1254 *
    // 147 - 1152 * 160 = 18 steps carried into the next call.
    mPosition += count * mDown - static_cast<int64_t>(frames) * mUp;
    return static_cast<int>(count);
}
