#pragma once
// The disk manager's questions about single files and its fork close, as
// the core's records use them.
#include "platform/flint/FLFiles.h"

#include <cstdint>

// Logical sizes of the data and resource forks together; 0 for a folder or
// when the catalog cannot be read.
uint64_t RKGetFileSize(const FLRef* file);
// The file type of the Desk information; '????' when it cannot be read.
OSType RKGetFileType(const FLRef* file);
void RKCloseAsync(int16_t forkRefNum, bool wait);
void RKCloseForkSync(int16_t forkRefNum);
void RKCloseForkAsync(int16_t forkRefNum);
