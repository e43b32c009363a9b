#pragma once
// Frame counts to timecode text and back (no drop-frame counting).
#include <cstdint>

inline constexpr std::int32_t kRKTimecodePlain = 0x08;
inline constexpr std::int32_t kRKTimecodeRoundUp = 0x10;
inline constexpr std::int32_t kRKTimecodeCompact = 0x20;

// Writes the zero-terminated text (at most 32 bytes with its terminator for
// any 32-bit count) into text.
void RKFramesToTimecode(std::int32_t frames, double frameRate, char* text, std::int32_t flags);
// The same at the current format's rate, converted in place to a
// length-prefixed string.
void RKFramesToTimecodeString(std::int32_t frames, unsigned char* text, std::int32_t flags);
// The frame count the text denotes at the current frame rate; -1 when it is
// not a timecode (or denotes more frames than a count holds).
std::int32_t RKParseTimecodeString(const char* text, std::uint8_t formatId);
std::int32_t RKParseTimecodePString(const unsigned char* text);
