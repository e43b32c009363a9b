// Feeds arbitrary bytes to the MPEG audio decoder, frame after frame as the
// audio thread does (so the Layer III reservoir and the synthesis state carry
// over), and to the MPEG-2 video header parser, unit after unit.
#include "strandel/mpa/MPEGAudioDecoder.h"
#include "strandel/video/MP2Dec_Parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

void FuzzAudio(const uint8_t* data, size_t size)
{
    auto decoder = std::make_unique<MP2Decoder>();
    if (MP2DecoderInit(decoder.get()) != 0)
        return;
    std::vector<short> pcm(2304);
    size_t offset = 0;
    for (int calls = 0; calls < 4096 && offset < size; ++calls) {
        const int used = MP2DecoderDecodeFrame(data + offset, static_cast<int>(size - offset), pcm.data(), decoder.get());
        if (used > 0)
            offset += static_cast<size_t>(used);
        else if (used == kMP2DecoderTooFewBytes)
            break;
        else
            ++offset;
    }
    MP2DecoderCleanup(decoder.get());
}

void FuzzVideoHeaders(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> unit(data, data + size);
    MP2Dec_Parser parser;
    parser.Quiet_Flag = 1;
    parser.Initialize_Buffer(unit.data(), unit.size());
    for (int i = 0; i < 256 && parser.Get_Hdr() == 1; ++i) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzAudio(data, size);
    FuzzVideoHeaders(data, size);
    return 0;
}
