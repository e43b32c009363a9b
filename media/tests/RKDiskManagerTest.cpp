// The disk manager over played volumes and clocks, and the folder walks
// and file-item lists over real folders.
#include "media/RKDiskManager.h"
#include "media/RKFolderWalk.h"
#include "media/tests/MovieTestDoubles.h"
#include "core/RKClipInspector.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "platform/flint/FLFiles.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace {

using namespace movietest;
using torvel::testsupport::TempFolder;

// Volumes and clocks that a test sets; a direct block-count query takes
// queryMicroseconds of the played microsecond clock.
class PlayedDisks final : public RKDiskManagerHost {
public:
    // Listed in index order: volumes[0] answers index 1. A test that edits these changes what the
    // next listing or direct query reports, not what the manager has already stored.
    std::vector<RKVolumeDescription> volumes;
    uint32_t ticks = 1000;
    // Moves only inside VolumeBlockCounts, so the time between two readings around a direct query
    // is exactly queryMicroseconds.
    uint64_t microseconds = 0;
    uint64_t queryMicroseconds = 100;
    int listings = 0;
    int directQueries = 0;

    OSErr IndexedVolume(int32_t index, RKVolumeDescription* volume) override
    {
        // A walk over the volumes starts at index 1, so counting requests for that index counts
        // whole listings and not volumes.
        if (index == 1)
            ++listings;
        // Running past the last volume answers nsvErr, the ordinary end of an indexed walk. The
        // Failing host below answers ioErr instead, which means a listing that broke off.
        if (index < 1 || index > static_cast<int32_t>(volumes.size()))
            return nsvErr;
        *volume = volumes[static_cast<std::size_t>(index - 1)];
        return noErr;
    }
    OSErr VolumeBlockCounts(int16_t volumeRefNum, uint32_t* blockSize, uint32_t* freeBlocks) override
    {
        ++directQueries;
        // The clock moves during the call, as it would on a real disk. A caller that reads
        // Microseconds before and after sees 100 by default, or 2000 where a test plays a slow
        // volume.
        microseconds += queryMicroseconds;
        for (const auto& v : volumes)
            if (v.volumeRefNum == volumeRefNum) {
                *blockSize = v.blockSize;
                *freeBlocks = v.freeBlocks;
                return noErr;
            }
        return nsvErr;
    }
    bool IsNetworkVolume(int16_t volumeRefNum) override
    {
        for (const auto& v : volumes)
            if (v.volumeRefNum == volumeRefNum)
                return v.isNetworkVolume;
        return false;
    }
    uint32_t Ticks() override { return ticks; }
    uint64_t Microseconds() override { return microseconds; }
};

// Blocks are fixed at 4096 bytes, so expected sizes are written as a block count times 4096: 500
// free blocks are 2,048,000 bytes.
RKVolumeDescription Volume(const char* name, int16_t refNum, uint16_t signature, uint32_t total, uint32_t free)
{
    RKVolumeDescription v;
    v.name = name;
    v.volumeRefNum = refNum;
    v.signature = signature;
    v.totalBlocks = total;
    v.freeBlocks = free;
    v.blockSize = 4096;
    return v;
}

// Installs the played host and builds the table from a local volume -1 and a network volume -2.
// The table, the host pointer and the export flag live outside the fixture, so each test sets them
// up and puts them back.
class DiskManager : public testing::Test {
protected:
    void SetUp() override
    {
        disks.volumes = {Volume("Halcyon HD", -1, 0x482B, 1000, 500), Volume("Data", -2, 0x6578, 4000, 1000)};
        disks.volumes[1].isNetworkVolume = true;
        RKInstallDiskManagerHost(&disks);
        // Builds the table from the played volumes before the test body runs, so later checks can
        // tell a stored answer from a fresh one.
        RKRefreshVolumeList(3);
    }
    void TearDown() override
    {
        // Ends the recording state first. A table can't be built while recording, so a flag left
        // on would spoil the refresh in the next test's SetUp.
        RKSetExportingToCamera(false);
        // The manager was handed the address of a fixture member, so it must let go of it before
        // the fixture is destroyed.
        RKInstallDiskManagerHost(nullptr);
    }

