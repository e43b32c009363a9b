// The disk manager: the volume table, free space, file queries, fork
// closing, folders with a custom icon and throughput reports.
#include "media/RKDiskManager.h"
#include "media/RKDigitalVideo.h"
#include "core/KXObjectBridge.h"
#include "core/RKCaptureServices.h"
#include "core/RKClipInspector.h"
#include "core/RKException.h"
#include "core/RKFileUtilities.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLTextEncoding.h"
#include "platform/flint/FLTime.h"
#include "platform/flint/FLVolumes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// While the recording activity is 2 a capture or a camera export writes.
constexpr int16_t kRKRecordingToDisk = 2;
// A tick is a sixtieth of a second, so the table is at most about a second old when it is asked
// for outside recording.
constexpr uint32_t kRKRefreshTicks = 60;
// About thirty seconds between real queries of a slow volume during a capture.
constexpr uint32_t kRKCaptureQueryTicks = 1800;
constexpr uint64_t kRKSlowQueryMicroseconds = 1000;

// Adds nothing: the base class already holds the working versions, and a replacement host
// overrides those it needs.
class ToolboxDiskHost final : public RKDiskManagerHost {};

// Both getter and setter, so that the current host lives in one place. Installing null brings the
// built-in host back. The pointer is only borrowed, so an installed host must stay alive until it
// is replaced.
RKDiskManagerHost& Host(RKDiskManagerHost* installed = nullptr, bool install = false)
{
    static ToolboxDiskHost toolbox;
    static RKDiskManagerHost* current = &toolbox;
    if (install)
        current = installed ? installed : &toolbox;
    return *current;
}

// The volume table and the free-space state, process-wide as the core keeps them.
struct DiskState {
    // Head of a linked list that this state owns; a refresh replaces the records, so pointers to
    // them should not be kept across one.
    RKDiskRecord* table = nullptr;
    // A single figure for all volumes, not one per volume. It is the answer when a volume cannot
    // be looked up and the starting point of the estimate during a capture.
    double lastFreeBytes = 0;
    double lastCapacityBytes = 0;
    // 0 means the table has never been refreshed on time.
    uint32_t lastRefreshTick = 0;
    uint32_t lastQueryTick = 0;
    // The capture's byte count when lastFreeBytes was measured; the two belong together and are
    // updated together.
    uint64_t bytesAtLastQuery = 0;
    // Once set it stays set, as nothing here clears it.
    bool slowQuery = false;
};

DiskState& State()
{
    static DiskState state;
    return state;
}

// Searches the table as it is, without refreshing it; null when the volume is not listed.
RKDiskRecord* FindVolume(int16_t volumeRefNum)
{
    for (RKDiskRecord* record = State().table; record; record = record->next)
        if (record->volumeRefNum == volumeRefNum)
            return record;
    return nullptr;
}

bool IsRecording()
{
    return RKGetRecordingActivity() == kRKRecordingToDisk;
}

bool CaptorExists()
{
    try {
        return RKCapture().isCaptureInProgress();
    } catch (...) {
        return false; // no capture subsystem, no captor
    }
}

// The name as a length-prefixed string in the system encoding, at most 31
// characters, never ending inside a character.
void SetRecordName(RKDiskRecord* record, const std::string& name)
{
    std::size_t length = std::min<std::size_t>(name.size(), 31);
    // Looks at the first byte cut off: if it continues a UTF-8 character, the cut moves back. With
    // 30 plain letters and a two-byte letter, length starts at 31, name[31] is a continuation
    // byte, and the result is 30. A name of 31 bytes or fewer is never shortened.
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    record->name[0] = static_cast<unsigned char>(length);
    std::memcpy(record->name + 1, name.data(), length);
}

std::string RecordName(const RKDiskRecord* record)
{
    return std::string(reinterpret_cast<const char*>(record->name + 1), record->name[0]);
}

} // namespace

