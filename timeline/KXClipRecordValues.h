#pragma once
// Values of clip records as the cells read them: numbers (a string's leading
// number counts), booleans and reals with the defaults the record keys give.
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string_view>

// A number's value, a string's leading integer, else 0.
int64_t KXRecordInteger(const LMObject* value);
// A number's value as a real, a string's leading number, else 0.
float KXRecordReal(const LMObject* value);
// The value under the key, or the default when the key is absent.
int64_t KXRecordInteger(const LMDictionary* record, std::string_view key, int64_t absent);
float KXRecordFloat(const LMDictionary* record, std::string_view key, float absent);
// An absent key, and anything but a true number or a string starting with
// "Y", "y", "T", "t" or a non-zero digit, is false.
bool KXRecordBool(const LMDictionary* record, std::string_view key);
// An audio record's length in seconds: a number's or a string's value, cut
// to whole seconds between 0 and kKXAudioRecordMaxSeconds; anything else,
// NaN included, is 0.
inline constexpr double kKXAudioRecordMaxSeconds = 1.0e9;
double KXAudioRecordSeconds(const LMObject* value);
// The text after the last "/" of a path.
LMRef<LMString> KXRecordLastPathComponent(const LMString* path);
