/*
 * Cuts raw video and Layer II audio into the units a multiplexer takes, sets a multiplexer up from
 * the first group's sequence header and runs the streams through it. Start codes are scanned once
 * to find groups and pictures; the resulting units are pointers into the input buffers, so those
 * buffers must outlive the groups and frames. Feeding goes group by group, asking before each
 * group how many audio frames to add, and ends with repeated drain calls until one writes nothing.
 * Malformed input and a negative multiplexer result are reported by exceptions.
 */
#include "hdvexport/mux/tests/ElementaryStreamFeeder.h"

#include "hdvexport/mux/ElementaryStreamReaders.h"
#include "hdvexport/mux/Mpeg1Multiplexer.h"
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace torvel::mux::testing {

namespace {

// Calls visit(position, code) for every start code 00 00 01 xx in es.
template <typename Visit>
void forEachStartCode(const uint8_t* es, size_t size, Visit&& visit) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            visit(i, es[i + 3]);
            // With the loop's own increment this moves on three bytes, to the code value itself,
            // since a value of 00 may already be the first byte of another prefix.
            i += 2;
        }
    }
}

// Group starts: a sequence header, or a group-of-pictures header that does
// not follow one.
template <typename Visit>
void forEachGroupStart(const uint8_t* es, size_t size, Visit&& visit) {
    // Set from a sequence header until the next picture, so that a group header in between does
    // not open a second group. Picture start codes are passed to visit as well; callbacks tell
    // them apart by code 0x00.
    bool sequenceHeaderOpen = false;
    forEachStartCode(es, size, [&](size_t at, uint8_t code) {
        if (code == 0xB3 || (code == 0xB8 && !sequenceHeaderOpen)) {
            visit(at, code);
            sequenceHeaderOpen = code == 0xB3;
        } else if (code == 0x00) {
            visit(at, code);
            sequenceHeaderOpen = false;
        }
    });
}

}  // namespace

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<PictureGroup> splitVideoGroups(const uint8_t* es, size_t size) {
    std::vector<PictureGroup> groups;
    size_t groupStart = 0;
    bool inGroup = false;
    std::vector<size_t> pictureStarts;
    auto close = [&](size_t end) {
        // Pictures ahead of the first group start, and groups that hold no picture, produce no
        // entry.
        if (!inGroup || pictureStarts.empty()) return;
        PictureGroup g;
        for (size_t k = 0; k < pictureStarts.size(); ++k) {
            const size_t from = k == 0 ? groupStart : pictureStarts[k];
            const size_t to = k + 1 < pictureStarts.size() ? pictureStarts[k + 1] : end;
            g.data.push_back(es + from);
            g.sizes.push_back(static_cast<int32_t>(to - from));
            // Counts from the unit's start through the picture start code: 4 for later pictures,
            // and for picture 0 also the sequence and group headers before it. A 22-byte sequence
            // header with its extension gives 26.
            g.headerSizes.push_back(static_cast<int32_t>(pictureStarts[k] - from + 4));
            g.types.push_back(static_cast<uint8_t>((es[pictureStarts[k] + 5] >> 3) & 7));
        }
        // Gives the last picture a successor that is not a B picture, so a count of following B
        // pictures ends with the group.
        g.types.push_back(1);
        groups.push_back(std::move(g));
    };
    forEachGroupStart(es, size, [&](size_t at, uint8_t code) {
        if (code == 0x00) {
            pictureStarts.push_back(at);
            return;
        }
        // Must come before groupStart and pictureStarts change, because close still reads the
        // values of the group that ends here.
        close(at);
        groupStart = at;
        inGroup = true;
        pictureStarts.clear();
    });
    // No start code follows the last group, so the end of the stream closes it.
    close(size);
    return groups;
}

size_t lastGroupStart(const uint8_t* es, size_t size) {
    size_t last = 0;
    forEachGroupStart(es, size, [&](size_t at, uint8_t code) {
        if (code != 0x00) last = at;
    });
    return last;
}