// Indexes start at 1, and nsvErr tells the caller that there are no more volumes. On an error the
// description is left untouched.
OSErr RKDiskManagerHost::IndexedVolume(int32_t index, RKVolumeDescription* volume)
{
    FLVolumeRefNum actual = 0;
    FLVolumeInfo info{};
    FLName name{};
    if (OSErr status = FLGetVolumeInfo(0, static_cast<std::uint32_t>(index), &actual, &info, &name, nullptr))
        return status;
    volume->name.assign(name.text, name.length);
    volume->volumeRefNum = actual;
    volume->driverRefNum = info.driverRefNum;
    volume->signature = info.signature;
    volume->flags = info.flags;
    // The record counts blocks in 32 bits: a larger volume counts in larger
    // blocks, as the toolbox's allocation blocks do.
    std::uint64_t total = info.totalBlocks, free = info.freeBlocks, blockSize = info.blockSize;
    // Halving the counts while doubling the block size keeps the product, apart from an odd block
    // lost in rounding. 6442450944 blocks of 512 bytes become 3221225472 blocks of 1024.
    while (total > 0xFFFFFFFFull) {
        total /= 2;
        free /= 2;
        blockSize *= 2;
    }
    volume->totalBlocks = static_cast<uint32_t>(total);
    volume->freeBlocks = static_cast<uint32_t>(free);
    volume->blockSize = static_cast<uint32_t>(std::min<std::uint64_t>(blockSize, 0xFFFFFFFFull));
    volume->fileCount = info.fileCount;
    volume->folderCount = info.folderCount;
    volume->isNetworkVolume = info.isNetworkVolume;
    return noErr;
}

// Writes its results only on success. They must be used as a pair: only the free count decides the
// scaling here, so the block size may differ from the one IndexedVolume gives for the same volume.
OSErr RKDiskManagerHost::VolumeBlockCounts(int16_t volumeRefNum, uint32_t* blockSize, uint32_t* freeBlocks)
{
    FLVolumeInfo info{};
    if (OSErr status = FLGetVolumeInfo(volumeRefNum, 0, nullptr, &info, nullptr, nullptr))
        return status;
    std::uint64_t free = info.freeBlocks, size = info.blockSize;
    while (free > 0xFFFFFFFFull) {
        free /= 2;
        size *= 2;
    }
    *blockSize = static_cast<uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFull));
    *freeBlocks = static_cast<uint32_t>(free);
    return noErr;
}

// A volume that cannot be queried counts as local.
bool RKDiskManagerHost::IsNetworkVolume(int16_t volumeRefNum)
{
    FLVolumeInfo info{};
    return FLGetVolumeInfo(volumeRefNum, 0, nullptr, &info, nullptr, nullptr) == noErr && info.isNetworkVolume;
}

uint32_t RKDiskManagerHost::Ticks()
{
    return TickCount();
}

uint64_t RKDiskManagerHost::Microseconds()
{
    return FLMicroseconds();
}

void RKInstallDiskManagerHost(RKDiskManagerHost* host)
{
    Host(host, true);
}

// Outside recording the answer comes from the table. During recording the table is frozen, so the
// volume is asked directly, or the figure is estimated if asking has proved slow. The result is
// also copied to the open project.
double RKGetVolumeFreeBytes(int16_t volumeRefNum)
{
    DiskState& state = State();
    // Does nothing while recording, which is why that case has its own path below.
    RKRefreshVolumeList(0);
    double freeBytes = state.lastFreeBytes;
    if (!IsRecording()) {
        if (RKDiskRecord* record = FindVolume(volumeRefNum)) {
            // Multiplied as doubles, since the product of two 32-bit counts can exceed 32 bits.
            freeBytes = static_cast<double>(record->freeBlocks) * record->blockSize;
            state.lastFreeBytes = freeBytes;
        }
        // Drops the byte count of an earlier capture so that it cannot serve as the baseline of
        // the next one.
        state.bytesAtLastQuery = 0;
    } else {
        RKDiskManagerHost& host = Host();
        const bool captor = CaptorExists();
        // An estimate needs a slow volume, a recent real query and a running capture to supply the
        // byte count. The unsigned tick difference stays right when the tick counter wraps round.
        if (state.slowQuery && host.Ticks() - state.lastQueryTick < kRKCaptureQueryTicks && captor) {
            // Estimated from what the capture wrote since the last look; the
            // estimate stops at nothing left rather than wrapping round.
            const uint64_t written = RKCapture().RKCaptorGetBytesWritten() - state.bytesAtLastQuery;
            // A negative double must not be converted to an unsigned integer, hence the floor at
            // 0. With 1000000 bytes free at the last query and 1200000 written since, the result
            // is 0.
            const auto last = static_cast<uint64_t>(std::max(state.lastFreeBytes, 0.0));
            freeBytes = static_cast<double>(written < last ? last - written : 0);
        } else {
            uint32_t blockSize = 0, freeBlocks = 0;
            // Only the query itself is timed, so the slow mark reflects the volume and not the
            // work around it.
            const uint64_t started = host.Microseconds();
            const OSErr status = host.VolumeBlockCounts(volumeRefNum, &blockSize, &freeBlocks);
            const uint64_t took = host.Microseconds() - started;
            // On failure the stored figure, baseline and tick all stay as they were, and the last
            // known free space is returned.
            if (status == noErr) {
                freeBytes = static_cast<double>(blockSize) * freeBlocks;
                state.lastFreeBytes = freeBytes;
                state.bytesAtLastQuery = captor ? RKCapture().RKCaptorGetBytesWritten() : 0;
                state.lastQueryTick = host.Ticks();
            }
            // Judged even when the query failed. From then on, captures use the estimate between
            // queries.
            if (took > kRKSlowQueryMicroseconds)
                state.slowQuery = true;
        }
    }
    if (_RKProject* project = RKGetProject())
        project->volumeFreeBytes = freeBytes;
    return freeBytes;
}