    MovieServicesScope scope;
    PlayedDisks disks;
};

TEST_F(DiskManager, VolumesNamesSizesAndRefreshes)
{
    EXPECT_EQ(500.0 * 4096, RKGetVolumeFreeBytes(-1));
    // The query above also leaves its result in the project, so this checks a side effect and has
    // to follow that call.
    EXPECT_EQ(500.0 * 4096, RKGetProject()->volumeFreeBytes);
    EXPECT_EQ(4000.0 * 4096, RKGetVolumeCapacityBytes(-2));
    // A Pascal string: name[0] is the length and the characters follow, so 32 bytes hold at most
    // 31 characters.
    unsigned char name[32];
    RKGetVolumeName(-1, name);
    EXPECT_EQ("Halcyon HD", std::string(reinterpret_cast<char*>(name + 1), name[0]));
    // The buffer still holds "Halcyon HD" from the call before, so a zero length shows that an
    // unknown volume clears the name rather than leaving it untouched.
    RKGetVolumeName(-9, name);
    EXPECT_EQ(0, name[0]);
    // 500 and 1000 free blocks: the network volume counts towards the total as well.
    EXPECT_EQ(1500.0 * 4096, RKGetTotalFreeBytes());
    EXPECT_EQ(0x6578, RKGetVolumeSignature(-2));
    EXPECT_EQ(-2, RKFindVolumeBySignature(0x6578));
    // 0 stands for not found; the mounted volumes here have negative reference numbers, so the two
    // can't be confused.
    EXPECT_EQ(0, RKFindVolumeBySignature(0x1234));
    EXPECT_TRUE(RKIsServerVolume(-2));

    // Two queries within a second rebuild the table once.
    disks.ticks += 61;
    // Taken after the clock has moved but before the query, so the rebuild that the next call sets
    // off is the one counted.
    const int listings = disks.listings;
    RKGetVolumeFreeBytes(-1);
    disks.ticks += 30;
    // Changed half a second (30 ticks) after the rebuild. The next query must still give 500
    // blocks, which proves that it came from the table.
    disks.volumes[0].freeBlocks = 100;
    EXPECT_EQ(500.0 * 4096, RKGetVolumeFreeBytes(-1)) << "not due yet: the table as it was";
    EXPECT_EQ(listings + 1, disks.listings);
    // 30 + 31 = 61 ticks since the rebuild, just over one second at 60 ticks a second, so the
    // table is due again and picks up the 100 blocks.
    disks.ticks += 31;
    EXPECT_EQ(100.0 * 4096, RKGetVolumeFreeBytes(-1));
    EXPECT_EQ(100.0 * 4096, RKGetVolumeFreeBytes(-7)) << "a volume not mounted gives the last result";

    // A failing listing keeps the table in force.
    disks.volumes.push_back(Volume("Broken", -3, 0, 1, 1));
    // Overrides the listing alone and takes the rest from the base class. Its error differs from
    // nsvErr, so it can't be taken for an empty list of volumes.
    struct Failing final : RKDiskManagerHost {
        OSErr IndexedVolume(int32_t, RKVolumeDescription*) override { return ioErr; }
    } failing;
    RKInstallDiskManagerHost(&failing);
    EXPECT_EQ(0x6578, RKGetVolumeSignature(-2)) << "the old table answers";
    // The failing host is a local of this test and TearDown still calls the manager, so the played
    // host goes back in before the local is gone.
    RKInstallDiskManagerHost(&disks);
}

