#pragma once
// Length-prefixed strings, number and byte-size formatting, and the core's
// own alerts.
#include "core/RKException.h"
#include "core/RKForeignTypes.h"

#include <cstdint>

void RKFormatThousands(int32_t number, unsigned char* out);
void RKFormatByteCount(uint32_t count, uint32_t unit, char* text, unsigned char* unitWord);
void RKFormatByteSize(double bytes, char* text, unsigned char* unitWord);
void RKLocalizeDecimalPoint(char* text);
void RKFormatHoursMinutes(int32_t seconds, unsigned char* out);
void RKParseFloatPString(unsigned char* text, float* value);
void RKFormatFloatPString(unsigned char* out, double value);

const char* RKMatchPrefix(const char* text, const char* prefix, const char** rest);
const char* RKMatchPrefixAfterSpaces(const char* text, const char* prefix, const char** rest, int16_t* spaces);
void RKDeletePStringPrefix(unsigned char* text, int16_t count);
void RKCopyPString(unsigned char* destination, const unsigned char* source);
void RKCopyPStringLowercase(unsigned char* destination, const unsigned char* source);
int16_t RKComparePStrings(const unsigned char* a, const unsigned char* b);
void RKPStringToCString(unsigned char* text);
void RKCStringToPString(char* text);
void RKDeleteCChars(char* text, int32_t position, int32_t count);
void RKInsertCString(char* text, int32_t position, const char* insertion, int32_t capacity);
void RKGetIndString(unsigned char* out, int16_t resourceID, int16_t index);
LMString* RKCreateCFStringFromIndString(int16_t resourceID, int16_t index);
LMString* RKCreateCFStringFromCString(const char* text);
// Entry index (from 1) of the application's string list with that name; nil
// when the list or the entry is missing.
LMRef<LMString> RKGetNamedStringListEntry(const char* listName, int16_t index);

// The name is made a zero-terminated text in the caller's buffer.
void RKShowCantOpenFileAlert(unsigned char* fileName);
void RKShowOSErrExceptionAlert(RKException failure);
void RKShowPascalMessageAlert(const unsigned char* message);