// Does not refresh the table itself. While recording, or for an unlisted volume, it returns the
// last capacity found, whichever volume that was for.
double RKGetVolumeCapacityBytes(int16_t volumeRefNum)
{
    DiskState& state = State();
    if (IsRecording())
        return state.lastCapacityBytes;
    if (RKDiskRecord* record = FindVolume(volumeRefNum))
        state.lastCapacityBytes = static_cast<double>(record->totalBlocks) * record->blockSize;
    return state.lastCapacityBytes;
}

// The buffer needs room for 32 bytes: the length byte and up to 31 characters. An unlisted volume
// gives an empty name.
void RKGetVolumeName(int16_t volumeRefNum, unsigned char* name)
{
    RKRefreshVolumeList(0);
    name[0] = 0;
    if (RKDiskRecord* record = FindVolume(volumeRefNum))
        std::memcpy(name, record->name, record->name[0] + 1u);
}

// Sums every listed volume, network volumes included; while recording, the figures are those from
// before it began.
double RKGetTotalFreeBytes()
{
    RKRefreshVolumeList(0);
    double total = 0;
    for (RKDiskRecord* record = State().table; record; record = record->next)
        total += static_cast<double>(record->freeBlocks) * record->blockSize;
    return total;
}

int32_t RKGetVolumeSignature(int16_t volumeRefNum)
{
    // Mode 3 forces a new table, so a volume mounted a moment ago is found.
    RKRefreshVolumeList(3);
    RKDiskRecord* record = FindVolume(volumeRefNum);
    return record ? record->signature : 0;
}

// Returns the first match in table order, or 0 if no volume has the signature.
int16_t RKFindVolumeBySignature(int32_t signature)
{
    RKRefreshVolumeList(3);
    for (RKDiskRecord* record = State().table; record; record = record->next)
        if (record->signature == signature)
            return record->volumeRefNum;
    return 0;
}

// Replaces the table when it is missing, older than the limit, or when mode 3 asks for it; other
// modes are treated alike.
void RKRefreshVolumeList(int16_t mode)
{
    DiskState& state = State();
    // No table is built while recording, not even a forced one: the table
    // in force stays rather than giving way to an empty one.
    if (IsRecording())
        return;
    const uint32_t now = Host().Ticks();
    bool due = mode == 3 || state.table == nullptr;
    // The tick is noted before the build, so a failed build is not repeated on each call while an
    // old table exists. A forced refresh within the interval does not restart it.
    if (state.lastRefreshTick == 0 || now - state.lastRefreshTick > kRKRefreshTicks) {
        state.lastRefreshTick = now;
        due = true;
    }
    if (!due)
        return;
    RKDiskRecord* old = state.table;
    // The build appends to State().table, so the old list is taken off first; otherwise the
    // volumes would be listed twice.
    state.table = nullptr;
    try {
        RKBuildVolumeList();
    } catch (const RKException&) {
        // The old table stays in force.
        RKDiskRecord* partial = state.table;
        // Records added before the failure are freed here, since nothing else would hold them once
        // the old list is put back.
        RKDisposeDiskRecordList(&partial);
        state.table = old;
        return;
    }
    RKDisposeDiskRecordList(&old);
}

