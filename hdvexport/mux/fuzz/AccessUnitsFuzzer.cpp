// Feeds arbitrary access units (sizes, picture types, header offsets and
// bytes from the input) through the elementary-stream readers and through
// each multiplexer layout, ending with a bounded drain.
//
// Input: byte 0 picks the layout; then records of 4 bytes (kind/type, size
// high, size low, header offset), the unit bytes being taken in turn from
// the rest of the input.

#include "hdvexport/mux/ElementaryStreamReaders.h"
#include "hdvexport/mux/Mpeg1Multiplexer.h"
#include "hdvexport/mux/Mpeg2TsMultiplexer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using torvel::mux::Mpeg1Multiplexer;
using torvel::mux::Mpeg2TsMultiplexer;
using torvel::mux::Multiplexer;

constexpr int32_t kMaxUnitBytes = 6000;
constexpr int32_t kMaxCapacity = 1 << 22;

struct Units {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<const uint8_t*> data;
    std::vector<int32_t> sizes;
    std::vector<int32_t> headerSizes;
    std::vector<uint8_t> types;
};

std::unique_ptr<Multiplexer> makeMultiplexer(uint8_t selector) {
    const int32_t period = 900900;
    const int32_t duration = 31752000;
    if (selector % 4 == 3) {
        auto m = std::make_unique<Mpeg1Multiplexer>();
        m->muxLog.setSink({});  // a fuzzer runs quiet: its inputs underflow every buffer model
        m->audioBitRate = 224000;
        m->videoBitRate = 1150000;
        m->audioFrameDuration = duration;
        m->videoFramePeriod = period;
        m->audioBufferSize = 4096;
        m->videoBufferSize = 40960;
        m->audioStartOffset = period;
        m->reset();
        m->setMuxRate(0);
        return m;
    }
    const int32_t mode = selector % 4 == 0 ? 1 : selector % 4 == 1 ? 3 : 4;
    auto m = std::make_unique<Mpeg2TsMultiplexer>();
    m->muxLog.setSink({});
    m->setMode(mode);
    m->programCount = 1;
    m->audioBitRate = 384000;
    m->videoBitRate = 8000000;
    m->audioFrameDuration = duration;
    m->videoFramePeriod = period;
    m->computeTspDuration(mode == 3 ? 49400 : 0);
    m->audioBufferSize = 3584;
    m->videoBufferSize = 229376;
    m->audioTransportRate = 2000000;
    m->audioStartOffset = period;
    m->prepare(nullptr);
    return m;
}

int32_t runCall(Multiplexer& m, Units& audio, Units& video, std::vector<uint8_t>& out) {
    const auto nV = static_cast<int32_t>(video.sizes.size());
    const auto nA = static_cast<int32_t>(audio.sizes.size());
    const int32_t capacity = std::min(m.maxOutputSize(nV), kMaxCapacity);
    out.resize(static_cast<size_t>(capacity));
    video.types.push_back(1);
    return m.multiplex(out.data(), capacity, nA ? audio.data.data() : nullptr, nA, audio.sizes.data(),
                       nV ? video.data.data() : nullptr, nV, video.sizes.data(), video.types.data(),
                       video.headerSizes.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    auto m = makeMultiplexer(data[0]);
    const uint8_t* records = data + 1;
    const size_t recordCount = std::min<size_t>((size - 1) / 4, 64);
    const uint8_t* fill = data + 1 + recordCount * 4;
    const size_t fillSize = size - 1 - recordCount * 4;
    size_t fillAt = 0;

    Units audio, video;
    std::vector<uint8_t> out;
    int calls = 0;
    for (size_t r = 0; r < recordCount; ++r) {
        const uint8_t* rec = records + r * 4;
        const int32_t unitSize = std::min<int32_t>(rec[1] << 8 | rec[2], kMaxUnitBytes);
        std::vector<uint8_t> bytes(static_cast<size_t>(unitSize));
        for (auto& b : bytes) b = fillSize ? fill[fillAt++ % fillSize] : 0;
        Units& target = (rec[0] & 0x80) ? audio : video;
        target.bytes.push_back(std::move(bytes));
        target.sizes.push_back(unitSize);
        target.headerSizes.push_back(rec[3]);
        target.types.push_back(static_cast<uint8_t>(rec[0] & 3));
        // A record with bit 6 set closes a call, as the end of a group does.
        if ((rec[0] & 0x40) || r + 1 == recordCount) {
            for (auto& b : audio.bytes) audio.data.push_back(b.data());
            for (auto& b : video.bytes) video.data.push_back(b.data());
            if (!video.sizes.empty()) {
                torvel::mux::VideoSequenceInfo info;
                std::vector<uint8_t> types(video.sizes.size() + 1);
                std::vector<uint32_t> vbv(video.sizes.size());
                int32_t nextVbv = 0;
                torvel::mux::readVideoAccessUnits(&info, types.data(), vbv.data(), &nextVbv, video.data.data(), 0,
                                                  static_cast<int32_t>(video.sizes.size()), video.sizes.data(),
                                                  video.headerSizes.data());
            }
            // The transport-stream layouts take audio only with pictures.
            if (!video.sizes.empty() || dynamic_cast<Mpeg1Multiplexer*>(m.get())) runCall(*m, audio, video, out);
            audio = Units{};
            video = Units{};
            ++calls;
        }
    }
    // Units that can never leave their buffer model keep a drain going; the
    // bound keeps the fuzzer moving.
    for (int i = 0; i < 64; ++i) {
        Units none, noPictures;
        if (runCall(*m, none, noPictures, out) == 0) break;
    }
    return 0;
}
