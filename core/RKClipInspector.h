#pragma once
// What the clip info window reads and writes through the core.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"

#include <cstdint>

void RKGetClipInspectorInfo(_RKListBaseItem* clip, RKClipInspectorInfo* info);
void RKSetClipNameFromUTF8(RKClipInspectorInfo* info, _RKListBaseItem* clip);
bool RKGetRestorableFrames(_RKClip* clip, int32_t* head, int32_t* tail);
// 1 during a voice-over recording, 2 while recording to a camera or capturing, else 0.
int16_t RKGetRecordingActivity();
