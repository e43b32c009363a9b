#pragma once
// Machine answers: what the running machine is (processors, clock,
// memory) and the host version, asked the way the design asks them
// (Gestalt selectors and named host settings), answered from sysconf,
// sched_getaffinity, /proc and /sys.
//
// The host version and the processor type answer the newest the design
// knows, so every feature the design keeps from older hosts or slower
// processors is on for a current Linux machine. Clock, memory and
// processor count are the running machine's own.

#include <cstdint>
#include <cstddef>

#include "platform/flint/FLTypes.h"

// Gestalt selectors.
inline constexpr OSType gestaltSystemVersion = FourCC("sysv");      // 0x1040: version 10.4.0
inline constexpr OSType gestaltNativeCPUtype = FourCC("cput");      // 0x0139: the newest type known
inline constexpr OSType gestaltProcClkSpeed = FourCC("pclk");       // Hz, at most 0x7FFFFFFF
inline constexpr OSType gestaltPhysicalRAMSize = FourCC("ram ");    // bytes, at most 0x7FFFFFFF
inline constexpr OSType gestaltPowerPCProcessorFeatures = FourCC("ppcf"); // 0: not a PowerPC
inline constexpr OSType gestaltKestrelVersion = FourCC("kstv");     // 0x06528000: 6.5.2, final
inline constexpr OSType gestaltKestrelVersionOld = FourCC("qtim");  // the same, by its older selector

inline constexpr std::int32_t kFLHostSystemVersion = 0x1040;
inline constexpr std::int32_t kFLNewestProcessorType = 0x0139;
inline constexpr std::int32_t kFLKestrelVersion = 0x06528000;

// Answers the selector into response. gestaltUndefSelectorErr for a
// selector that is not known; gestaltUnknownErr when the machine does not
// tell (a clock rate that neither /sys nor /proc gives). The response is
// left as it was on failure.
OSErr Gestalt(OSType selector, std::int32_t* response);

// The running machine, unclamped.
std::uint64_t FLGetPhysicalMemory();     // bytes
std::uint64_t FLGetAvailableMemory();    // bytes the system can still give without swapping
std::uint32_t FLGetActiveProcessorCount(); // the processors this process may run on (at least 1)
std::uint64_t FLGetProcessorClockRate(); // Hz, the highest the processors run at; 0 when not told

// Named host settings: "hw.memsize" (8 bytes, physical memory),
// "hw.activecpu" and "hw.ncpu" (4 bytes, processors this process may run
// on / processors online), "hw.cpufrequency" (8 bytes, Hz). *size holds the
// room in value and gets the bytes written; paramErr when value is too
// small; gestaltUndefSelectorErr for a setting this machine does not have
// (such as "hw.optional.datastreams", a PowerPC feature).
OSErr FLGetHostSetting(const char* name, void* value, std::size_t* size);
