/*
 * Turns a demultiplexed PES buffer into time stamps, a payload pointer and a verdict on whether
 * the packet can be used. The constructor runs analyze(), which checks the size before it reads
 * the nine fixed header bytes, and the header data length before it goes on to time stamps and
 * payload. Fields it does not reach keep their defaults, so a time stamp of -1 means that none was
 * read. The payload pointer refers to the demultiplexer's own buffer and is valid only as long as
 * the object lives.
 */
#include "strandel/ts/PesPacketObject.h"

#include "platform/tapelink/TSDemuxer.h"
#include "strandel/common/TSLog.h"

namespace {

// The 33 bits lie in five bytes as 3, 8, 7, 8 and 7 bits, with marker bits between them. The
// topmost bit does not fit the 32-bit sum and is carried apart in `high`. For example 21 00 05 BF
// 21 (hex) gives 2 << 15 = 65536, 191 << 7 = 24448 and 16, together 90000, which is one second of
// the 90 kHz clock. The caller must make sure that five bytes can be read.
int64_t pesReadTimeStampBE(const uint8_t* c)
{
    int64_t high = (c[0] >> 3) & 1;
    uint32_t low = (static_cast<uint32_t>(c[0] & 0x0E) << 29) | (static_cast<uint32_t>(c[1]) << 22) |
                   (static_cast<uint32_t>(c[2] >> 1) << 15) | (static_cast<uint32_t>(c[3]) << 7) |
                   static_cast<uint32_t>(c[4] >> 1);
    return (high << 32) | low;
}

bool pesIsVideoStreamId(uint8_t id) { return (id & 0xF0) == 0xE0; }
bool pesIsAudioStreamId(uint8_t id) { return (id & 0xE0) == 0xC0; }
constexpr uint8_t kPesPrivateStream1 = 0xBD;

const char* pesFrameRateLine(int code)
{
    static const char* const lines[] = {
        "  Frame Rate:      Unknown Value\n", "  Frame Rate:      23.976 fps\n", "  Frame Rate:      24 fps\n",
        "  Frame Rate:      25 fps\n",        "  Frame Rate:      29.97 fps\n",  "  Frame Rate:      30 fps\n",
        "  Frame Rate:      50 fps\n",        "  Frame Rate:      59.94 fps\n",  "  Frame Rate:      60 fps\n",
    };
    return code >= 1 && code <= 8 ? lines[code] : lines[0];
}

} // namespace

PesPacketObject::PesPacketObject(Tapelink::TSDemuxer* demuxer, Tapelink::PESPacketBuf* buffer)
    : tsd(demuxer), pesPacketBuf(buffer)
{
    // A null buffer is accepted here: analyze() then finds no bytes and marks the object bad.
    if (buffer != nullptr)
        firstInputPacket = buffer->firstPacketNumber;
    analyze();
}

PesPacketObject::~PesPacketObject()
{
    // Deleting the object is what hands the buffer back, so the demultiplexer must still exist
    // then, and no copy of `data` may be used afterwards.
    if (tsd != nullptr && pesPacketBuf != nullptr)
        tsd->ReleasePESPacketBuf(pesPacketBuf);
}

int PesPacketObject::getPesPacketSize() const
{
    return pesPacketBuf != nullptr ? static_cast<int>(pesPacketBuf->pesBufLen) : 0;
}

uint8_t* PesPacketObject::getPesPacketByte() const { return pesPacketBuf != nullptr ? pesPacketBuf->pPESBuf : nullptr; }

// -1 stands for a missing buffer and matches neither video (0) nor audio (1).
int PesPacketObject::getStreamType() const { return pesPacketBuf != nullptr ? pesPacketBuf->streamType : -1; }