// With a captor running on a slow volume the manager asks the disk once, then subtracts the
// captured bytes from that answer until it is 30 seconds old. The direct query count tells an
// estimate from a real query.
TEST_F(DiskManager, FreeSpaceDuringACaptureIsEstimatedOnSlowVolumes)
{
    // The recording activity comes from the core: a camera export makes it 2.
    RKSetExportingToCamera(true);
    ASSERT_EQ(2, RKGetRecordingActivity());
    scope.capture.capturing = true;
    // 2000 microseconds a query, against the default 100, makes the volume count as slow; this has
    // to be set before the first query, which is the one that gets timed.
    disks.queryMicroseconds = 2000;
    const int queries = disks.directQueries;
    EXPECT_EQ(500.0 * 4096, RKGetVolumeFreeBytes(-1)) << "the first call asks the volume";
    EXPECT_EQ(queries + 1, disks.directQueries);
    scope.capture.bytesWritten = 1'000'000;
    // 1000 ticks are about 16.7 seconds, well inside the 30 second window. The estimate is
    // 2,048,000 - 1,000,000 = 1,048,000 bytes.
    disks.ticks += 1000;
    EXPECT_EQ(500.0 * 4096 - 1'000'000, RKGetVolumeFreeBytes(-1)) << "within 30 s: less what was captured";
    EXPECT_EQ(queries + 1, disks.directQueries);
    // Larger than the 2,048,000 bytes that were free, and also larger than 32 bits can hold, so
    // both a negative result and a cut-off count would show.
    scope.capture.bytesWritten = 5'000'000'000;
    EXPECT_EQ(0.0, RKGetVolumeFreeBytes(-1)) << "more captured than was free: none left, not a wrapped number";
    // 1000 + 801 = 1801 ticks since the volume was asked, one past 30 seconds (1800 ticks).
    disks.ticks += 801;
    disks.volumes[0].freeBlocks = 200;
    // bytesWritten is still five billion here, yet the full 200 blocks come back: a fresh answer
    // starts a new baseline and earlier captured bytes are not taken off it.
    EXPECT_EQ(200.0 * 4096, RKGetVolumeFreeBytes(-1)) << "after 30 s the volume is asked again";
    EXPECT_EQ(queries + 2, disks.directQueries);

    scope.capture.capturing = false; // recording to a camera: no captor
    RKGetVolumeFreeBytes(-1);
    RKGetVolumeFreeBytes(-1);
    // Two queries were made above and these two calls add one each, although no time has passed
    // between them.
    EXPECT_EQ(queries + 4, disks.directQueries) << "without a captor every call asks";
}

TEST_F(DiskManager, AForcedRefreshDuringARecordingKeepsTheTable)
{
    RKSetExportingToCamera(true);
    ASSERT_EQ(2, RKGetRecordingActivity());
    // Changes the host alone. If a lookup below did rebuild the table, the new name would show up
    // in it.
    disks.volumes[0].name = "Renamed";
    // The signature lookups force a refresh; no table can be built while
    // recording, so the one in force must stay.
    EXPECT_EQ(0x6578, RKGetVolumeSignature(-2));
    EXPECT_EQ(-2, RKFindVolumeBySignature(0x6578));
    unsigned char name[32];
    RKGetVolumeName(-1, name);
    EXPECT_EQ("Halcyon HD", std::string(reinterpret_cast<char*>(name + 1), name[0]));
    EXPECT_EQ(1500.0 * 4096, RKGetTotalFreeBytes());

    // The order matters: the recording has to end before the refresh, or the refresh would keep
    // the old table as the lookups above did.
    RKSetExportingToCamera(false);
    RKRefreshVolumeList(3);
    RKGetVolumeName(-1, name);
    EXPECT_EQ("Renamed", std::string(reinterpret_cast<char*>(name + 1), name[0])) << "rebuilt once the recording ends";
}

