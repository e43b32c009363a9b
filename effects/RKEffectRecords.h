#pragma once
// Effect records made, deep-copied (for undo snapshots) and freed with their
// title, transition and filter settings; the plug-in record is shared.
#include "effects/RKPluginRecords.h"

// An empty record: no plug-in, no settings.
RKEffectRecord* RKNewEffectRecord();
// Frees the record and the settings it owns; nothing for null.
void RKDisposeEffectRecord(RKEffectRecord* effect);
// A copy with copies of the settings; null for null.
RKEffectRecord* RKCopyEffectRecord(const RKEffectRecord* effect);
