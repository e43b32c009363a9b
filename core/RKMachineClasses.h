#pragma once
// The machine-class rules on given answers, so that they can be checked at
// their boundaries without the machine they run on.
#include <cstdint>

bool RKIsFastMachineWith(int32_t cpuType, int32_t clockRate, int32_t activeCPUs);
bool RKIsMidSpeedMachineWith(int32_t cpuType, int32_t clockRate);
bool RKIsSlowPPC750MachineWith(int32_t cpuType, int32_t clockRate);
bool RKIsHDVCapableMachineWith(int32_t cpuType, int32_t clockRate, int32_t activeCPUs, uint64_t physicalMemory);