TEST_F(DiskManager, SpeedReportsAndFileLocks)
{
    // 120000 * 29.97 = 3,596,400 bytes a second. The played rates are set relative to it: 1.05
    // times is just enough, 2.1 times is enough for the multitasking line.
    const double needed = 120000 * 29.97;
    scope.format.writeRates = {{-1, needed * 1.05}};
    disks.volumes.push_back(Volume("Fast", -3, 0, 10, 10));
    scope.format.writeRates[-3] = needed * 2.1;
    // "Full" gets no entry in writeRates, which is what brings out the error line. "Data" has none
    // either, but is reported as a server instead.
    disks.volumes.push_back(Volume("Full", -4, 0, 10, 10));
    // The report runs over the table, so the two volumes added above must be listed first.
    RKRefreshVolumeList(3);
    testing::internal::CaptureStdout();
    RKPrintVolumeSpeeds();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, report.find("Volume: Halcyon HD: Speed: " +
                                             std::string(LMString::stringWithFormat("%6.3f", needed * 1.05 / 1000)->utf8()) +
                                             " Kbytes/sec\n"))
        << report;
    EXPECT_NE(std::string::npos, report.find("Volume: Data: is server, don't even think about it.\n"));
    EXPECT_NE(std::string::npos, report.find("Kbytes/sec......Fast enough for multitasking during playback\n"));
    EXPECT_NE(std::string::npos, report.find("Error computing performance of Full, may not have enough free space\n"));
    // Both measured rates lie above the needed one, so no volume may be called too slow.
    EXPECT_EQ(std::string::npos, report.find(".....Too slow"));
    EXPECT_NE(std::string::npos, report.rfind("Done.\n"));

    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto call : {+[] { RKIsFileLocked(nullptr); }, +[] { RKSetFileLocked(nullptr, true); }}) {
        try {
            call();
            ADD_FAILURE() << "a NULL reference must throw";
        } catch (const RKException& failure) {
            EXPECT_EQ(kRKBadArgumentFailure, failure.failureMode);
        }
    }
}

// Covers a full and a partial initialisation of a record, then a list that takes over the records
// and disposes of them.
TEST(DiskRecords, RecordsAreInitialisedAndListed)
{
    RKDiskRecord* a = RKNewDiskRecord();
    EXPECT_EQ(1, a->viewSettings[0]);
    EXPECT_EQ(-1, a->viewSettings[2]);
    // A made-up handle that merely has to differ from the 1 which initialisation writes.
    a->progressControl = reinterpret_cast<ControlHandle>(0x1234);
    a->blockSize = 77;
    // With false, the control is reset while the volume's fields stay, hence the two opposite
    // expectations below.
    RKInitDiskRecord(a, false);
    EXPECT_EQ(reinterpret_cast<ControlHandle>(1), a->progressControl);
    EXPECT_EQ(77u, a->blockSize) << "a partial initialisation keeps the volume's fields";
    // Neither 0x1234 nor 1 is a real control, so the field is cleared before the record goes to
    // the list's disposal.
    a->progressControl = nullptr;
    RKDiskRecord* list = nullptr;
    RKAppendDiskRecord(a, &list);
    RKAppendDiskRecord(RKNewDiskRecord(), &list);
    EXPECT_EQ(a, list);
    EXPECT_NE(nullptr, list->next);
    RKDisposeDiskRecordList(&list);
    // Passing null must be harmless; the call returning at all is the check.
    RKDisposeIfNotNull(nullptr);
}

