#pragma once
// Title settings: the record handed to title plug-ins, its defaults, deep
// copies, the title-pair list operations, title text made UTF-8, the three
// preference forms ("TitleInfo", "TitlePairs", "TitleBlock") and the text
// forms of old project files.
#include "support/PluginInterface.h"

#include <cstdint>
#include <cstdio>

// The settings the titles pane edits and every new title copies.
extern _RKPluginTitleInfo* gRKCurrentTitleInfo;
// Makes the current settings (the defaults) when they do not exist yet.
_RKPluginTitleInfo* RKGetCurrentTitleInfo();

// A side given as this keeps its string.
inline char* const kRKKeepTitleText = reinterpret_cast<char*>(-1);

void RKSetDefaultTitleTexts(_RKPluginTitleInfo* info);
_RKPluginTitleInfo* RKNewTitleInfoCopy(const _RKPluginTitleInfo* source);
void RKSetTitleInfo(_RKPluginTitleInfo* destination, const _RKPluginTitleInfo* source);
void RKDisposeTitleInfo(_RKPluginTitleInfo* info);
RKTitlePair* RKNewTitlePairs(std::int16_t count, const RKTitlePair* source);
void RKDisposeTitlePairs(std::int16_t count, RKTitlePair* pairs);
void RKSetTitlePairStrings(RKTitlePair* pair, const char* title, const char* subtitle);
// On the current settings: an empty pair after index (-1: at the front),
// and the removal of the pair at index.
void RKInsertTitlePair(std::int16_t index);
void RKRemoveTitlePair(std::int16_t index);
// The pair list's drop: pair from moves to just before pair to, or after
// the last pair when pastLast. False, with nothing changed, when from does
// not name a pair, to does not name one, or the pair would stay where it is.
bool RKMoveTitlePair(std::int16_t from, std::int16_t to, bool pastLast);
// Text of the record's font's encoding (UTF-8 here; bytes that are not
// UTF-8 are read as Halcyon Roman) into a new zero-terminated UTF-8 string.
void RKConvertTitleTextToUTF8(const char* text, char** out, const _RKPluginTitleInfo* info, bool freeOld);

// Writers: with toPreferences the preference, otherwise the text form on
// stream (a null stream then throws failure mode 16).
void RKWriteTitleInfo(FILE* stream, _RKPluginTitleInfo* info, bool toPreferences);
void RKWriteTitlePairs(FILE* stream, std::int16_t count, RKTitlePair* pairs, std::int16_t indent, bool toPreferences);
void RKWriteTitleBlock(FILE* stream, std::int32_t length, const char* text, std::int16_t indent, bool toPreferences);
void RKReadTitleInfoPrefs(_RKPluginTitleInfo* info);
void RKReadTitlePairsPrefs(_RKPluginTitleInfo* info);
void RKReadTitleBlockPrefs(_RKPluginTitleInfo* info);
// Text forms of old projects. The title-info line is read only with 11 or
// 13 fields; the pairs' lines must carry their keywords (failure mode 5).
void RKParseTitleInfo(const char* text, _RKPluginTitleInfo* info);
void RKReadTitlePairs(FILE* stream, std::int16_t count, RKTitlePair** pairs, std::int16_t indent,
                      const _RKPluginTitleInfo* info);
void RKReadTitleBlock(FILE* stream, std::int32_t length, char** text, std::int16_t indent);