AudioFrames splitLayer2Frames(const uint8_t* es, size_t size) {
    static const int32_t bitRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int32_t sampleRates[4] = {44100, 48000, 32000, 0};
    AudioFrames frames;
    size_t at = 0;
    while (at + 4 <= size) {
        // Accepts the sync word with the MPEG-1 and Layer II bits; the masked lowest bit only
        // tells whether a CRC is present.
        if (es[at] != 0xFF || (es[at + 1] & 0xFE) != 0xFC) throw std::runtime_error("lost Layer II frame sync");
        const int32_t rate = bitRates[es[at + 2] >> 4] * 1000;
        const int32_t sampling = sampleRates[(es[at + 2] >> 2) & 3];
        // Bit rate indexes 0 and 15 and sampling code 3 have 0 in the tables. Stopping here also
        // keeps the division below from a zero divisor.
        if (rate == 0 || sampling == 0) throw std::runtime_error("unsupported Layer II header");
        // A frame carries 1152 samples, hence 144 = 1152 / 8. At 384 kbit/s and 48 kHz that is
        // 1152 bytes; at 224 kbit/s and 44.1 kHz it is 731, or 732 with the padding bit set.
        const int32_t frameSize = 144 * rate / sampling + ((es[at + 2] >> 1) & 1);
        // Leaves at on the start of the cut frame, so that bytes counts whole frames only.
        if (at + static_cast<size_t>(frameSize) > size) break;
        frames.data.push_back(es + at);
        frames.sizes.push_back(frameSize);
        frames.sampleRate = sampling;
        frames.bitRate = rate;
        at += static_cast<size_t>(frameSize);
    }
    frames.bytes = at;
    return frames;
}

MultiplexerFeeder::MultiplexerFeeder(Layout layout, const PictureGroup& first, int32_t audioSampleRate,
                                     int32_t audioBitRate, bool quiet)
    : hasAudio(audioSampleRate > 0) {
    VideoSequenceInfo info;
    std::vector<uint8_t> types(first.sizes.size() + 1);
    readVideoAccessUnits(&info, types.data(), nullptr, nullptr, first.data.data(), 0,
                         static_cast<int32_t>(first.sizes.size()), first.sizes.data(), first.headerSizes.data());
    // A group that opens with a group-of-pictures header alone ends up here: the rates and buffer
    // size below can only come from a sequence header.
    if (!info.parsed) throw std::runtime_error("video stream does not start with a sequence header");
    const int32_t videoBitRate = info.bitRate * 400;
    // A vbv size of 448 units is 7340032 bits, or 917504 bytes once divided by 8 below.
    const int32_t vbvBufferBits = info.vbvBufferSize * 16384;
    const int32_t framePeriod = framePeriod27M(nullptr, info.frameRateCode, 1, 0, 0);
    // Without audio the rate is 0, which could not be divided by below, so the duration is then
    // that of a 48 kHz frame.
    const int32_t sampleRate = hasAudio ? audioSampleRate : 48000;
    // Counted in 1/49 of a 27 MHz tick, which makes the duration a whole number at 44.1 kHz too:
    // 34560000 there, 31752000 at 48 kHz. The product exceeds 32 bits, hence the calculation in
    // double.
    const auto audioFrameDuration = static_cast<int32_t>(27000000.0 * 1152 * 49 / sampleRate);

    if (layout == Layout::SystemStream) {
        auto m = std::make_unique<Mpeg1Multiplexer>();
        if (quiet) m->muxLog.setSink({});
        m->audioBitRate = audioBitRate;
        m->videoBitRate = videoBitRate;
        m->audioFrameDuration = audioFrameDuration;
        m->videoFramePeriod = framePeriod;
        m->audioBufferSize = 4096;
        m->videoBufferSize = vbvBufferBits / 8;
        m->audioStartOffset = framePeriod;
        m->reset();
        m->setMuxRate(0);
        mux = std::move(m);
    } else {
        auto m = std::make_unique<Mpeg2TsMultiplexer>();
        if (quiet) m->muxLog.setSink({});
        const int32_t mode = layout == Layout::Transport1 ? 1 : layout == Layout::Transport3 ? 3 : 4;
        m->setMode(mode);
        m->programCount = 1;
        m->audioBitRate = audioBitRate;
        m->videoBitRate = videoBitRate;
        m->audioFrameDuration = audioFrameDuration;
        m->videoFramePeriod = framePeriod;
        m->computeTspDuration(mode == 3 ? 49400 : 0);
        m->audioBufferSize = 3584;
        m->videoBufferSize = vbvBufferBits / 8;
        m->audioTransportRate = 2000000;
        m->audioStartOffset = framePeriod;
        m->prepare(&info);
        mux = std::move(m);
    }
}