TEST_F(DiskManager, FoldersWithACustomIcon)
{
    TempFolder parent("torvel-icon");
    int32_t parentID = 0;
    int16_t volume = 0;
    FLRef parentRef;
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(parent.path().c_str()), &parentRef, nullptr));
    FLCatalogInfo info{};
    FLGetCatalogInfo(&parentRef, kFLCatInfoNodeID | kFLCatInfoVolume, &info, nullptr, nullptr, nullptr);
    parentID = info.nodeID;
    volume = info.volume;
    // Builds a file spec for a name inside the parent folder. The name becomes a Pascal string in
    // a 64-byte buffer, so it can be 63 characters at most.
    auto spec = [&](const char* name) {
        FLSpec s{};
        unsigned char pascal[64] = {static_cast<unsigned char>(std::strlen(name))};
        std::memcpy(pascal + 1, name, pascal[0]);
        // The status is not checked, because "Plain" and "Iconic" don't exist yet when their specs
        // are made.
        FLMakeFLSpec(volume, parentID, pascal, &s);
        return s;
    };
    const FLSpec plain = spec("Plain");
    // Icon 0 asks for a folder without an icon, so no icon file may appear in it.
    const int32_t plainID = RKCreateFolderWithCustomIcon(&plain, 0);
    EXPECT_NE(0, plainID);
    EXPECT_TRUE(std::filesystem::is_directory(parent / "Plain"));
    EXPECT_EQ(plainID, RKCreateFolderWithCustomIcon(&plain, 0)) << "an existing folder is taken as it is";
    EXPECT_FALSE(std::filesystem::exists(parent / "Plain/Icon\r"));
    const FLSpec iconic = spec("Iconic");
    RKCreateFolderWithCustomIcon(&iconic, 128);
    // The icon lives in a file named "Icon" plus a carriage return; the folder needs both that
    // file and the flag checked below.
    EXPECT_TRUE(std::filesystem::exists(parent / "Iconic/Icon\r"));
    FLRef folderRef;
    FLPathMakeRef(reinterpret_cast<const std::uint8_t*>((parent / "Iconic").c_str()), &folderRef, nullptr);
    FLGetCatalogInfo(&folderRef, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr);
    EXPECT_TRUE(info.deskInfo.folder.deskFlags & kHasCustomIcon);
    torvel::testsupport::WriteFileText(parent / "NotAFolder", "x");
    const FLSpec file = spec("NotAFolder");
    try {
        RKCreateFolderWithCustomIcon(&file, 0);
        ADD_FAILURE() << "a file of that name is no folder";
    } catch (const RKException& failure) {
        EXPECT_EQ(kRKOSStatusFailure, failure.failureMode);
        EXPECT_STREQ("File Error", failure.errorMessage);
    }
}

// The folder's identifier and volume.
void FolderOf(const std::string& path, int32_t* folderID, int16_t* volume)
{
    // The ASSERT macros need a function returning void, hence the out parameters. A failure leaves
    // this helper only: the caller goes on with the zeros it started with.
    FLRef ref;
    ASSERT_EQ(noErr, FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr));
    FLCatalogInfo info{};
    ASSERT_EQ(noErr, FLGetCatalogInfo(&ref, kFLCatInfoNodeID | kFLCatInfoVolume, &info, nullptr, nullptr, nullptr));
    *folderID = info.nodeID;
    *volume = info.volume;
}

std::string NameOf(const RKCatalogEntry* entry)
{
    return std::string(reinterpret_cast<const char*>(entry->name + 1), entry->name[0]);
}

// Handed to the callbacks as refCon: it holds both what they should do and what they saw. folder
// is needed only with deleteFiles, to turn an entry's name into a path.
struct WalkLog {
    std::string folder;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool deleteFiles = false;
    bool stayInTop = false;
    std::string stopAt;
};

void LogFile(int32_t, int16_t, RKCatalogEntry* entry, uint8_t* removed, void* refCon)
{
    auto* log = static_cast<WalkLog*>(refCon);
    log->files.push_back(NameOf(entry));
    if (log->deleteFiles) {
        // Joins the bare name to the log's folder, so deletion works only for files directly in
        // that folder. Setting removed tells the walk that the entry is gone, so that it doesn't
        // step over the file that follows.
        std::filesystem::remove(std::filesystem::path(log->folder) / NameOf(entry));
        *removed = 1;
    }
}

// Returning 1 ends the whole walk and becomes the walk's own result, as the stop at "Sub" below
// shows.
uint8_t LogFolder(RKCatalogEntry* entry, void* refCon)
{
    auto* log = static_cast<WalkLog*>(refCon);
    log->folders.push_back(NameOf(entry));
    return NameOf(entry) == log->stopAt ? 1 : 0;
}

