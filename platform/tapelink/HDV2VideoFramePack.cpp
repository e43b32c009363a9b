/*
 * Decodes one fixed-size binary pack into a plain struct. The identifier, length byte and buffer
 * size are checked first, and the output is reset only once they pass. The plain numbers are then
 * copied, while the time code, recording date and recording time each go through BCD decoding and
 * a range check. Each of these groups has its own valid flag, so one bad group leaves its fields
 * at zero without failing the whole read.
 */
#include "platform/tapelink/HDV2VideoFramePack.h"

namespace Tapelink {
namespace {

// Two BCD digits under `tensMask` (the tens) and 0x0F; -1 when either digit
// is not decimal.
int hdvFromBcd(uint8_t value, uint8_t tensMask)
{
    // The mask drops marker bits above the tens digit: 0xD9 with mask 0x70 gives tens 5 and units
    // 9, so 59. 0xFF with mask 0x30 gives units 15, so -1.
    const int tens = (value & tensMask) >> 4, units = value & 0x0F;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}

bool hdvInRange(int value, int low, int high) { return value >= low && value <= high; }

} // namespace

bool ReadHDV2VideoFramePack(const uint8_t* bytes, size_t length, HDV2VideoFramePack* pack)
{
    // On false *pack is left untouched. The length byte counts what follows the first two bytes,
    // hence 59 - 2 = 57.
    if (bytes == nullptr || pack == nullptr || length < kHDV2VideoFramePackSize ||
        bytes[0] != kHDV2VideoFramePackId || bytes[1] != kHDV2VideoFramePackSize - 2)
        return false;
    *pack = HDV2VideoFramePack{};
    pack->vfpNumberOfVideoFrames = bytes[5];
    pack->frameRateCode = bytes[21] & 0x0F;
    // Each byte is widened before its shift, because bit 32 would not fit a 32-bit int.
    pack->decodingTimeStamp = static_cast<int64_t>(bytes[10]) | static_cast<int64_t>(bytes[11]) << 8 |
                              static_cast<int64_t>(bytes[12]) << 16 | static_cast<int64_t>(bytes[13]) << 24 |
                              static_cast<int64_t>(bytes[14] & 1) << 32;

    const int tcFrames = hdvFromBcd(bytes[31], 0x30), tcSeconds = hdvFromBcd(bytes[32], 0x70),
              tcMinutes = hdvFromBcd(bytes[33], 0x70), tcHours = hdvFromBcd(bytes[34], 0x30);
    // An undecodable digit arrives here as -1 and fails the lower bound, so it needs no test of
    // its own.
    if (hdvInRange(tcFrames, 0, 29) && hdvInRange(tcSeconds, 0, 59) && hdvInRange(tcMinutes, 0, 59) &&
        hdvInRange(tcHours, 0, 23)) {
        pack->timeCodeValid = true;
        pack->timeCode[0] = static_cast<uint8_t>(tcHours);
        pack->timeCode[1] = static_cast<uint8_t>(tcMinutes);
        pack->timeCode[2] = static_cast<uint8_t>(tcSeconds);
        pack->timeCode[3] = static_cast<uint8_t>(tcFrames);
    }
    const int day = hdvFromBcd(bytes[36], 0x30), month = hdvFromBcd(bytes[37], 0x10), year = hdvFromBcd(bytes[38], 0xF0);
    // A zero date fails on day 0. The year needs only decimal digits, so 00 to 99 all pass.
    if (hdvInRange(day, 1, 31) && hdvInRange(month, 1, 12) && year >= 0) {
        pack->recordDateValid = true;
        pack->recordDate[0] = static_cast<uint8_t>(year);
        pack->recordDate[1] = static_cast<uint8_t>(month);
        pack->recordDate[2] = static_cast<uint8_t>(day);
    }
    const int recFrames = hdvFromBcd(bytes[39], 0x30), recSeconds = hdvFromBcd(bytes[40], 0x70),
              recMinutes = hdvFromBcd(bytes[41], 0x70), recHours = hdvFromBcd(bytes[42], 0x30);
    // A recording time counts only together with a valid date; without one it stays invalid even
    // if its digits are good.
    if (pack->recordDateValid && hdvInRange(recFrames, 0, 29) && hdvInRange(recSeconds, 0, 59) &&
        hdvInRange(recMinutes, 0, 59) && hdvInRange(recHours, 0, 23)) {
        pack->recordTimeValid = true;
        pack->recordTime[0] = static_cast<uint8_t>(recHours);
        pack->recordTime[1] = static_cast<uint8_t>(recMinutes);
        pack->recordTime[2] = static_cast<uint8_t>(recSeconds);
        pack->recordTime[3] = static_cast<uint8_t>(recFrames);
    }
    return true;
}

} // namespace Tapelink
