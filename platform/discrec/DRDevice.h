#pragma once
// The disc-burning framework: the machine's burners and the medium in each,
// and a folder burnt as a data disc (ISO 9660 with Joliet and Rock Ridge
// names). Drives are the optical drives the burning library finds, or a
// file standing in for a drive ("stdio:" and a path), which the burning
// library writes as it would a blank rewritable DVD.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Media types of a drive's medium.
enum class DRMediaType { None, CDROM, CDR, CDRW, DVDROM, DVDR, DVDRW, DVDPlusR, DVDPlusRW, DVDRAM, Other };

// How well the framework supports a drive.
enum class DRSupportLevel { Unsupported, AppleSupported, AppleShipping, VendorSupported };

struct DRDeviceInfo {
    std::string address; // what DRBurnFolder takes
    std::string name;    // vendor and product
    DRSupportLevel supportLevel = DRSupportLevel::Unsupported;
    bool canWriteCD = false;
    bool canWriteDVD = false;
};

struct DRMediaInfo {
    DRMediaType type = DRMediaType::None;
    uint64_t blocksUsed = 0;
    uint64_t blocksFree = 0;
};

// The burners of the machine, found anew each call (the burning library
// looks at every optical drive; none when it cannot start), then the files
// named in TORVEL_DISC_BURNER_FILES (paths separated by colons) as drives.
std::vector<DRDeviceInfo> DRDevices();
// One drive by its address: its facts and its medium; none when it cannot
// be opened.
std::optional<DRDeviceInfo> DRDeviceAtAddress(const std::string& address, DRMediaInfo* media);

struct DRBurnProgress {
    double fraction = 0; // 0 to 1
    bool writing = false;
};

// Burns the folder as the one folder (of the same name) inside a disc
// named volumeName, onto the drive at the address. The callback is called
// about ten times a second while the burn runs, on the calling thread;
// answering false cancels it. Answers an empty text when the disc was
// written well, else what failed.
std::string DRBurnFolder(const std::string& address, const std::string& volumeName, const std::string& folder,
                         const std::function<bool(const DRBurnProgress&)>& progress);

// The tray of the drive at an address that names a device ("/dev/sr0"): a
// drive whose medium is mounted, that cannot be opened or that is a file
// standing in for a drive has its medium busy; the others answer whether
// their tray is open and open or close it (false when the drive refuses).
bool DRDeviceMediaIsBusy(const std::string& address);
bool DRDeviceTrayIsOpen(const std::string& address);
bool DRDeviceOpenTray(const std::string& address);
bool DRDeviceCloseTray(const std::string& address);
