/*
 * Answers what the running Linux machine is: its memory, usable processors and clock rate, read
 * from sysconf, the affinity mask, /sys and /proc. The readers ask the system again on each call
 * and cache nothing; those for memory and clock use 0 to mean "not told". Gestalt and
 * FLGetHostSetting are two front ends over these readers: the first narrows the values to 32 bits,
 * the second writes them at full width into the caller's buffer.
 */
#include "platform/flint/FLMachine.h"
#include "platform/flint/FLNumberLocale.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

namespace {

// Saturates instead of wrapping: 8 GiB (0x200000000) answers 0x7FFFFFFF, where a plain cast would
// give 0.
std::int32_t ClampToInt32(std::uint64_t value)
{
    return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// The highest clock in /proc/cpuinfo: "cpu MHz" lines, or the rated speed
// at the end of the model name ("... @ 2.40GHz").
std::uint64_t ClockFromCpuInfo()
{
    std::ifstream in("/proc/cpuinfo");
    FLCNumberScope cNumbers; // "2400.000" whatever the user's locale
    std::string line;
    double bestMHz = 0;
    double ratedGHz = 0;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Drops the blanks between key and colon: for "cpu MHz\t\t: 2400.000" the last non-blank
        // is at index 6, so the key is the first 7 characters.
        const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        const std::string value = line.substr(colon + 1);
        if (key == "cpu MHz") {
            bestMHz = std::max(bestMHz, std::strtod(value.c_str(), nullptr));
        } else if (key == "model name") {
            // For "... @ 2.40GHz" strtod starts after the '@', skips the blank and stops at the
            // 'G', giving 2.40.
            const std::size_t at = value.rfind('@');
            if (at != std::string::npos && value.find("GHz", at) != std::string::npos)
                ratedGHz = std::max(ratedGHz, std::strtod(value.c_str() + at + 1, nullptr));
        }
    }
    // Both are brought to Hz before comparing; when neither line was found this is 0, which
    // callers take as not told.
    const double hz = std::max(bestMHz * 1e6, ratedGHz * 1e9);
    return static_cast<std::uint64_t>(hz);
}

// The file holds kHz, so 2400000 becomes 2400000000 Hz. A missing or unreadable file fails the
// extraction and gives 0.
std::uint64_t ClockFromCpuFreq()
{
    std::ifstream in("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    std::uint64_t kHz = 0;
    if (in >> kHz)
        return kHz * 1000;
    return 0;
}

// T fixes how many bytes are written: an int32 put into 8 bytes of room writes 4 and sets *size to
// 4. When the room is too small, both value and *size stay as they were.
template <typename T>
OSErr PutSetting(T v, void* value, std::size_t* size)
{
    if (*size < sizeof v)
        return paramErr;
    std::memcpy(value, &v, sizeof v);
    *size = sizeof v;
    return noErr;
}

} // namespace

std::uint64_t FLGetPhysicalMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 on failure, which must be caught before the casts below would turn it
    // into a huge unsigned number.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t FLGetAvailableMemory()
{
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint32_t FLGetActiveProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts only the processors the caller may be scheduled on, so a program pinned to 2 of 8
    // gets 2. If the call fails, the online count stands in.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<std::uint32_t>(count);
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

std::uint64_t FLGetProcessorClockRate()
{
    const std::uint64_t rated = ClockFromCpuFreq();
    return rated ? rated : ClockFromCpuInfo();
}

OSErr Gestalt(OSType selector, std::int32_t* response)
{
    if (!response)
        return paramErr;
    switch (selector) {
    case gestaltSystemVersion:
        *response = kFLHostSystemVersion;
        return noErr;
    case gestaltNativeCPUtype:
        *response = kFLNewestProcessorType;
        return noErr;
    case gestaltProcClkSpeed: {
        const std::uint64_t hz = FLGetProcessorClockRate();
        // Tested before *response is written, so a failure leaves the caller's value alone.
        if (hz == 0)
            return gestaltUnknownErr;
        *response = ClampToInt32(hz);
        return noErr;
    }
    case gestaltPhysicalRAMSize: {
        const std::uint64_t bytes = FLGetPhysicalMemory();
        if (bytes == 0)
            return gestaltUnknownErr;
        *response = ClampToInt32(bytes);
        return noErr;
    }
    case gestaltPowerPCProcessorFeatures:
        *response = 0;
        return noErr;
    case gestaltKestrelVersion:
    case gestaltKestrelVersionOld:
        *response = kFLKestrelVersion;
        return noErr;
    default:
        return gestaltUndefSelectorErr;
    }
}

OSErr FLGetHostSetting(const char* name, void* value, std::size_t* size)
{
    if (!name || !value || !size)
        return paramErr;
    // As a string_view, == compares the characters and not the addresses.
    const std::string_view key = name;
    if (key == "hw.memsize")
        return PutSetting<std::uint64_t>(FLGetPhysicalMemory(), value, size);
    if (key == "hw.activecpu")
        return PutSetting<std::int32_t>(static_cast<std::int32_t>(FLGetActiveProcessorCount()), value, size);
    if (key == "hw.ncpu") {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return PutSetting<std::int32_t>(online > 0 ? static_cast<std::int32_t>(online) : 1, value, size);
    }
    if (key == "hw.cpufrequency") {
        const std::uint64_t hz = FLGetProcessorClockRate();
        if (hz == 0)
            return gestaltUnknownErr;
        return PutSetting<std::uint64_t>(hz, value, size);
    }
    return gestaltUndefSelectorErr;
}
