#pragma once
// The plain entry points through which the core tells the interface layer
// that its records changed: framework notifications posted on the default
// centre, and two nudges to the scrubber bar and the monitor.
#include "core/RKForeignTypes.h"
#include "core/RKListItem.h"

#include <cstdint>

// Names of the notifications and the user-information key of an added item.
extern const char* const RKSelectionChangedNotification;
extern const char* const RKListChangedNotification;
extern const char* const RKListAddedItemKey;
extern const char* const RKWaveformInvalidatedNotification;
extern const char* const RKClipFileRefUpdatedNotification;
extern const char* const KXVideoClipCellDidUpdateNotification;
extern const char* const KXVideoClipCellSelectionStateDidChangeNotification;
extern const char* const KXVideoStandardDidChangeNotification;
extern const char* const KXCaptureStateDidChangeNotification;

// The list keys travel as the object of RKListChangedNotification, and
// observers filter on the object by identity: each key is one process-wide
// string object.
LMString* RKClipListKey();
LMString* RKShelfListKey();
LMString* RKMusicTrackKey();

void KXNotifySelectionChanged();
void KXNotifyListChanged(void* listHeadAddress);
void KXNotifyListChangedAddedItem(void* listHeadAddress, _RKListBaseItem* item);
void KXPostVideoClipCellDidUpdate(LMObject* cell);
// The value is an audio clip's or a clip file reference's address
// (pointer-sized here).
void KXPostWaveformInvalidated(uintptr_t audioClipAddress);
void KXPostClipFileRefUpdated(uintptr_t clipFileRefAddress);
void KXResetScrubberSelection();
void KXUpdateMovieView(uint8_t display);
void KXUpdateMovieViewAtPlayHead();
void KXPostVideoClipCellSelectionChanged();
void KXPostVideoStandardDidChange();
void KXPostCaptureStateChanged();

// The host's system text encoding, fixed by a static initialiser before the
// program's entry point runs.
uint32_t RKGetProcessTextEncoding();