// Appends one record per volume to the current table without emptying it. An error other than the
// end of the list throws and leaves the records made so far in the table, for RKRefreshVolumeList
// to clear away.
void RKBuildVolumeList()
{
    if (IsRecording())
        return;
    for (int32_t index = 1;; ++index) {
        RKVolumeDescription volume;
        const OSErr status = Host().IndexedVolume(index, &volume);
        // The normal end of the walk, so it must be tested before the general error check.
        if (status == nsvErr)
            break;
        RKThrowIfOSErr(status, kRKDiskManagerModule, 378, nullptr);
        RKDiskRecord* record = RKNewDiskRecord();
        SetRecordName(record, volume.name);
        record->volumeRefNum = volume.volumeRefNum;
        record->driverRefNum = volume.driverRefNum;
        record->signature = volume.signature;
        record->totalBlocks = volume.totalBlocks;
        record->freeBlocks = volume.freeBlocks;
        record->blockSize = volume.blockSize;
        record->volumeFileCount = static_cast<int32_t>(volume.fileCount);
        record->volumeFolderCount = static_cast<int32_t>(volume.folderCount);
        // Keeps the masked bit itself, so a set flag is 128 and not 1; test it against 0.
        record->hardwareLocked = static_cast<int16_t>(volume.flags & 0x80);
        record->measuredSpeed = 0;
        RKAppendDiskRecord(record, &State().table);
    }
}

RKDiskRecord* RKNewDiskRecord()
{
    auto* record = reinterpret_cast<RKDiskRecord*>(RKNewPtr(sizeof(RKDiskRecord)));
    if (!record)
        RKThrowFailure(kRKAllocationFailure, 0, nullptr);
    // Covers the fields that RKInitDiskRecord does not set, such as the volume numbers and the
    // measured speed.
    std::memset(record, 0, sizeof *record);
    RKInitDiskRecord(record, true);
    return record;
}

// Resets the contents of a record. With full it also clears the name, block size and list link;
// without it these stay, so a record in a list remains linked.
void RKInitDiskRecord(RKDiskRecord* record, bool full)
{
    record->itemHead = nullptr;
    record->itemTail = nullptr;
    record->itemCount = 0;
    record->filesFound = 0;
    record->foldersFound = 0;
    record->totalBlocks = 0;
    record->freeBlocks = 0;
    record->viewSettings[0] = 1;
    record->viewSettings[1] = 0;
    record->viewSettings[2] = -1;
    if (full) {
        record->reserved0 = 0;
        record->folderItem = nullptr;
        record->name[0] = 0;
        record->reserved1 = 0;
        record->volumeFileCount = 0;
        record->volumeFolderCount = 0;
        record->hardwareLocked = 0;
        record->reserved3 = 0;
        record->reserved4 = 0;
        record->blockSize = 0;
        record->progressControl = nullptr;
        record->next = nullptr;
    } else if (record->progressControl) {
        // The value 1 is a marker, not a usable handle: it records that there was a control and
        // must not be dereferenced.
        record->progressControl = reinterpret_cast<ControlHandle>(1);
    }
}

void RKAppendDiskRecord(RKDiskRecord* record, RKDiskRecord** list)
{
    // Cuts the record off from any list it was in, so this adds one record and never a chain.
    record->next = nullptr;
    if (!*list) {
        *list = record;
        return;
    }
    RKDiskRecord* last = *list;
    while (last->next)
        last = last->next;
    last->next = record;
}

// Frees each record but leaves the caller's head pointer unchanged; the caller must reset it or
// let it go.
void RKDisposeDiskRecordList(RKDiskRecord** list)
{
    for (RKDiskRecord* record = *list; record;) {
        // Read before the record is freed, as the link lives inside it.
        RKDiskRecord* next = record->next;
        RKDisposePtr(record);
        record = next;
    }
}

void RKDisposeIfNotNull(void* block)
{
    if (block)
        RKDisposePtr(block);
}

// A null file throws, but a failed catalog query counts as not locked.
bool RKIsFileLocked(const FLRef* file)
{
    if (!file)
        RKThrowArgumentFailure();
    FLCatalogInfo info{};
    if (FLGetCatalogInfo(file, kFLCatInfoNodeFlags, &info, nullptr, nullptr, nullptr) != noErr)
        return false;
    return info.nodeFlags != 0;
}

void RKSetFileLocked(const FLRef* file, bool locked)
{
    if (!file)
        RKThrowArgumentFailure();
    RKShell().KXSetFileRefLocked(file, locked);
}

