#pragma once
// The editing core's trouble as alerts: the alert for a caught failure
// record, chosen by its failure mode (with the locked-disk warning first
// for statuses of a locked or write-protected volume), and the warning that
// the core's memory ran low, which after five warnings saves the project
// instead.
#include "core/RKException.h"

#include <cstdint>

void KXCheckLowMemory(bool force);
void KXShowExceptionAlert(RKException failure);
// The same, answering whether any alert was shown.
bool KXShowExceptionAlertShown(RKException failure);
void KXShowFailureModeAlert(RKException failure);

// The low-memory warning's state: the tick before which no warning comes
// again (unforced) and the number of warnings given.
struct KXLowMemoryWarningState {
    uint32_t nextAlertTime = 0;
    int16_t warningCount = 0;
};
KXLowMemoryWarningState KXLowMemoryState();

// The tick the memory alerts measure the program's running time from; the
// launch sequence marks it.
void KXMarkMemoryAlertReferenceTick();
uint32_t KXMemoryAlertReferenceTick();
