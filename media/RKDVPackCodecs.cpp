// Decoding and encoding of the DV metadata packs, field by field; each
// encoder mirrors its decoder.
#include "media/RKDVPacks.h"

#include <algorithm>

namespace {

// Extracts the bits from high down to low, both included, shifted to the bottom. KSBits(0xB4, 5,
// 3) shifts 10110100 right by 3 to 10110 and masks it with 7, giving 110, or 6.
constexpr int KSBits(std::uint8_t byte, int high, int low) { return (byte >> low) & ((1 << (high - low + 1)) - 1); }
// An inverted flag holds 1 when its bit is 0.
constexpr std::int32_t KSInverted(std::uint8_t byte, int bit) { return ((byte >> bit) & 1) ? 0 : 1; }
// Encoding an inverted flag: the bit is 1 for a field of 0 or -1.
constexpr std::uint8_t KSInvertedBit(std::int32_t field, int bit)
{
    // A field of 1 leaves the bit clear. A field of -1 sets it, so "no information" comes back
    // from the decoder as 0, not -1.
    return static_cast<std::uint8_t>((field == 0 || field == -1) ? (1 << bit) : 0);
}
// Two binary-coded decimal digits; a digit above 9 is no number: -1.
constexpr std::int32_t KSFromBCD(int value)
{
    // The tens are not masked, so callers cut the value to its field first. 0x59 gives 59, while
    // 0x5A gives -1 because its units digit is 10.
    const int tens = value >> 4;
    const int units = value & 0x0F;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}
// Keeps the last two decimal digits only: 59 becomes 0x59 and 123 becomes 0x23. The value must not
// be negative, so the encoders deal with -1 before they call this.
constexpr std::uint8_t KSToBCD(std::int32_t value)
{
    return static_cast<std::uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

// The smallest sample count of a frame, by field rate and sample rate.
std::int32_t KSMinimumSamples(std::int32_t fieldRate, std::int32_t sampleRate)
{
    // Any field rate other than 50 takes the 60-field column. An unknown sample rate, -1 included,
    // has a minimum of 0, so the stored size then stands for the count itself.
    const bool fifty = fieldRate == 50;
    switch (sampleRate) {
    case 48000: return fifty ? 1896 : 1580;
    case 44100: return fifty ? 1742 : 1452;
    case 32000: return fifty ? 1264 : 1053;
    default: return 0;
    }
}

} // namespace

// Treats the record as a run of 32-bit integers starting at its first field. The other record
// clears do the same, so a field of another width, or a new first field, would break them.
void RKClearAAUXSource(RKAAUXSource* record) { std::fill_n(&record->samplesPerFrame, sizeof *record / 4, -1); }

// Reads p[1] to p[4] and never looks at the identifier in p[0]; the caller must have matched the
// pack kind already. Codes outside the known values become -1.
void RKDecodeAAUXSource(RKAAUXSource* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    // Field rate and sample rate are settled before the sample count, which needs both. At 60
    // fields and 48000 Hz a stored size of 20 means 1580 + 20 = 1600 samples.
    r->fieldRate = (pc3 & 0x20) ? 50 : 60;
    static constexpr std::int32_t kRates[] = {48000, 44100, 32000};
    const int rateCode = KSBits(pc4, 5, 3);
    r->sampleRate = rateCode <= 2 ? kRates[rateCode] : -1;
    r->samplesPerFrame = KSBits(pc1, 5, 0) + KSMinimumSamples(r->fieldRate, r->sampleRate);
    const int quant = KSBits(pc4, 2, 0);
    r->quantization = quant == 0 ? 16 : quant == 1 ? 12 : -1;
    r->locked = KSInverted(pc1, 7);
    r->pair = KSInverted(pc2, 4);
    r->audioMode = KSBits(pc2, 3, 0) > 6 ? -1 : KSBits(pc2, 3, 0);
    r->multiLanguage = KSInverted(pc3, 6);
    const int system = KSBits(pc3, 4, 0);
    // Only 0 and 2 pass as system types here; the VAUX decoder accepts 1 as well.
    r->systemType = (system == 1 || system > 2) ? -1 : system;
    r->emphasis = KSInverted(pc4, 7);
    r->emphasisTimeConstant = (pc4 >> 6) & 1;
    // The stored code is one less than the channel count: 0 and 1 give 1 and 2 channels, and 2 and
    // 3 give -1.
    const int channels = KSBits(pc2, 6, 5) + 1;
    r->channelsPerBlock = channels > 2 ? -1 : channels;
    r->stereoMode = KSInverted(pc2, 7);
}

// Writes all five bytes. Fields of -1 mostly become the all-ones pattern of their width, which the
// decoder turns back into -1 where it checks for it.
void RKEncodeAAUXSource(std::uint8_t* p, const RKAAUXSource* r)
{
    // The same table as in decoding, so the subtraction undoes the decoder's addition: 1600
    // samples at 48000 Hz and 60 fields are stored as 20.
    const std::int32_t minimum = KSMinimumSamples(r->fieldRate, r->sampleRate);
    std::uint8_t size = 0x3F;
    if (r->samplesPerFrame != -1) {
        const std::int32_t above = minimum ? r->samplesPerFrame - minimum : r->samplesPerFrame;
        // A count below the minimum cannot be stored as a difference and is written as all ones.
        // Only six bits fit, so differences from 0 to 63 survive unchanged.
        size = above < 0 ? 0x3F : static_cast<std::uint8_t>(above & 0x3F);
    }
    // Code 7 is outside the decoder's rate table, so an unknown rate reads back as -1.
    const std::uint8_t rateCode = r->sampleRate == 48000 ? 0 : r->sampleRate == 44100 ? 1 : r->sampleRate == 32000 ? 2 : 7;
    const std::uint8_t quant = r->quantization == 16 ? 0 : r->quantization == 12 ? 1 : 7;
    const std::uint8_t channels = r->channelsPerBlock == -1 ? 3 : static_cast<std::uint8_t>((r->channelsPerBlock - 1) & 3);
    const std::uint8_t mode = r->audioMode == -1 ? 15 : static_cast<std::uint8_t>(r->audioMode & 0x0F);
    const std::uint8_t system = r->systemType == -1 ? 31 : static_cast<std::uint8_t>(r->systemType & 0x1F);
    const std::uint8_t timeConstant = r->emphasisTimeConstant == -1 ? 1 : static_cast<std::uint8_t>(r->emphasisTimeConstant & 1);
    p[0] = kRKPackAAUXSource;
    // Bit 6 here and bit 7 of p[3] are not read by the decoder and are written as 1.
    p[1] = static_cast<std::uint8_t>(KSInvertedBit(r->locked, 7) | 0x40 | size);
    p[2] = static_cast<std::uint8_t>(KSInvertedBit(r->stereoMode, 7) | channels << 5 | KSInvertedBit(r->pair, 4) | mode);
    // An unknown field rate is written as 50, since the single bit has no third state.
    p[3] = static_cast<std::uint8_t>(0x80 | KSInvertedBit(r->multiLanguage, 6) |
                                     ((r->fieldRate == 50 || r->fieldRate == -1) ? 0x20 : 0) | system);
    p[4] = static_cast<std::uint8_t>(KSInvertedBit(r->emphasis, 7) | timeConstant << 6 | rateCode << 3 | quant);
}

void RKClearAAUXSourceControl(RKAAUXSourceControl* record)
{
    std::fill_n(&record->copyGeneration, sizeof *record / 4, -1);
}

void RKDecodeAAUXSourceControl(RKAAUXSourceControl* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    r->copyGeneration = KSBits(pc1, 7, 6);
    r->inputSource = KSBits(pc1, 5, 4) > 1 ? -1 : KSBits(pc1, 5, 4);
    // Stored codes 0 to 2 give 1 to 3; code 3 means no information.
    r->copiesPlusOne = KSBits(pc1, 3, 2) + 1 > 3 ? -1 : KSBits(pc1, 3, 2) + 1;
    r->sourceSituation = KSBits(pc1, 1, 0) == 3 ? -1 : KSBits(pc1, 1, 0);
    r->recordingStart = KSInverted(pc2, 7);
    r->recordingEnd = KSInverted(pc2, 6);
    const int mode = KSBits(pc2, 5, 3);
    // The three-bit code is kept as it stands, but only for 1, 3 and 5.
    r->recordingMode = (mode == 1 || mode == 3 || mode == 5) ? mode : -1;
    r->direction = (pc3 >> 7) & 1;
    r->speed = KSBits(pc3, 6, 0) == 127 ? -1 : KSBits(pc3, 6, 0);
    r->genreCategory = KSBits(pc4, 6, 0) == 127 ? -1 : KSBits(pc4, 6, 0);
}

void RKEncodeAAUXSourceControl(std::uint8_t* p, const RKAAUXSourceControl* r)
{
    // Picks the "no information" pattern for -1 and otherwise cuts the value to its width. The
    // mask keeps an oversized value from spilling into the neighbouring bits when it is shifted
    // into place.
    auto field = [](std::int32_t value, std::uint8_t none, std::uint8_t mask) {
        return value == -1 ? none : static_cast<std::uint8_t>(value & mask);
    };
    p[0] = kRKPackAAUXSourceControl;
    // The copies field is stored one lower than it is held, undoing the decoder: 3 is written as
    // 2.
    p[1] = static_cast<std::uint8_t>(field(r->copyGeneration, 3, 3) << 6 | field(r->inputSource, 3, 3) << 4 |
                                     (r->copiesPlusOne == -1 ? 3 : ((r->copiesPlusOne - 1) & 3)) << 2 |
                                     field(r->sourceSituation, 3, 3));
    // The inserted-channel bits are not kept: written as "no information".
    p[2] = static_cast<std::uint8_t>(KSInvertedBit(r->recordingStart, 7) | KSInvertedBit(r->recordingEnd, 6) |
                                     field(r->recordingMode, 7, 7) << 3 | 7);
    p[3] = static_cast<std::uint8_t>(field(r->direction, 1, 1) << 7 | field(r->speed, 127, 0x7F));
    // Bit 7 is 1 in either case, so the unknown category makes the whole byte 0xFF.
    p[4] = r->genreCategory == -1 ? 0xFF : static_cast<std::uint8_t>(0x80 | (r->genreCategory & 0x7F));
}

void RKClearRecDate(RKDVRecDate* record) { std::fill_n(&record->year, sizeof *record / 4, -1); }

// Serves audio and video dates alike, as it ignores the identifier. The fields are two-digit
// decimal codes, and a digit above 9 makes the field -1.
void RKDecodeRecDate(RKDVRecDate* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    if (pc4 == 0xFF) {
        r->year = -1;
    } else {
        const std::int32_t twoDigits = KSFromBCD(pc4);
        // The two digits are placed between 1950 and 2049: 0x49 gives 2049 and 0x50 gives 1950.
        r->year = twoDigits < 0 ? -1 : twoDigits < 50 ? 2000 + twoDigits : 1900 + twoDigits;
    }
    // Five bits leave one bit for the tens, enough for months up to 12: 0x12 gives 12.
    r->month = KSBits(pc3, 4, 0) == 0x1F ? -1 : KSFromBCD(KSBits(pc3, 4, 0));
    r->day = KSBits(pc2, 5, 0) == 0x3F ? -1 : KSFromBCD(KSBits(pc2, 5, 0));
    r->dayOfWeek = KSBits(pc3, 7, 5) == 7 ? -1 : KSBits(pc3, 7, 5);
    r->timeZoneHours = KSBits(pc1, 5, 0) == 0x3F ? -1 : KSFromBCD(KSBits(pc1, 5, 0));
    r->halfHourZone = KSInverted(pc1, 6);
    r->daylightSaving = KSInverted(pc1, 7);
}

void RKEncodeRecDate(std::uint8_t* p, const RKDVRecDate* r)
{
    // The identifier written is the audio one, though the decoder also suits video dates.
    p[0] = kRKPackAAUXRecDate;
    p[1] = static_cast<std::uint8_t>(KSInvertedBit(r->daylightSaving, 7) | KSInvertedBit(r->halfHourZone, 6) |
                                     (r->timeZoneHours == -1 ? 0x3F : (KSToBCD(r->timeZoneHours) & 0x3F)));
    p[2] = r->day == -1 ? 0xFF : static_cast<std::uint8_t>(0xC0 | (KSToBCD(r->day) & 0x3F));
    p[3] = static_cast<std::uint8_t>((r->dayOfWeek == -1 ? 7 : (r->dayOfWeek & 7)) << 5 |
                                     (r->month == -1 ? 0x1F : (KSToBCD(r->month) & 0x1F)));
    // The double remainder keeps the result from 0 to 99 even for a negative year. 2024 is stored
    // as 0x24; a year outside 1950 to 2049 reads back in another century.
    p[4] = r->year == -1 ? 0xFF : KSToBCD(((r->year % 100) + 100) % 100);
}

void RKClearRecTime(RKDVRecTime* record) { std::fill_n(&record->hours, sizeof *record / 4, -1); }

// The bytes run from the smallest unit to the largest: frames in p[1], hours in p[4]. Masking
// drops the upper bits, which carry nothing this record keeps.
void RKDecodeRecTime(RKDVRecTime* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    r->hours = KSBits(pc4, 5, 0) == 0x3F ? -1 : KSFromBCD(KSBits(pc4, 5, 0));
    r->minutes = KSBits(pc3, 6, 0) == 0x7F ? -1 : KSFromBCD(KSBits(pc3, 6, 0));
    r->seconds = KSBits(pc2, 6, 0) == 0x7F ? -1 : KSFromBCD(KSBits(pc2, 6, 0));
    r->frames = KSBits(pc1, 5, 0) == 0x3F ? -1 : KSFromBCD(KSBits(pc1, 5, 0));
}

void RKEncodeRecTime(std::uint8_t* p, const RKDVRecTime* r)
{
    p[0] = kRKPackAAUXRecTime;
    // The bits above each number are written as 1, so an unknown value is 0xFF. Frame 24 becomes
    // 0xC0 | 0x24 = 0xE4.
    p[1] = r->frames == -1 ? 0xFF : static_cast<std::uint8_t>(0xC0 | (KSToBCD(r->frames) & 0x3F));
    p[2] = r->seconds == -1 ? 0xFF : static_cast<std::uint8_t>(0x80 | (KSToBCD(r->seconds) & 0x7F));
    p[3] = r->minutes == -1 ? 0xFF : static_cast<std::uint8_t>(0x80 | (KSToBCD(r->minutes) & 0x7F));
    p[4] = r->hours == -1 ? 0xFF : static_cast<std::uint8_t>(0xC0 | (KSToBCD(r->hours) & 0x3F));
}

void RKClearVAUXSource(RKVAUXSource* record) { std::fill_n(&record->channel, sizeof *record / 4, -1); }

void RKDecodeVAUXSource(RKVAUXSource* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    // Three digits, with the hundreds in the low half of p[2]. They are not checked as decimals,
    // which lets the two special patterns through: 14 in each place sums to 1554 and is held as 0,
    // and 15 in each place sums to 1665 and is held as -1.
    const std::int32_t channel = KSBits(pc2, 3, 0) * 100 + KSBits(pc1, 7, 4) * 10 + KSBits(pc1, 3, 0);
    r->channel = channel == 1554 ? 0 : channel == 1665 ? -1 : channel;
    r->blackAndWhite = (pc2 >> 7) & 1;
    r->colourFramesEnable = (pc2 >> 6) & 1;
    r->colourFramesId = KSBits(pc2, 5, 4);
    r->sourceCode = KSBits(pc3, 7, 6);
    r->fieldRate = (pc3 & 0x20) ? 50 : 60;
    r->systemType = KSBits(pc3, 4, 0) > 2 ? -1 : KSBits(pc3, 4, 0);
    r->tunerCategoryHigh = KSBits(pc4, 7, 5);
    r->tunerCategoryLow = KSBits(pc4, 4, 0);
    // The two parts are unknown only together, when the whole byte is 0xFF; 7 or 31 alone is an
    // ordinary value.
    if (r->tunerCategoryHigh == 7 && r->tunerCategoryLow == 31)
        r->tunerCategoryHigh = r->tunerCategoryLow = -1;
}

void RKClearVAUXSourceControl(RKVAUXSourceControl* record)
{
    std::fill_n(&record->copyGeneration, sizeof *record / 4, -1);
}

void RKDecodeVAUXSourceControl(RKVAUXSourceControl* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    r->copyGeneration = KSBits(pc1, 7, 6);
    r->inputSource = KSBits(pc1, 5, 4) > 1 ? -1 : KSBits(pc1, 5, 4);
    r->copiesPlusOne = KSBits(pc1, 3, 2) + 1 > 3 ? -1 : KSBits(pc1, 3, 2) + 1;
    r->sourceSituation = KSBits(pc1, 1, 0) == 3 ? -1 : KSBits(pc1, 1, 0);
    r->recordingStart = KSInverted(pc2, 7);
    const int mode = KSBits(pc2, 5, 4);
    r->recordingMode = (mode == 0 || mode == 2) ? mode : -1;
    // Must come before the display mode, whose valid range depends on it. With system 0 a display
    // code of 3 or more gives -1; with system 1 all eight codes are kept.
    r->broadcastSystem = KSBits(pc3, 1, 0) > 1 ? -1 : KSBits(pc3, 1, 0);
    const int display = KSBits(pc2, 2, 0);
    r->displayMode = (r->broadcastSystem == -1 || (r->broadcastSystem == 0 && display > 2)) ? -1 : display;
    r->frameField = (pc3 >> 7) & 1;
    r->firstSecondField = (pc3 >> 6) & 1;
    r->frameChange = (pc3 >> 5) & 1;
    r->interlace = (pc3 >> 4) & 1;
    r->stillFieldPicture = KSInverted(pc3, 3);
    r->stillCamera = KSInverted(pc3, 2);
    r->genreCategory = KSBits(pc4, 6, 0);
}

void RKClearSevenFieldPack(RKSevenFieldPack* record) { std::fill_n(record->fields, 7, -1); }

// Each field has its own upper limit, and a code beyond it becomes -1. The second field, for
// instance, holds four bits but accepts only 0 to 4.
void RKDecodeSevenFieldPack(RKSevenFieldPack* r, const std::uint8_t* p)
{
    const std::uint8_t pc1 = p[1], pc2 = p[2], pc3 = p[3], pc4 = p[4];
    r->fields[0] = KSBits(pc1, 5, 0) == 0x3F ? -1 : KSBits(pc1, 5, 0);
    r->fields[1] = KSBits(pc2, 7, 4) > 4 ? -1 : KSBits(pc2, 7, 4);
    r->fields[2] = KSBits(pc2, 3, 0) > 14 ? -1 : KSBits(pc2, 3, 0);
    r->fields[3] = KSBits(pc3, 7, 5) > 3 ? -1 : KSBits(pc3, 7, 5);
    r->fields[4] = KSBits(pc3, 4, 0) > 6 ? -1 : KSBits(pc3, 4, 0);
    r->fields[5] = KSInverted(pc4, 7);
    r->fields[6] = KSBits(pc4, 6, 0) == 0x7F ? -1 : KSBits(pc4, 6, 0);
}

void RKClearPackWord(RKPackWord* record) { record->value = -1; }

// The low byte comes first: 0x34 then 0x12 gives 0x1234, or 4660. The result lies between 0 and
// 65535 and so cannot be mistaken for the cleared -1.
void RKDecodePackWord(RKPackWord* r, const std::uint8_t* p) { r->value = p[3] + 256 * p[4]; }