int32_t MultiplexerFeeder::audioFramesNeeded(int32_t pictures) const {
    // The multiplexer's answer may be negative, which here means that no frames are wanted.
    return hasAudio ? std::max(0, mux->audioUnitsNeeded(pictures)) : 0;
}

int32_t MultiplexerFeeder::check(int32_t written) const {
    // Has to run before callers use the count, as they convert it to an unsigned size.
    if (written < 0) throw std::runtime_error("input video elementary stream underflow");
    return written;
}

int32_t MultiplexerFeeder::feed(const PictureGroup& group, const std::vector<const uint8_t*>& audioData,
                                const std::vector<int32_t>& audioSizes) {
    const auto n = static_cast<int32_t>(group.sizes.size());
    const int32_t capacity = mux->maxOutputSize(n);
    // The buffer is sized for the worst case and reused, so only the returned count tells how much
    // of it is valid, and the next feed or drainOnce overwrites it.
    out.resize(static_cast<size_t>(capacity));
    return check(mux->multiplex(out.data(), capacity, audioData.data(), static_cast<int32_t>(audioSizes.size()),
                                audioSizes.data(), group.data.data(), n, group.sizes.data(), group.types.data(),
                                group.headerSizes.data()));
}

int32_t MultiplexerFeeder::drainOnce() {
    const int32_t capacity = mux->maxOutputSize(0);
    out.resize(static_cast<size_t>(capacity));
    return check(mux->multiplex(out.data(), capacity, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
}

FeedResult feedMultiplexer(Layout layout, const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                           void (*sink)(const uint8_t*, size_t, void*), void* sinkContext) {
    const std::vector<PictureGroup> groups = splitVideoGroups(video);
    if (groups.empty()) throw std::runtime_error("no picture groups in the video stream");
    const AudioFrames frames = audio.empty() ? AudioFrames{} : splitLayer2Frames(audio);
    // With empty audio the sample rate is still 0, which the feeder takes as a stream without
    // audio.
    MultiplexerFeeder feeder(layout, groups.front(), frames.sampleRate, frames.bitRate);

    FeedResult result;
    auto emit = [&](int32_t n) {
        if (sink) {
            sink(feeder.output(), static_cast<size_t>(n), sinkContext);
        } else {
            result.stream.insert(result.stream.end(), feeder.output(), feeder.output() + n);
        }
    };
    size_t nextAudio = 0;
    std::vector<const uint8_t*> audioData;
    std::vector<int32_t> audioSizes;
    for (const PictureGroup& g : groups) {
        audioData.clear();
        audioSizes.clear();
        const int32_t a = feeder.audioFramesNeeded(static_cast<int32_t>(g.sizes.size()));
        // Stops early when the audio runs out. Frames left over after the last group are not fed,
        // as the drain hands in no audio.
        for (int32_t i = 0; i < a && nextAudio < frames.sizes.size(); ++i, ++nextAudio) {
            audioData.push_back(frames.data[nextAudio]);
            audioSizes.push_back(frames.sizes[nextAudio]);
        }
        result.audioFramesFed += static_cast<int32_t>(audioSizes.size());
        emit(feeder.feed(g, audioData, audioSizes));
        ++result.groups;
    }
    for (;;) {
        const int32_t written = feeder.drainOnce();
        emit(written);
        ++result.drainCalls;
        if (written == 0) break;
        // Checked after the test for 0, so a drain that ends is never reported; the count of calls
        // includes the final empty one.
        if (result.drainCalls > 100000) throw std::runtime_error("the drain does not end");
    }
    return result;
}

}  // namespace torvel::mux::testing