void PesPacketObject::analyze()
{
    const uint8_t* b = getPesPacketByte();
    const int64_t length = getPesPacketSize();
    // The header's own lengths are outside input: nothing is read beyond the
    // buffer, and a header that does not fit marks the packet bad.
    if (b == nullptr || length < 9) {
        TSLogImpl("Warning: PES packet of %d bytes is too short for a PES header\n", static_cast<int>(length));
        bad = 1;
        return;
    }
    if (b[0] != 0x00 || b[1] != 0x00 || b[2] != 0x01) {
        TSLogImpl("Warning: PES packet does not start with a start code prefix\n");
        bad = 1;
        return;
    }
    const uint8_t streamId = b[3];
    const int headerLength = b[8];
    // The demultiplexer knows the stream by its PID from the program map; the
    // stream id is only a byte of the header, which damage may change, and
    // is asked only for a buffer of no known type.
    const int type = getStreamType();
    // A known type overrules the stream id: type 0 is video even if a damaged id reads 0xC0, and
    // type 1 is never video.
    const bool video = type == 0 || (type != 1 && pesIsVideoStreamId(streamId));
    const bool audio = type == 1 || (type != 0 && pesIsAudioStreamId(streamId));
    // From here on the whole optional header is known to lie inside the buffer, which the time
    // stamp reads and the payload pointer below rely on.
    if (9 + headerLength > length) {
        TSLogImpl("Warning: PES header data length %d exceeds the packet of %d bytes\n", headerLength,
                  static_cast<int>(length));
        bad = 1;
        return;
    }
    // Video is exempt because its PES packets in a transport stream may declare a length of 0,
    // meaning unspecified. For the others the declared length counts the bytes after the first
    // six, so a buffer of 1000 bytes must declare 994.
    if (!video) {
        int64_t declared = static_cast<int64_t>(b[4]) * 256 + b[5];
        if (length != declared + 6) {
            TSLogImpl("Warning: pesPacketBuf->pesBufLen != pesPacketLength + 6\n");
            // Time stamps and payload are not parsed yet, so this logs the header fields alone.
            // The analysis then continues, although the packet is already marked bad.
            show(0, 0);
            bad = 1;
        }
    }
    if (b[7] & 0x08)
        dsmTrickModeFlag = 1;
    const int ptsDtsFlags = b[7] >> 6;
    // Flags of 2 announce a PTS alone, 3 a PTS followed by a DTS, at five bytes each. With a PTS
    // alone dts stays -1, and endsPreviousRecording() falls back on pts.
    if (ptsDtsFlags == 2 || ptsDtsFlags == 3) {
        const int needed = ptsDtsFlags == 2 ? 5 : 10;
        if (headerLength < needed) {
            TSLogImpl("Warning: PES time stamps do not fit a header data length of %d\n", headerLength);
            // A picture whose header was damaged is still a picture: it goes
            // on without time stamps, its payload where the header length
            // says, where the picture decoder finds its start codes.
            if (!video) {
                bad = 1;
                return;
            }
        } else {
            pts = pesReadTimeStampBE(b + 9);
            if (ptsDtsFlags == 3)
                dts = pesReadTimeStampBE(b + 14);
        }
    }
    // With a known type this condition holds whatever the stream id is. The id, private stream 1
    // included, matters only for a buffer of another type, which the clip assignment queue then
    // drops by its type.
    if (audio || video || streamId == kPesPrivateStream1) {
        const int64_t payload = length - headerLength - 9;
        // A header that fills the buffer exactly leaves 0 bytes, which counts as bad, so a packet
        // that is not bad has at least one payload byte and a non-null `data`.
        if (payload <= 0) {
            TSLogImpl("Warning: PES packet without payload\n");
            bad = 1;
            return;
        }
        numPesPacketDataBytes = static_cast<int32_t>(payload);
        data = getPesPacketByte() + 9 + headerLength;
    } else {
        TSLogImpl("unsupported stream_id: %d\n", streamId);
        bad = 1;
    }
}

