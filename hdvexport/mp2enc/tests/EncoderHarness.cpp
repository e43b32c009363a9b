/*
 * Makes test signals with sox, runs PCM through the encoder's entry points and scores decoded
 * audio against its source. Raw files hold bare 16-bit samples, so rate and channel count travel
 * separately as arguments. The encoding helper feeds whole calls, then drains the encoder until it
 * yields nothing more. The scoring helper must first find the codec's delay, because even a small
 * misalignment would count as noise.
 */
#include "hdvexport/mp2enc/tests/EncoderHarness.h"

#include "hdvexport/mp2enc/MP2Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace mp2enc::harness {

std::vector<int16_t> ReadRaw(const std::string& path) {
    const std::vector<uint8_t> bytes = torvel::testsupport::ReadFileBytes(path);
    // Halving the size drops an odd last byte.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    torvel::testsupport::WriteFileBytes(path, samples.data(), samples.size() * 2);
}

std::vector<int16_t> MakeWithSox(const TempFolder& folder, int32_t rate, int channels,
                                 const std::vector<std::string>& synthesis) {
    const std::string path = folder / "source.raw";
    // With -R sox seeds its random generator the same way each run, so noise signals repeat. The
    // options after -n describe the output file, and the synthesis effects have to follow its
    // path.
    std::vector<std::string> argv = {"sox", "-q", "-R", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                     "-b", "16", "-e", "signed-integer", "-t", "raw", path};
    argv.insert(argv.end(), synthesis.begin(), synthesis.end());
    const ToolResult run = RunTool(argv);
    if (run.status != 0) throw std::runtime_error("sox failed: " + run.err);
    return ReadRaw(path);
}

Encoded EncodeWithEntryPoints(const std::vector<int16_t>& pcm, int32_t rate, int channels, int32_t kbps,
                              uint32_t options) {
    Encoded result;
    MP2EncoderState state;
    result.initResult = MP2EncoderInit(rate, channels, kbps, 0, options, &state);
    if (result.initResult != 0) return result;
    std::vector<uint8_t> out(kMP2MaxFrameBytes);
    auto keep = [&](uint32_t bytes) {
        // A call may succeed without producing a frame; such calls add no entry to frames. The
        // bytes are copied because the next call reuses out.
        if (bytes == 0) return;
        result.frames.emplace_back(out.begin(), out.begin() + bytes);
        result.stream.insert(result.stream.end(), out.begin(), out.begin() + bytes);
    };
    const size_t perCall = state.samplesPerCall;
    // perCall steps through interleaved values, so it counts the samples of all channels together.
    for (size_t at = 0; at + perCall <= pcm.size(); at += perCall) {
        uint32_t bytes = 0;
        if (MP2EncoderEncode16bAudioFrame(pcm.data() + at, out.data(), &bytes, &state) != 0) {
            // -100 marks a failed encode call, as opposed to a code returned by the final call.
            result.finalResult = -100;
            return result;
        }
        if (at == 0) result.firstCallBytes = bytes;
        keep(bytes);
    }
    // Each pass fetches more buffered output; zero bytes with result 0 is the normal end.
    for (;;) {
        uint32_t bytes = 0;
        result.finalResult = MP2EncoderFinalMP2Frames(out.data(), &bytes, &state);
        if (result.finalResult != 0 || bytes == 0) break;
        keep(bytes);
    }
    MP2EncoderRelease(&state);
    return result;
}

double SignalToNoiseDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, int channels) {
    const size_t refFrames = reference.size() / size_t(channels);
    const size_t decFrames = decoded.size() / size_t(channels);
    // Channels are summed so that one delay is found for all of them; the noise below is still
    // measured per channel.
    auto mono = [&](const std::vector<int16_t>& v, size_t i) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += v[i * size_t(channels) + size_t(c)];
        return sum;
    };
    // The delay: the best correlation of a stretch from the middle. A steady
    // tone correlates as well a whole number of periods later, so the first
    // delay within a hair of the best is the codec's.
    const size_t stretch = std::min<size_t>(8192, refFrames / 4);
    const size_t start = refFrames / 3;
    constexpr size_t kMaxDelay = 3000;
    std::vector<double> correlations;
    for (size_t delay = 0; delay <= kMaxDelay; ++delay) {
        // Stops before the stretch would run past the decoded audio, so a short decode tries fewer
        // delays, or none, which leaves bestDelay at 0.
        if (start + delay + stretch > decFrames) break;
        double corr = 0.0;
        for (size_t i = 0; i < stretch; ++i) corr += mono(reference, start + i) * mono(decoded, start + delay + i);
        correlations.push_back(corr);
    }
    const double best = correlations.empty() ? 0.0 : *std::max_element(correlations.begin(), correlations.end());
    size_t bestDelay = 0;
    while (bestDelay + 1 < correlations.size() && correlations[bestDelay] < best * (1.0 - 1e-4)) ++bestDelay;
    double signal = 0.0, noise = 0.0;
    // Leave out the first and last frames, where the codec starts and stops.
    const size_t from = 2304, to = std::min(refFrames, decFrames - bestDelay) - 2304;
    for (size_t i = from; i < to; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double x = reference[i * size_t(channels) + size_t(c)];
            const double y = decoded[(i + bestDelay) * size_t(channels) + size_t(c)];
            signal += x * x;
            noise += (x - y) * (x - y);
        }
    }
    // The floor on noise keeps an exact match from dividing by zero. Noise at a thousandth of the
    // signal's energy gives 30 dB.
    return 10.0 * std::log10(signal / std::max(noise, 1e-9));
}

}  // namespace mp2enc::harness
