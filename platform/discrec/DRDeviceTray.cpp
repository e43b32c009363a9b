/*
 * Asks and moves the tray of an optical drive through Linux CD-ROM ioctls, and tells from the
 * kernel's mount table whether its medium is in use. Each call opens the device afresh and closes
 * it again, so no state is kept between calls. An address that cannot be opened counts as busy,
 * with its tray neither open nor movable.
 */
#include "platform/discrec/DRDevice.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The drive's device, opened without waiting for a medium; -1 for anything
// that is not a block device.
int openDrive(const std::string& address)
{
    struct stat info {};
    if (address.rfind("/dev/", 0) != 0 || ::stat(address.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return -1;
    return ::open(address.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool isMounted(const std::string& address)
{
    std::error_code error;
    // Resolves links, so that a drive given as /dev/cdrom matches a mount of /dev/sr0. If that
    // fails, only an exact match of the text counts.
    const std::filesystem::path drive = std::filesystem::canonical(address, error);
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // The number of fields before the separator varies, so parsing starts after it: "...
        // shared:1 - iso9660 /dev/sr0 ro" gives type iso9660 and source /dev/sr0.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream fields(line.substr(dash + 3));
        std::string type, source;
        if (!(fields >> type >> source) || source.rfind("/dev/", 0) != 0)
            continue;
        std::error_code sourceError;
        if (source == address || (!error && std::filesystem::canonical(source, sourceError) == drive && !sourceError))
            return true;
    }
    return false;
}

bool driveCall(const std::string& address, unsigned long request)
{
    const int fd = openDrive(address);
    if (fd < 0)
        return false;
    const bool done = ::ioctl(fd, request, 0) == 0;
    ::close(fd);
    return done;
}

} // namespace

bool DRDeviceMediaIsBusy(const std::string& address)
{
    const int fd = openDrive(address);
    if (fd < 0)
        return true;
    ::close(fd);
    return isMounted(address);
}

bool DRDeviceTrayIsOpen(const std::string& address)
{
    const int fd = openDrive(address);
    if (fd < 0)
        return false;
    // A failed call gives -1, which is not CDS_TRAY_OPEN, and so reads as not open.
    const int status = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT);
    ::close(fd);
    return status == CDS_TRAY_OPEN;
}

bool DRDeviceOpenTray(const std::string& address)
{
    return driveCall(address, CDROMEJECT);
}

bool DRDeviceCloseTray(const std::string& address)
{
    return driveCall(address, CDROMCLOSETRAY);
}
