#include "platform/tapelink/HDV2VideoFramePack.h"

namespace Tapelink {
namespace {

int hdvFromBcd(uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }
uint8_t hdvToBcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

bool hdvPackHasValue(const uint8_t* p) { return !(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF); }

int64_t hdvReadTimeStampBE(const uint8_t* c)
{
    return (static_cast<int64_t>((c[0] >> 1) & 0x07) << 30) | (static_cast<int64_t>(c[1]) << 22) |
           (static_cast<int64_t>(c[2] >> 1) << 15) | (static_cast<int64_t>(c[3]) << 7) | (c[4] >> 1);
}

void hdvWriteTimeStampBE(int64_t t, uint8_t* c)
{
    c[0] = static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E));
    c[1] = static_cast<uint8_t>(t >> 22);
    c[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
    c[3] = static_cast<uint8_t>(t >> 7);
    c[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

} // namespace

bool ReadHDV2VideoFramePackBE(const uint8_t* bytes, size_t length, HDV2VideoFramePack* pack)
{
    if (bytes == nullptr || pack == nullptr || length < kHDV2VideoFramePackHeaderSize ||
        bytes[0] != kHDV2VideoFramePackId)
        return false;
    *pack = HDV2VideoFramePack{};
    pack->vfpNumberOfVideoFrames = bytes[1];
    pack->frameRateCode = bytes[2] & 0x0F;
    pack->decodingTimeStamp = hdvReadTimeStampBE(bytes + 3);
    for (size_t at = kHDV2VideoFramePackHeaderSize; at + 5 <= length; at += 5) {
        const uint8_t* p = bytes + at + 1;
        if (!hdvPackHasValue(p))
            continue;
        switch (bytes[at]) {
        case 0x13:
            pack->timeCodeValid = true;
            pack->timeCode[0] = static_cast<uint8_t>(hdvFromBcd(p[3] & 0x3F));
            pack->timeCode[1] = static_cast<uint8_t>(hdvFromBcd(p[2] & 0x7F));
            pack->timeCode[2] = static_cast<uint8_t>(hdvFromBcd(p[1] & 0x7F));
            pack->timeCode[3] = static_cast<uint8_t>(hdvFromBcd(p[0] & 0x3F));
            break;
        case 0x62:
            pack->recordDateValid = true;
            pack->recordDate[0] = static_cast<uint8_t>(hdvFromBcd(p[3]));
            pack->recordDate[1] = static_cast<uint8_t>(hdvFromBcd(p[2] & 0x1F));
            pack->recordDate[2] = static_cast<uint8_t>(hdvFromBcd(p[1] & 0x3F));
            break;
        case 0x63:
            pack->recordTimeValid = true;
            pack->recordTime[0] = static_cast<uint8_t>(hdvFromBcd(p[3] & 0x3F));
            pack->recordTime[1] = static_cast<uint8_t>(hdvFromBcd(p[2] & 0x7F));
            pack->recordTime[2] = static_cast<uint8_t>(hdvFromBcd(p[1] & 0x7F));
            pack->recordTime[3] = static_cast<uint8_t>(hdvFromBcd(p[0] & 0x3F));
            break;
        default:
            break;
        }
    }
    return true;
}

size_t WriteHDV2VideoFramePackBE(const HDV2VideoFramePack& pack, uint8_t* out, size_t capacity)
{
    if (out == nullptr || capacity < kHDV2VideoFramePackMaxSize)
        return 0;
    out[0] = kHDV2VideoFramePackId;
    out[1] = pack.vfpNumberOfVideoFrames;
    out[2] = pack.frameRateCode & 0x0F;
    hdvWriteTimeStampBE(pack.decodingTimeStamp < 0 ? 0 : pack.decodingTimeStamp, out + 3);
    uint8_t* p = out + kHDV2VideoFramePackHeaderSize;
    auto put = [&](uint8_t id, bool valid, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        p[0] = id;
        if (valid) {
            p[1] = a; p[2] = b; p[3] = c; p[4] = d;
        } else {
            p[1] = p[2] = p[3] = p[4] = 0xFF;
        }
        p += 5;
    };
    put(0x13, pack.timeCodeValid, hdvToBcd(pack.timeCode[3]), hdvToBcd(pack.timeCode[2]),
        hdvToBcd(pack.timeCode[1]), hdvToBcd(pack.timeCode[0]));
    put(0x62, pack.recordDateValid, 0xFF, hdvToBcd(pack.recordDate[2]), hdvToBcd(pack.recordDate[1]),
        hdvToBcd(pack.recordDate[0]));
    put(0x63, pack.recordTimeValid, hdvToBcd(pack.recordTime[3]), hdvToBcd(pack.recordTime[2]),
        hdvToBcd(pack.recordTime[1]), hdvToBcd(pack.recordTime[0]));
    return static_cast<size_t>(p - out);
}

} // namespace Tapelink
