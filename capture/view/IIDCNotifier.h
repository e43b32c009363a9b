#pragma once
// The camera notifier: a thread of its own watches for digital cameras
// coming and going (IIDC units on the IEEE 1394 bus, the machine's video
// capture devices and the simulated cameras) and tells the main thread with
// IIDCDeviceNotifcation (status "IIDCDeviceAdded" with the vendor and model,
// "IIDCDeviceRemoved", "IIDCDeviceSuspended", "IIDCDeviceResumed"); the
// built-in camera's iris (privacy shutter) arrives as
// IIDCOculetIrisNotification with "kOculetIrisOpen", "kOculetIrisClosed" or
// "kOculetIrisStateUnknown". Observers always run on the main thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* IIDCDeviceNotifcation = "IIDCDeviceNotifcation";
inline constexpr const char* IIDCOculetIrisNotification = "IIDCOculetIrisNotification";
inline constexpr const char* IIDCDeviceStatusKey = "IIDCDeviceStatusKey";
inline constexpr const char* IIDCDeviceVendorKey = "IIDCDeviceVendorKey";
inline constexpr const char* IIDCDeviceModelKey = "IIDCDeviceModelKey";
inline constexpr const char* IIDCDeviceAdded = "IIDCDeviceAdded";
inline constexpr const char* IIDCDeviceRemoved = "IIDCDeviceRemoved";
inline constexpr const char* IIDCDeviceSuspended = "IIDCDeviceSuspended";
inline constexpr const char* IIDCDeviceResumed = "IIDCDeviceResumed";
inline constexpr const char* kOculetIrisStatusKey = "kOculetIrisStatusKey";
inline constexpr const char* kOculetIrisOpen = "kOculetIrisOpen";
inline constexpr const char* kOculetIrisClosed = "kOculetIrisClosed";
inline constexpr const char* kOculetIrisStateUnknown = "kOculetIrisStateUnknown";

class IIDCNotifier {
public:
    // The first call starts the watching thread; later calls do nothing.
    // Folders named before are watched too (where simulated cameras' films
    // come and go).
    static void start();
    static void watchFolder(const std::string& folder);
    // Ends the watching thread (quitting).
    static void stop();
    static bool oculetIrisIsOpen();
    static int32_t oculetFirmwareVersion();

    // The iris driver's state text to its status ("login failed" before
    // "open" before "closed"; anything else unknown), remembered as the
    // iris being open or not, and posted.
    static const char* postNoteForIrisStateString(const std::string& state);
    static const char* irisStatusForStateString(const std::string& state);
    // The firmware revision text as a three-digit number: the dots taken
    // out, times 10 when it is 99 or less ("1.0.2" 102, "1.2" 120); 0 when
    // it holds no number.
    static int32_t firmwareVersionFromRevision(const std::string& revision);
    static void setFirmwareVersion(int32_t version);
};

// Configuration ROM of an IEEE 1394 node, as big-endian quadlets.
// The text of a textual descriptor leaf: the leaf at quadlet `offset` of the
// ROM, its length taken from its header quadlet, checked against the ROM's
// end and capped at 64 quadlets; its text is the bytes from offset 8 of the
// leaf's data (after the two descriptor quadlets) as ASCII, with control
// characters trimmed from both ends. False when the leaf does not fit.
bool IIDCReadTextLeaf(const std::vector<uint32_t>& rom, size_t offset, std::string* text);
// The vendor (key 1) and model (key 2) leaves of the unit-dependent
// directory (key 0x14) of the unit directory at quadlet `unitDirectory`;
// false when a directory or a leaf is missing or does not fit.
bool IIDCReadCameraNames(const std::vector<uint32_t>& rom, size_t unitDirectory, std::string* vendor,
                         std::string* model);