// Only ever clears recurse. Going into subfolders is therefore the walk's own default, and the
// first walk below reaches inner.aiff with this callback in place.
uint8_t StayInTop(RKCatalogEntry*, void* refCon, uint8_t* recurse)
{
    if (static_cast<WalkLog*>(refCon)->stayInTop)
        *recurse = 0;
    return 0;
}

TEST(FolderWalks, RemovalSubfoldersAndStops)
{
    TempFolder top("torvel-walk");
    for (const char* name : {"a.aiff", "b.aiff", "c.aiff"})
        torvel::testsupport::WriteFileText(top / name, "x");
    std::filesystem::create_directory(top / "Sub");
    torvel::testsupport::WriteFileText(top / "Sub/inner.aiff", "x");
    int32_t folder = 0;
    int16_t volume = 0;
    FolderOf(top.path(), &folder, &volume);

    WalkLog all;
    EXPECT_EQ(0, RKForEachFileInFolder(folder, volume, LogFile, LogFolder, &all, StayInTop));
    EXPECT_EQ((std::vector<std::string>{"a.aiff", "b.aiff", "c.aiff", "inner.aiff"}), all.files);
    // The folder callback is called for the top folder too, before its subfolders.
    EXPECT_EQ((std::vector<std::string>{std::filesystem::path(top.path()).filename().string(), "Sub"}), all.folders);

    WalkLog top_only;
    top_only.stayInTop = true;
    RKForEachFileInFolder(folder, volume, LogFile, LogFolder, &top_only, StayInTop);
    EXPECT_EQ(3u, top_only.files.size());
    WalkLog flat;
    RKForEachFileInFolderOnly(folder, volume, LogFile, LogFolder, &flat);
    EXPECT_EQ(3u, flat.files.size());

    WalkLog stopped;
    stopped.stopAt = "Sub";
    // With no recurse callback the walk still looks at subfolders. It logs the three top files,
    // meets "Sub" and returns LogFolder's 1 before inner.aiff is reached.
    EXPECT_EQ(1, RKForEachFileInFolder(folder, volume, LogFile, LogFolder, &stopped, nullptr));
    EXPECT_EQ(3u, stopped.files.size()) << "the files before the subfolder, then the stop";

    WalkLog removing;
    removing.folder = top.path();
    removing.deleteFiles = true;
    // Deletes each file while the walk is under way. A walk that ignored the removed flag could
    // miss a file here or report one twice.
    RKForEachFileInFolderOnly(folder, volume, LogFile, nullptr, &removing);
    EXPECT_EQ((std::vector<std::string>{"a.aiff", "b.aiff", "c.aiff"}), removing.files) << "each file exactly once";
    EXPECT_EQ((std::vector<std::string>{"Sub"}), top.list());
}

// Visible files all get the same order value, 1, so the value doesn't set one apart from another
// and the order is left to the explicit sorts in the test.
void CountFile(int32_t, uint8_t invisible, int16_t, RKCatalogEntry* entry, RKDiskRecord* record)
{
    RKAddFileItemSorted(&entry->spec, invisible ? -1 : 1, record, 1, entry);
}