// The packet numbers are only printed, and the stream type chooses which of the two. Header fields
// are read again from the buffer, while time stamps and payload come from what analyze() stored.
void PesPacketObject::show(int audioPacketNumber, int videoPacketNumber) const
{
    const uint8_t* b = getPesPacketByte();
    const int length = getPesPacketSize();
    if (getStreamType() == 0)
        TSLogImpl("PES Packet (Video Packet %d) Len: %d\n", videoPacketNumber, length);
    else
        TSLogImpl("PES Packet (Audio Packet %d) Len: %d\n", audioPacketNumber, length);
    if (b == nullptr || length < 9)
        return;
    TSLogImpl("Packet Start Code Prefix: 0x%02X%02X%02X\n", b[0], b[1], b[2]);
    TSLogImpl("Stream ID: 0x%02X\n", b[3]);
    const int specified = b[4] * 256 + b[5];
    TSLogImpl("Packet Len: %d\n", specified);
    if (specified + 6 != length)
        TSLogImpl("Warning: Packet Len field doesn't match actual buf length. Actual=%d, Specified Len=%d\n", length,
                  specified + 6);
    TSLogImpl("PES Scrambling Control: %d\n", (b[6] >> 4) & 3);
    TSLogImpl("PES Priority: %d\n", (b[6] >> 3) & 1);
    TSLogImpl("Data Alignment Indicator: %d\n", (b[6] >> 2) & 1);
    TSLogImpl("Copyright: %d\n", (b[6] >> 1) & 1);
    TSLogImpl("Original or Copy: %d\n", b[6] & 1);
    TSLogImpl("PTS/DTS Flags: %d\n", b[7] >> 6);
    TSLogImpl("ESCR Flag: %d\n", (b[7] >> 5) & 1);
    TSLogImpl("ES_Rate_Flag: %d\n", (b[7] >> 4) & 1);
    TSLogImpl("DSM_trick_mode_flag: %d\n", (b[7] >> 3) & 1);
    TSLogImpl("Additional copy info flag: %d\n", (b[7] >> 2) & 1);
    TSLogImpl("PES_CRC_Flag: %d\n", (b[7] >> 1) & 1);
    TSLogImpl("PES Extension Flag: %d\n", b[7] & 1);
    TSLogImpl("PES Header Data Length: %d\n", b[8]);
    if (pts >= 0)
        TSLogImpl("PTS = %llu (time=%f)\n", static_cast<unsigned long long>(pts), static_cast<double>(pts) / 90000.0);
    if (dts >= 0)
        TSLogImpl("DTS = %llu (time=%f)\n", static_cast<unsigned long long>(dts), static_cast<double>(dts) / 90000.0);
    if (getStreamType() != 0 || data == nullptr)
        return;
    const uint8_t* p = data;
    const int n = numPesPacketDataBytes;
    // The bound keeps the code byte after the 00 00 01 prefix inside the payload. `left` counts
    // the bytes after that code, and each branch below asks for enough of them before it reads
    // fields, so a header cut off by the packet's end is not logged.
    for (int i = 0; i + 3 < n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        const uint8_t code = p[i + 3];
        const uint8_t* f = p + i + 4;
        const int left = n - (i + 4);
        if (code == 0xB3 && left >= 8) {
            TSLogImpl("Sequence Header\n");
            // Both sizes are 12 bits wide and share the middle byte: 5A 04 38 (hex) gives 0x5A0 =
            // 1440 by 0x438 = 1080.
            TSLogImpl("  Horizontal Size: %d\n", (f[0] << 4) | (f[1] >> 4));
            TSLogImpl("  Vertical Size:   %d\n", ((f[1] & 0x0F) << 8) | f[2]);
            TSLogImpl("%s", pesFrameRateLine(f[3] & 0x0F));
            // An 18-bit value in units of 400 bits per second: 62500 stands for 25,000,000.
            TSLogImpl("  Bit-Rate:        %d bits/sec\n", ((f[4] << 10) | (f[5] << 2) | (f[6] >> 6)) * 400);
        } else if (code == 0xB8 && left >= 4) {
            TSLogImpl("GOP Header\n");
            // Hours, minutes, seconds and pictures take 5, 6, 6 and 6 bits. The masks leave out
            // the drop-frame flag at the top of the first byte and the marker bit between minutes
            // and seconds.
            TSLogImpl("  Timecode: %d:%d:%d:%d\n", (f[0] >> 2) & 0x1F, ((f[0] & 3) << 4) | (f[1] >> 4),
                      ((f[1] & 7) << 3) | (f[2] >> 5), ((f[2] & 0x1F) << 1) | (f[3] >> 7));
        } else if (code == 0x00 && left >= 2) {
            // The picture type is the three bits after the 10-bit temporal reference, hence bits 5
            // to 3 of the second byte.
            switch ((f[1] >> 3) & 7) {
            case 1: TSLogImpl("Picture Header: I-Frame Picture\n"); break;
            case 2: TSLogImpl("Picture Header: P-Frame Picture\n"); break;
            case 3: TSLogImpl("Picture Header: B-Frame Picture\n"); break;
            default: TSLogImpl("Picture Header: Unknown Picture Type\n"); break;
            }
        }
    }
}
