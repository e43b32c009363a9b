/*
 * Holds decoded pack contents in one record type per layout, so that callers work with plain
 * numbers while the codecs deal with bits. The date and time records serve audio and video packs
 * alike. Decoders do not check the identifier, so a caller picks the decoder from the pack's first
 * byte. Encoders exist for the four audio packs only; the other layouts can be read but not
 * written. The clear operations fill a record as an unbroken run of integers, so its fields must
 * all stay std::int32_t.
 */
#pragma once
// DV metadata packs (IEC 61834) as plain records of 32-bit integers, -1 in
// a field meaning no information; their decoders, encoders and clear
// operations. A decoder reads a pack from its identifier byte on; an
// encoder writes the identifier and the four payload bytes.
#include <cstdint>

struct RKAAUXSource {
    // The full count, with the minimum for the field rate and sample rate already added.
    std::int32_t samplesPerFrame;
    std::int32_t sampleRate;
    std::int32_t quantization;
    // Stored inverted in the pack: 1 here means the bit was 0.
    std::int32_t locked;
    std::int32_t pair;
    std::int32_t audioMode;
    std::int32_t multiLanguage;
    std::int32_t fieldRate;
    std::int32_t systemType;
    std::int32_t emphasis;
    std::int32_t emphasisTimeConstant;
    // 1 or 2 after decoding, or -1.
    std::int32_t channelsPerBlock;
    std::int32_t stereoMode;
};

struct RKAAUXSourceControl {
    std::int32_t copyGeneration;
    std::int32_t inputSource;
    // 1 to 3 after decoding, one above the stored code.
    std::int32_t copiesPlusOne;
    std::int32_t sourceSituation;
    std::int32_t recordingStart;
    std::int32_t recordingEnd;
    // Decodes to 1, 3, 5 or -1, unlike the field of this name in the VAUX record.
    std::int32_t recordingMode;
    std::int32_t direction;
    std::int32_t speed;
    std::int32_t genreCategory;
};

struct RKDVRecDate {
    // Four digits, from 1950 to 2049 after decoding.
    std::int32_t year;
    std::int32_t month;
    std::int32_t day;
    std::int32_t dayOfWeek;
    std::int32_t timeZoneHours;
    std::int32_t halfHourZone;
    std::int32_t daylightSaving;
};

struct RKDVRecTime {
    std::int32_t hours;
    std::int32_t minutes;
    std::int32_t seconds;
    std::int32_t frames;
};

struct RKVAUXSource {
    // 0 and -1 stand for the two special digit patterns; other values are the channel digits read
    // as a number.
    std::int32_t channel;
    std::int32_t blackAndWhite;
    std::int32_t colourFramesEnable;
    std::int32_t colourFramesId;
    std::int32_t sourceCode;
    std::int32_t fieldRate;
    std::int32_t systemType;
    // Becomes -1 only together with the low part.
    std::int32_t tunerCategoryHigh;
    std::int32_t tunerCategoryLow;
};

struct RKVAUXSourceControl {
    std::int32_t copyGeneration;
    std::int32_t inputSource;
    std::int32_t copiesPlusOne;
    std::int32_t sourceSituation;
    std::int32_t recordingStart;
    std::int32_t recordingMode;
    std::int32_t broadcastSystem;
    // Valid only with a known broadcast system, which also sets its range.
    std::int32_t displayMode;
    std::int32_t frameField;
    std::int32_t firstSecondField;
    std::int32_t frameChange;
    std::int32_t interlace;
    std::int32_t stillFieldPicture;
    std::int32_t stillCamera;
    std::int32_t genreCategory;
};

struct RKSevenFieldPack {
    std::int32_t fields[7];
};

struct RKPackWord {
    // 0 to 65535 from the last two payload bytes, or -1 when cleared.
    std::int32_t value;
};

// Pack identifiers.
inline constexpr std::uint8_t kRKPackAAUXSource = 0x50;
inline constexpr std::uint8_t kRKPackAAUXSourceControl = 0x51;
inline constexpr std::uint8_t kRKPackAAUXRecDate = 0x52;
inline constexpr std::uint8_t kRKPackAAUXRecTime = 0x53;
// The VAUX identifiers are the audio ones plus 0x10, in the same order.
inline constexpr std::uint8_t kRKPackVAUXSource = 0x60;
inline constexpr std::uint8_t kRKPackVAUXSourceControl = 0x61;
inline constexpr std::uint8_t kRKPackVAUXRecDate = 0x62;
inline constexpr std::uint8_t kRKPackVAUXRecTime = 0x63;

void RKDecodeAAUXSource(RKAAUXSource* record, const std::uint8_t* pack);
void RKEncodeAAUXSource(std::uint8_t* pack, const RKAAUXSource* record);
void RKClearAAUXSource(RKAAUXSource* record);
void RKDecodeAAUXSourceControl(RKAAUXSourceControl* record, const std::uint8_t* pack);
void RKEncodeAAUXSourceControl(std::uint8_t* pack, const RKAAUXSourceControl* record);
void RKClearAAUXSourceControl(RKAAUXSourceControl* record);
void RKDecodeRecDate(RKDVRecDate* record, const std::uint8_t* pack);
void RKEncodeRecDate(std::uint8_t* pack, const RKDVRecDate* record);
void RKClearRecDate(RKDVRecDate* record);
void RKDecodeRecTime(RKDVRecTime* record, const std::uint8_t* pack);
void RKEncodeRecTime(std::uint8_t* pack, const RKDVRecTime* record);
void RKClearRecTime(RKDVRecTime* record);
void RKDecodeVAUXSource(RKVAUXSource* record, const std::uint8_t* pack);
void RKClearVAUXSource(RKVAUXSource* record);
void RKDecodeVAUXSourceControl(RKVAUXSourceControl* record, const std::uint8_t* pack);
void RKClearVAUXSourceControl(RKVAUXSourceControl* record);
void RKDecodeSevenFieldPack(RKSevenFieldPack* record, const std::uint8_t* pack);
void RKClearSevenFieldPack(RKSevenFieldPack* record);
void RKDecodePackWord(RKPackWord* record, const std::uint8_t* pack);
void RKClearPackWord(RKPackWord* record);
