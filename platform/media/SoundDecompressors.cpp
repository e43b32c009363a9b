// The sound decompressors an application registers, by format.
#include "platform/media/internal/SoundCodec.h"

#include <map>
#include <mutex>

namespace {

// Maps sound formats to decompressor callbacks behind one mutex, so registering and finding may
// happen on different threads.
struct KSDecompressorTable {
    std::mutex lock;
    std::map<OSType, KSSoundDecompressProc> procs;
};

KSDecompressorTable& KSDecompressors()
{
    // Built on first use, so registration also works during static initialization.
    static KSDecompressorTable table;
    return table;
}

} // namespace

void KSRegisterSoundDecompressor(OSType format, KSSoundDecompressProc proc)
{
    KSDecompressorTable& table = KSDecompressors();
    std::lock_guard<std::mutex> hold(table.lock);
    // A null proc removes the format's entry.
    if (proc)
        table.procs[format] = proc;
    else
        table.procs.erase(format);
}

KSSoundDecompressProc kscodec::FindSoundDecompressor(OSType format)
{
    KSDecompressorTable& table = KSDecompressors();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto found = table.procs.find(format);
    // The lock covers the lookup, not the later call of the returned proc.
    return found == table.procs.end() ? nullptr : found->second;
}
