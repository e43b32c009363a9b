// Feeds arbitrary bytes, as transport-stream packets, through the parser's
// demultiplexer, clip assignment and PES analysis, and takes every access
// unit out; the same bytes also go to PES analysis as one buffer, and, as a
// file, to the reader that finds packet sync again (every byte is either in
// a packet it hands out or counted as skipped).

#include "platform/tapelink/TSDemuxer.h"
#include "strandel/ts/AccessUnit.h"
#include "strandel/ts/Mpeg2TsParser.h"
#include "strandel/ts/PesPacketObject.h"
#include "strandel/ts/TransportStreamFileReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void tsFuzzDrain(Mpeg2TsParser& parser)
{
    for (unsigned stream : {Mpeg2TsParser::AUDIO_STREAM, Mpeg2TsParser::VIDEO_STREAM}) {
        while (std::unique_ptr<AccessUnit> unit{parser.getNextAccessUnit(nullptr, stream)}) {
            if (unit->pesPacketObject)
                unit->pesPacketObject->show(0, 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        // The parser's own input is empty, so its thread has stopped and the
        // consumers' calls never wait.
        Mpeg2TsParser parser(false, "/dev/null", nullptr, nullptr, nullptr, nullptr);
        if (parser.start() != 0)
            return 0;
        while (parser.getState() != Mpeg2TsParser::STOPPED)
            tsFuzzDrain(parser);
        uint8_t packet[188];
        for (size_t at = 0; at + 1 < size; at += 187) {
            size_t length = std::min<size_t>(187, size - at);
            std::memset(packet, 0xFF, sizeof packet);
            packet[0] = 0x47;
            std::memcpy(packet + 1, data + at, length);
            parser.getTsDemuxer()->nextTSPacket(packet);
            tsFuzzDrain(parser);
        }
        parser.flushClipAssignmentQueues();
        tsFuzzDrain(parser);
    }
    {
        Tapelink::TSDemuxer demuxer(nullptr, nullptr, nullptr, nullptr, 1, 1 << 20, 1 << 16, 0, 0, nullptr);
        Tapelink::PESPacketBuf buffer;
        buffer.storage.assign(data, data + size);
        buffer.pPESBuf = buffer.storage.data();
        buffer.pesBufLen = static_cast<uint32_t>(size);
        buffer.streamType = size > 0 ? data[0] & 1 : 0;
        PesPacketObject object(&demuxer, &buffer);
        object.show(1, 1);
        if (!object.bad && object.numPesPacketDataBytes > 0) {
            volatile uint8_t sink = object.data[object.numPesPacketDataBytes - 1];
            (void)sink;
        }
    }
    if (size > 0) {
        if (std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb")) {
            TransportStreamFileReader reader(file);
            uint8_t packets[7 * 188];
            size_t handedOut = 0;
            for (int n; (n = reader.read(packets, 7)) > 0;) {
                for (int k = 0; k < n; ++k)
                    if (packets[k * 188] != 0x47)
                        std::abort();
                handedOut += static_cast<size_t>(n) * 188;
            }
            std::fclose(file);
            if (handedOut + static_cast<size_t>(reader.bytesSkipped()) != size)
                std::abort();
        }
    }
    return 0;
}
