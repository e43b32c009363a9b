#pragma once
// The core's preferences: the interface state read at start-up and written
// at quit, and small readers and writers of preference and dictionary values.
#include "core/RKForeignTypes.h"

#include <cstdint>

void RKResetInterfaceState();
int32_t RKReadPreferences(RKInterfaceState* state);
int32_t RKSavePreferences(RKInterfaceState* state);
void RKRestoreMasterVolume();
void RKDisposeInterfaceStateTitles();

// Each getter answers whether the key was present.
bool RKPrefsGetNumber(const char* key, void* out, int32_t numberType);
bool RKPrefsGetShort(const char* key, int16_t* out);
bool RKDictGetNumber(const char* key, void* out, LMDictionary* dictionary, int32_t numberType);
bool RKDictGetShort(const char* key, int16_t* out, LMDictionary* dictionary);
bool RKDictGetLong(const char* key, int32_t* out, LMDictionary* dictionary);
bool RKDictGetFloat(const char* key, float* out, LMDictionary* dictionary);
bool RKDictGetBoolean(const char* key, uint8_t* out, LMDictionary* dictionary);
bool RKDictGetCString(const char* key, char* buffer, LMDictionary* dictionary, int32_t size, uint32_t encoding);
bool RKArrayGetShortAt(int32_t index, int16_t* out, LMArray* array);
bool RKArrayGetCStringAt(int32_t index, char* buffer, LMArray* array, int32_t size, uint32_t encoding);
void RKPrefsSetValue(const char* key, LMObject* value);
void RKDictSetValue(const char* key, LMObject* value, LMMutableDictionary* dictionary);
void RKDictSetNumber(const char* key, int32_t numberType, const void* value, LMMutableDictionary* dictionary);
void RKDictSetBoolean(const char* key, bool flag, LMMutableDictionary* dictionary);
void RKAddPrefsDictionaryValue(const char* key, const char* text, LMMutableDictionary* dictionary);
