#include "hdvexport/mux/tests/ElementaryStreamFeeder.h"

#include "hdvexport/mux/ElementaryStreamReaders.h"
#include "hdvexport/mux/Mpeg1Multiplexer.h"
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace torvel::mux::testing {

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<PictureGroup> splitVideoGroups(const std::vector<uint8_t>& es) {
    std::vector<size_t> codes;
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            codes.push_back(i);
            i += 2;
        }
    }
    std::vector<PictureGroup> groups;
    size_t groupStart = 0;
    bool inGroup = false;
    std::vector<size_t> pictureStarts;
    auto close = [&](size_t end) {
        if (!inGroup || pictureStarts.empty()) return;
        PictureGroup g;
        for (size_t k = 0; k < pictureStarts.size(); ++k) {
            const size_t from = k == 0 ? groupStart : pictureStarts[k];
            const size_t to = k + 1 < pictureStarts.size() ? pictureStarts[k + 1] : end;
            g.data.push_back(es.data() + from);
            g.sizes.push_back(static_cast<int32_t>(to - from));
            g.headerSizes.push_back(static_cast<int32_t>(pictureStarts[k] - from + 4));
            g.types.push_back(static_cast<uint8_t>((es[pictureStarts[k] + 5] >> 3) & 7));
        }
        g.types.push_back(1);
        groups.push_back(std::move(g));
    };
    bool sequenceHeaderOpen = false;
    for (size_t c : codes) {
        const uint8_t code = es[c + 3];
        if (code == 0xB3 || (code == 0xB8 && !sequenceHeaderOpen)) {
            close(c);
            groupStart = c;
            inGroup = true;
            pictureStarts.clear();
            sequenceHeaderOpen = code == 0xB3;
        } else if (code == 0x00) {
            pictureStarts.push_back(c);
            sequenceHeaderOpen = false;
        }
    }
    close(es.size());
    return groups;
}

AudioFrames splitLayer2Frames(const std::vector<uint8_t>& es) {
    static const int32_t bitRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static const int32_t sampleRates[4] = {44100, 48000, 32000, 0};
    AudioFrames frames;
    size_t at = 0;
    while (at + 4 <= es.size()) {
        if (es[at] != 0xFF || (es[at + 1] & 0xFE) != 0xFC) throw std::runtime_error("lost Layer II frame sync");
        const int32_t rate = bitRates[es[at + 2] >> 4] * 1000;
        const int32_t sampling = sampleRates[(es[at + 2] >> 2) & 3];
        if (rate == 0 || sampling == 0) throw std::runtime_error("unsupported Layer II header");
        const int32_t size = 144 * rate / sampling + ((es[at + 2] >> 1) & 1);
        if (at + static_cast<size_t>(size) > es.size()) break;
        frames.data.push_back(es.data() + at);
        frames.sizes.push_back(size);
        frames.sampleRate = sampling;
        frames.bitRate = rate;
        at += static_cast<size_t>(size);
    }
    return frames;
}

FeedResult feedMultiplexer(Layout layout, const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio,
                           void (*sink)(const uint8_t*, size_t, void*), void* sinkContext, int32_t repeatGroups) {
    const std::vector<PictureGroup> groups = splitVideoGroups(video);
    if (groups.empty()) throw std::runtime_error("no picture groups in the video stream");
    const AudioFrames frames = audio.empty() ? AudioFrames{} : splitLayer2Frames(audio);

    VideoSequenceInfo info;
    {
        const PictureGroup& g = groups.front();
        std::vector<uint8_t> types(g.sizes.size() + 1);
        readVideoAccessUnits(&info, types.data(), nullptr, nullptr, g.data.data(), 0,
                             static_cast<int32_t>(g.sizes.size()), g.sizes.data(), g.headerSizes.data());
        if (!info.parsed) throw std::runtime_error("video stream does not start with a sequence header");
    }
    const int32_t videoBitRate = info.bitRate * 400;
    const int32_t vbvBufferBits = info.vbvBufferSize * 16384;
    const int32_t framePeriod = framePeriod27M(nullptr, info.frameRateCode, 1, 0, 0);
    const int32_t sampleRate = frames.sampleRate > 0 ? frames.sampleRate : 48000;
    const auto audioFrameDuration = static_cast<int32_t>(27000000.0 * 1152 * 49 / sampleRate);

    std::unique_ptr<Multiplexer> mux;
    if (layout == Layout::SystemStream) {
        auto m = std::make_unique<Mpeg1Multiplexer>();
        m->audioBitRate = frames.bitRate;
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
        const int32_t mode = layout == Layout::Transport1 ? 1 : layout == Layout::Transport3 ? 3 : 4;
        m->setMode(mode);
        m->programCount = 1;
        m->audioBitRate = frames.bitRate;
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

    FeedResult result;
    std::vector<uint8_t> out;
    auto emit = [&](int32_t n) {
        if (n < 0) throw std::runtime_error("input video elementary stream underflow");
        if (sink) {
            sink(out.data(), static_cast<size_t>(n), sinkContext);
        } else {
            result.stream.insert(result.stream.end(), out.begin(), out.begin() + n);
        }
    };
    size_t nextAudio = 0;
    const size_t totalGroups = groups.size() * static_cast<size_t>(std::max(repeatGroups, 1));
    for (size_t gi = 0; gi < totalGroups; ++gi) {
        const PictureGroup& g = groups[gi % groups.size()];
        const auto n = static_cast<int32_t>(g.sizes.size());
        int32_t a = 0;
        if (!frames.sizes.empty()) a = std::max(0, mux->audioUnitsNeeded(n));
        std::vector<const uint8_t*> audioData;
        std::vector<int32_t> audioSizes;
        for (int32_t i = 0; i < a; ++i) {
            // A repeated run of frames stands in for longer audio.
            const size_t f = nextAudio++ % frames.sizes.size();
            if (repeatGroups <= 1 && nextAudio > frames.sizes.size()) break;
            audioData.push_back(frames.data[f]);
            audioSizes.push_back(frames.sizes[f]);
        }
        result.audioFramesFed += static_cast<int32_t>(audioSizes.size());
        const int32_t capacity = mux->maxOutputSize(n);
        out.resize(static_cast<size_t>(capacity));
        const int32_t written = mux->multiplex(out.data(), capacity, audioData.data(),
                                               static_cast<int32_t>(audioSizes.size()), audioSizes.data(),
                                               g.data.data(), n, g.sizes.data(), g.types.data(), g.headerSizes.data());
        emit(written);
        ++result.groups;
    }
    for (;;) {
        const int32_t capacity = mux->maxOutputSize(0);
        out.resize(static_cast<size_t>(capacity));
        const int32_t written =
            mux->multiplex(out.data(), capacity, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        emit(written);
        ++result.drainCalls;
        if (written == 0) break;
        if (result.drainCalls > 100000) throw std::runtime_error("the drain does not end");
    }
    return result;
}

}  // namespace torvel::mux::testing