// Returns the folder's id, making the folder if needed. An icon id of 0 skips the icon step; any
// other value only switches it on and does not choose an icon.
int32_t RKCreateFolderWithCustomIcon(const FLSpec* folder, int16_t iconID)
{
    FLDirID made = 0;
    // The result of creation is not used: the lookup that follows decides whether a folder is
    // there.
    FLpDirCreate(folder, &made); // an existing folder of that name is taken as it is
    int32_t folderID = 0;
    bool isFolder = false;
    OSErr status = RKGetCatalogItemID(folder->vRefNum, folder->parID, folder->name, &folderID, &isFolder);
    // A file that already holds the name is reported as a duplicate, since no folder can be made
    // in its place.
    if (status == noErr && !isFolder)
        status = dupFNErr;
    if (status != noErr)
        RKThrowFailure(kRKOSStatusFailure, status, "File Error");
    if (iconID == 0)
        return folderID;
    // The icon file "Icon\r" inside the folder, invisible, holds the icon
    // family; the application brings no icon resources here, so the file
    // is made without any, and the folder is marked as carrying its icon.
    static const unsigned char kIconName[] = "\x05Icon\r";
    FLSpec iconFile{};
    const OSErr lookup = FLMakeFLSpec(folder->vRefNum, folderID, kIconName, &iconFile);
    // Runs only when there is no icon file yet, so an existing one is never overwritten. The spec
    // is filled in even with fnfErr and can be used to create the file.
    if (lookup == fnfErr) {
        if (FLpCreate(&iconFile, FourCC("MACS"), FourCC("icon")) == noErr) {
            FLRef ref;
            FLCatalogInfo info{};
            // Reads the present desk info first so that only the invisible bit changes and the
            // type and creator just set are kept. A failure leaves the file visible and is not
            // reported.
            if (FLpMakeFLRef(&iconFile, &ref) == noErr &&
                FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr) {
                info.deskInfo.file.deskFlags |= kIsInvisible;
                FLSetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info);
            }
        }
        RKSetFolderCustomIconFlag(folder);
    }
    return folderID;
}

bool RKIsServerVolume(int16_t volumeRefNum)
{
    return Host().IsNetworkVolume(volumeRefNum);
}

// Needs an open project, whose volume is the one measured. Writing is measured before reading,
// both with the frame size as the block size and 10 as the last argument.
void RKPrintDiskPerformance()
{
    const int16_t volume = RKGetProject()->projectFile.vRefNum;
    const int64_t frameBytes = RKMediaLayer().KXGetFrameBufferSize();
    double rate = 0;
    std::printf("Computing Write Performance...\n");
    int64_t best = RKMediaLayer().RKMeasureDiskWriteRate(volume, frameBytes, &rate, 10);
    std::printf("Write: Optimal size: %ld, rate: %6.3f Kbytes/sec\n", static_cast<long>(best), rate / 1000.0);
    std::printf("Computing Read Performance...\n");
    best = RKMediaLayer().RKMeasureDiskReadRate(volume, frameBytes, &rate, 10);
    std::printf("Read: Optimal size: %ld, rate: %6.3f Kbytes/sec\n", static_cast<long>(best), rate / 1000.0);
    std::printf("Done.\n");
}

// Prints a speed for each volume in the current table, without refreshing it. Servers are skipped
// and keep their previous speed value.
void RKPrintVolumeSpeeds()
{
    const double needed = RKGetVideoBytesPerSecond();
    const int64_t fourFrames = 4 * static_cast<int64_t>(RKMediaLayer().KXGetFrameBufferSize());
    for (RKDiskRecord* record = State().table; record; record = record->next) {
        const std::string name = RecordName(record);
        if (RKIsServerVolume(record->volumeRefNum)) {
            std::printf("Volume: %s: is server, don't even think about it.\n", name.c_str());
            continue;
        }
        // The try block sits inside the loop, so a volume that cannot be measured does not stop
        // the rest.
        try {
            double speed = 0;
            RKMediaLayer().RKMeasureDiskWriteRate(record->volumeRefNum, fourFrames, &speed, 1);
            // Lasts only until the next refresh, which builds new records with a speed of 0.
            record->measuredSpeed = speed;
            std::printf("Volume: %s: Speed: %6.3f Kbytes/sec", name.c_str(), speed / 1000.0);
            // For video of 3600000 bytes a second, a speed below 3780000 is too slow and one above
            // 7200000 is called fast enough; in between, no remark is printed.
            if (speed < 1.05 * needed)
                std::printf(" .....Too slow");
            else if (speed > 2.0 * needed)
                std::printf("......Fast enough for multitasking during playback");
            std::printf("\n");
        } catch (const RKException&) {
            std::printf("Error computing performance of %s, may not have enough free space\n", name.c_str());
        }
    }
    std::printf("Done.\n");
}
