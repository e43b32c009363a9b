#pragma once
// What the clip info window reads and writes through the core.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"

#include <cstdint>

// One per info window. The words the core does not touch belong to the window.
struct RKClipInspectorInfo {
    uint32_t windowWord;
    _RKListBaseItem* clip;
    char name[256];       // NUL-terminated UTF-8
    int32_t inPoint;      // low 32 bits
    int32_t outPoint;     // low 32 bits
    uint32_t otherWindowWord;
    int32_t length;       // played length (video) or length (audio)
    uint8_t flags[2];     // cleared by the core
};

void RKGetClipInspectorInfo(_RKListBaseItem* clip, RKClipInspectorInfo* info);
void RKSetClipNameFromUTF8(RKClipInspectorInfo* info, _RKListBaseItem* clip);
bool RKGetRestorableFrames(_RKClip* clip, int32_t* head, int32_t* tail);
// 1 during a voice-over recording, 2 while recording to a camera or capturing, else 0.
int16_t RKGetRecordingActivity();