TEST(FolderWalks, ScansSortedItemsAndLists)
{
    TempFolder top("torvel-scan");
    for (const char* name : {"ab", "B", "a", "Ba", "c"})
        torvel::testsupport::WriteFileText(top / name, "x");
    std::filesystem::create_directory(top / "Folder");
    int32_t folder = 0;
    int16_t volume = 0;
    FolderOf(top.path(), &folder, &volume);
    RKDiskRecord* record = RKNewDiskRecord();
    RKScanFolderIntoRecord(folder, volume, CountFile, nullptr, record, nullptr);
    EXPECT_EQ(5, record->filesFound);
    EXPECT_EQ(1, record->foldersFound);
    // The scanned folder gets an item of its own, outside the item list: itemCount stays at the
    // five files.
    ASSERT_NE(nullptr, record->folderItem);
    EXPECT_EQ(2, record->folderItem->kind);
    EXPECT_EQ(FourCC("FOLD"), record->folderItem->type);
    EXPECT_EQ(5, record->itemCount);

    // Reads the list through the next pointers from the head, so a sort that dropped or repeated
    // an item would show in the result.
    auto names = [&] {
        std::vector<std::string> list;
        for (RKFileItem* item = record->itemHead; item; item = item->next)
            list.emplace_back(reinterpret_cast<const char*>(item->spec.name + 1), item->spec.name[0]);
        return list;
    };
    RKSortFolderItems(record, kRKSortByName, 0);
    std::vector<std::string> ascending = names();
    ASSERT_EQ(5u, ascending.size());
    // Compared as a set because the order of "a" and "B" is not pinned down here; only "c" coming
    // third is.
    EXPECT_EQ((std::set<std::string>{"a", "B", "c"}), std::set<std::string>(ascending.begin(), ascending.begin() + 3))
        << "every one-letter name before every two-letter one";
    EXPECT_EQ("c", ascending[2]);
    EXPECT_EQ(kRKSortByName, record->sortKey);
    RKSortFolderItems(record, kRKSortByName, 1);
    std::vector<std::string> descending = names();
    EXPECT_EQ((std::set<std::string>{"ab", "Ba"}), std::set<std::string>(descending.begin(), descending.begin() + 2));
    // Index 4 is the last of five items, so the tail must have been moved along with the sort.
    EXPECT_EQ(record->itemTail, RKFileItemAtIndex(&record->itemHead, nullptr, 4));
    EXPECT_EQ(nullptr, record->itemTail->next);

    // Order values 5, 9 and 7 give 9, 7, 5.
    RKDiskRecord* ordered = RKNewDiskRecord();
    // One zeroed entry and one borrowed spec serve all three items, so they differ in their order
    // value alone.
    RKCatalogEntry entry{};
    for (int32_t value : {5, 9, 7})
        RKAddFileItemSorted(&record->itemHead->spec, value, ordered, 1, &entry);
    std::vector<int32_t> values;
    for (RKFileItem* item = ordered->itemHead; item; item = item->next)
        values.push_back(item->orderValue);
    EXPECT_EQ((std::vector<int32_t>{9, 7, 5}), values);
    EXPECT_EQ(3, RKCountFileItems(&ordered->itemHead));
    EXPECT_EQ(ordered->itemHead, RKFindFileItem(&ordered->itemHead->spec, &ordered->itemHead));
    // Kept because removal only unlinks the item; the test still has to dispose of it below.
    RKFileItem* last = ordered->itemTail;
    // Three items, so the last one had index 2.
    EXPECT_EQ(2, RKRemoveLastFileItem(&ordered->itemHead, nullptr)) << "without a tail: its index";
    RKDisposePtr(last);
    EXPECT_EQ(2, RKCountFileItems(&ordered->itemHead));
    EXPECT_EQ(nullptr, RKFileItemAtIndex(&ordered->itemHead, nullptr, -1));
    // A list of one item: index 0 finds it and index 1 is already past the end.
    RKFileItem* only = RKNewFileItem();
    RKFileItem* head = nullptr;
    RKFileItem* tail = nullptr;
    RKPushFileItem(only, &head, &tail);
    EXPECT_EQ(only, RKFileItemAtIndex(&head, nullptr, 0));
    EXPECT_EQ(nullptr, RKFileItemAtIndex(&head, nullptr, 1));
    RKDisposeFileItems(&head, &tail);
    EXPECT_EQ(nullptr, head);

    RKDisposeFileItems(&ordered->itemHead, &ordered->itemTail);
    RKDisposeFileItems(&record->itemHead, &record->itemTail);
    // The call needs the address of a void pointer, so a copy is passed and only the copy is
    // cleared. The record's own field keeps the old address, which is harmless because the record
    // is disposed of next.
    void* folderItem = record->folderItem;
    RKDisposeAndClear(&folderItem);
    RKDisposePtr(ordered);
    RKDisposePtr(record);
}

} // namespace
