#pragma once
// The disk-mount notification service: file systems that appear on and leave
// the machine, reported to the handlers a client registers, on the main
// thread. The mount table of this process (/proc/self/mountinfo) is watched
// by a thread of the service, woken by the kernel whenever the table changes;
// each change is a message posted to the main run loop, where the client's
// callout hands it back to DiskArbHandleMsg, which calls the handler of its
// kind.
//
// A disc's identifier is the name of its device and the table's number of
// the mount ("sr0-40" for /dev/sr0 mounted as number 40) or, for a file
// system without a device, "mount-" and that number: two mounts of one
// device never share one. The flags of an appeared disc carry kDiskArbIsCompactDisc for an
// optical drive's file system: one on a SCSI CD-ROM device, or of the types
// "iso9660", "udf" and those named in TORVEL_DISC_FILE_SYSTEMS (separated by
// colons). Only file systems on a device or of those types are reported.
#include <cstdint>
#include <string>
#include <vector>

// Callback kinds.
inline constexpr int32_t kDiskArbDiskAppeared = 1;
inline constexpr int32_t kDiskArbUnmountPostNotify = 3;

// Flags of an appeared disc.
inline constexpr uint32_t kDiskArbIsReadOnly = 0x08;
inline constexpr uint32_t kDiskArbIsCompactDisc = 0x40;

// disc identifier, flags, mount point, the file system's type, its source,
// and 1 when the mount point could be opened as a folder (0 otherwise). The
// texts are zero-terminated UTF-8.
using DiskArbDiskAppearedProc = void (*)(const char* diskIdentifier, uint32_t flags, const char* mountPoint,
                                         const char* fileSystemType, const char* source, uint32_t reachable);
// disc identifier, a status (0: unmounted), the mount point it had.
using DiskArbUnmountPostNotifyProc = void (*)(const char* diskIdentifier, int32_t status, const char* mountPoint);

// One change of the mount table.
struct DiskArbMessage {
    int32_t kind = 0;
    std::string diskIdentifier;
    uint32_t flags = 0;
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
    uint32_t reachable = 0;
};

// One line of the mount table.
struct DiskArbMount {
    int64_t mountID = -1;
    std::string device; // "major:minor"
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;
    bool readOnly = false;
};

struct DiskArbPort;
using DiskArbCallout = void (*)(DiskArbPort* port, const DiskArbMessage& message, void* context);

// The service's port (one per process); nullptr when the mount table cannot
// be watched.
DiskArbPort* DiskArbStart();
// Registers the handler of a kind (replacing an earlier one); false for an
// unknown kind.
bool DiskArbAddCallbackHandler(int32_t kind, void* handler, bool overwrite);
// Starts delivery: the discs mounted now are reported as appeared, then
// every change as it happens. Later calls change nothing.
void DiskArbUpdateClientFlags();
// Delivers the port's messages to the callout on the main run loop; false
// for no port or no callout.
bool DiskArbAddPortToMainRunLoop(DiskArbPort* port, DiskArbCallout callout, void* context);
// Decodes a message and calls the handler registered for its kind.
void DiskArbHandleMsg(const DiskArbMessage& message);

// The workspace's unmount-and-eject: the file system at the mount point is
// unmounted ("umount", an argument vector), then an optical drive's tray
// opens. Waits at most timeoutSeconds; false with the reason in *error.
bool DiskArbUnmountAndEjectDeviceAtPath(const std::string& mountPoint, double timeoutSeconds, std::string* error);

// The parts the watcher is made of.
std::vector<DiskArbMount> DiskArbParseMountInfo(const std::string& text);
// What the service says of one mount: the disc's identifier, its flags and
// whether it is reported at all.
bool DiskArbReportsMount(const DiskArbMount& mount);
std::string DiskArbIdentifier(const DiskArbMount& mount);
uint32_t DiskArbFlags(const DiskArbMount& mount);
// The messages that turn the table before into the table after: unmounts
// first, then appearances, each in table order.
std::vector<DiskArbMessage> DiskArbChanges(const std::vector<DiskArbMount>& before,
                                           const std::vector<DiskArbMount>& after);
