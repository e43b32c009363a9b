/*
 * Compares full listings of the attached cameras, taken one after another, and turns the
 * differences into notifications. A single static Watcher holds the folder list, the thread, the
 * eventfd that ends it and the latest camera count, while the iris state and firmware version sit
 * in separate atomics. The thread in Watch lists the cameras, posts what was added or removed,
 * then sleeps until inotify or the eventfd wakes it. FireWire cameras are found by walking each
 * node's configuration ROM from root directory to unit directory to name leaves, with bounds
 * checks at every hop. Folders have to be named before start(), because the thread copies the list
 * only once.
 */
#include "capture/view/IIDCNotifier.h"

#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/media/KSVideoDigitizer.h"
#include "platform/power/PMActivity.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

std::atomic<bool> sOculetIrisOpen{false};
std::atomic<int32_t> sOculetFirmwareVersion{0};

struct Watcher {
    // A program that ends without stopping the watch still ends the thread.
    ~Watcher()
    {
        // Destroying a std::thread that is still joinable calls std::terminate, so the thread is
        // either joined or, when the wake-up cannot be written, detached.
        if (thread.joinable()) {
            const uint64_t one = 1;
            if (write(wake, &one, sizeof one) == sizeof one)
                thread.join();
            else
                thread.detach();
        }
    }
    std::mutex lock;
    std::vector<std::string> folders;
    std::thread thread;
    // How many cameras the last look found (for the sleep and wake notices).
    std::atomic<size_t> present{0};
    // An eventfd that becomes readable when the thread should end; -1 while there is none.
    int wake = -1;
    bool started = false;
};

Watcher& TheWatcher()
{
    // Built on first use and shared by the notifier's static methods, the watching thread and the
    // sleep callback.
    static Watcher watcher;
    return watcher;
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 0x7F can give.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void PostNote(const char* name, std::vector<std::pair<std::string, std::string>> info)
{
    // The info is moved into the closure because the caller may have gone on by the time it runs.
    // The name is kept only as a pointer, so it must outlive the call, as the header's string
    // constants do.
    LMPerformOnMainThread(
        [name, info = std::move(info)] {
            auto userInfo = LMMutableDictionary::dictionary();
            for (const auto& [key, value] : info)
                userInfo->setObject(LMString::string(value), key);
            LMNotificationCenter::defaultCenter().postNotificationName(name, nullptr, userInfo);
        },
        false);
}

// Quadlet i of the ROM; 0 past its end.
uint32_t Quadlet(const std::vector<uint32_t>& rom, size_t i)
{
    return i < rom.size() ? rom[i] : 0;
}

// The entries of the directory at quadlet `at`: (key, value, quadlet of the
// entry), its length checked against the ROM.
bool ReadDirectory(const std::vector<uint32_t>& rom, size_t at, std::vector<std::tuple<uint8_t, uint32_t, size_t>>* out)
{
    // This check comes first so that the subtraction below cannot wrap around. Entries are
    // appended to `out`, which is not cleared, so callers pass an empty vector.
    if (at >= rom.size())
        return false;
    const size_t length = rom[at] >> 16;
    // The directory must lie inside the ROM (a ROM has at most 256 quadlets).
    if (length > rom.size() - at - 1 || length > 255)
        return false;
    for (size_t i = 1; i <= length; ++i) {
        // The top 8 bits are the key and the low 24 the value: 0xD1000004 gives key 0xD1 and value
        // 4. The entry's own position is kept because Target counts offsets from it.
        const uint32_t entry = rom[at + i];
        out->emplace_back(static_cast<uint8_t>(entry >> 24), entry & 0xFFFFFF, at + i);
    }
    return true;
}

// The quadlet an entry's offset value points at (leaves and directories).
bool Target(const std::vector<uint32_t>& rom, size_t entryAt, uint32_t value, size_t* target)
{
    // Offsets count quadlets from the entry itself, so value 4 in the entry at quadlet 8 leads to
    // quadlet 12. Zero would point back at the entry and is refused, as are a sum that wraps and a
    // target past the ROM's end.
    const size_t to = entryAt + value;
    if (value == 0 || to < entryAt || to >= rom.size())
        return false;
    *target = to;
    return true;
}

// The cameras present now, each under a key of its own: IIDC units of the
// IEEE 1394 bus (their vendor and model from the configuration ROM) and the
// grabber's devices.
struct Camera {
    std::string vendor;
    std::string model;
};

void AddIIDCUnits(std::map<std::string, Camera>* cameras)
{
    // The bus's nodes are the character devices "/dev/fw<n>"; the kernel
    // shows each one's configuration ROM in its device folder, reached
    // through its device number.
    std::vector<std::string> nodes;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Takes "fw0" or "fw12", but not a bare "fw" or a name with anything except digits
            // after it.
            if (name.size() > 2 && name.rfind("fw", 0) == 0 &&
                name.find_first_not_of("0123456789", 2) == std::string::npos) {
                struct stat status{};
                if (stat(("/dev/" + name).c_str(), &status) == 0 && S_ISCHR(status.st_mode))
                    nodes.push_back("/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                                    std::to_string(minor(status.st_rdev)));
            }
        }
        closedir(dir);
    }
    for (const std::string& node : nodes) {
        std::ifstream in(node + "/config_rom", std::ios::binary);
        std::vector<uint32_t> rom;
        uint32_t quadlet = 0;
        // The kernel hands the ROM over in the machine's own byte order.
        while (rom.size() < 256 && in.read(reinterpret_cast<char*>(&quadlet), 4))
            rom.push_back(quadlet);
        if (rom.empty())
            continue;
        // The top byte of the first quadlet counts the quadlets of the block after it, and the
        // root directory follows that block: a count of 4 puts the root at quadlet 5.
        const size_t root = 1 + (rom[0] >> 24);
        std::vector<std::tuple<uint8_t, uint32_t, size_t>> entries;
        if (!ReadDirectory(rom, root, &entries))
            continue;
        for (const auto& [key, value, at] : entries) {
            size_t unit = 0;
            // 0xD1 is type 3 (a directory) in the top two bits and key 0x11 in the low six, the
            // same split IIDCReadCameraNames uses.
            if (key != 0xD1 || !Target(rom, at, value, &unit))
                continue;
            std::vector<std::tuple<uint8_t, uint32_t, size_t>> unitEntries;
            if (!ReadDirectory(rom, unit, &unitEntries))
                continue;
            // Both stay 0 when their entry is missing, and the test below then rejects the unit.
            uint32_t specifier = 0, version = 0;
            for (const auto& [k, v, a] : unitEntries) {
                if (k == 0x12)
                    specifier = v;
                if (k == 0x13)
                    version = v;
            }
            if (specifier != 0xA02D || (version != 0x100 && version != 0x101 && version != 0x102))
                continue;
            Camera camera;
            // A camera whose names cannot be read is not reported.
            if (IIDCReadCameraNames(rom, unit, &camera.vendor, &camera.model))
                (*cameras)["1394:" + node + ":" + std::to_string(unit)] = camera;
        }
    }
}

std::map<std::string, Camera> PresentCameras()
{
    std::map<std::string, Camera> cameras;
    AddIIDCUnits(&cameras);
    // The "video:" and "1394:" prefixes keep the two sources from sharing a key. These devices
    // give only a name, so it serves as the model and the vendor stays empty.
    for (const KSVideoDigitizerDevice& device : KSListVideoDigitizers())
        cameras["video:" + device.name] = Camera{std::string(), device.name};
    return cameras;
}

void Watch(int wake)
{
    // The watches are placed before the first listing, so a device that arrives while the listing
    // runs still leaves an event to wake the poll. Non-blocking mode lets the draining loop
    // further down end once the queue is empty.
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify >= 0) {
        inotify_add_watch(notify, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
        std::vector<std::string> folders;
        {
            // The list is copied under the lock because watchFolder may be changing it from
            // another thread.
            std::lock_guard hold(TheWatcher().lock);
            folders = TheWatcher().folders;
        }
        for (const std::string& folder : folders)
            inotify_add_watch(notify, folder.c_str(),
                              IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
    }
    std::map<std::string, Camera> known;
    bool first = true;
    for (;;) {
        std::map<std::string, Camera> now = PresentCameras();
        // Cameras present when watching starts are reported as they come.
        for (const auto& [key, camera] : now)
            if (first || !known.count(key))
                PostNote(IIDCDeviceNotifcation, {{IIDCDeviceStatusKey, IIDCDeviceAdded},
                                                 {IIDCDeviceVendorKey, camera.vendor},
                                                 {IIDCDeviceModelKey, camera.model}});
        for (const auto& [key, camera] : known)
            if (!now.count(key))
                PostNote(IIDCDeviceNotifcation, {{IIDCDeviceStatusKey, IIDCDeviceRemoved}});
        known = std::move(now);
        // Stored for the sleep callback, which reads it without touching this thread's own map.
        TheWatcher().present = known.size();
        first = false;
        pollfd fds[2] = {{wake, POLLIN, 0}, {notify, POLLIN, 0}};
        // Every camera kind has its device node in /dev (or its film in a
        // watched folder): the thread sleeps until one comes or goes.
        const int ready = poll(fds, notify >= 0 ? 2 : 1, notify >= 0 ? -1 : 2000);
        if (ready > 0 && (fds[0].revents & POLLIN))
            break;
        if (ready > 0 && notify >= 0 && (fds[1].revents & POLLIN)) {
            // The events are read only to empty the queue, since the next full listing shows what
            // changed. Left unread, they would make the following poll return at once.
            char events[4096];
            while (read(notify, events, sizeof events) > 0) {
            }
            // A device node appears before it can be opened: let it settle.
            uint64_t ignored = 0;
            pollfd settle{wake, POLLIN, 0};
            // The 200 ms wait also listens to the eventfd, so stopping does not have to sit it
            // out.
            if (poll(&settle, 1, 200) > 0 && read(wake, &ignored, sizeof ignored) >= 0)
                break;
        }
    }
    if (notify >= 0)
        close(notify);
}

} // namespace

void IIDCNotifier::watchFolder(const std::string& folder)
{
    std::lock_guard hold(TheWatcher().lock);
    // Empty names and repeats are dropped. A folder added after the thread has copied the list is
    // not watched.
    if (!folder.empty() && std::find(TheWatcher().folders.begin(), TheWatcher().folders.end(), folder) ==
                               TheWatcher().folders.end())
        TheWatcher().folders.push_back(folder);
}

void IIDCNotifier::start()
{
    Watcher& watcher = TheWatcher();
    std::lock_guard hold(watcher.lock);
    if (watcher.started)
        return;
    watcher.wake = eventfd(0, EFD_CLOEXEC);
    // `started` is still false here, so a later call can try again.
    if (watcher.wake < 0)
        return;
    watcher.started = true;
    const int wake = watcher.wake;
    watcher.thread = std::thread([wake] { Watch(wake); });
    // The machine's sleep suspends the cameras, its waking resumes them.
    PMWatchSleep([](bool goingToSleep) {
        // Posts one notice per camera counted at the last listing, with the status alone.
        const size_t cameras = TheWatcher().present;
        for (size_t i = 0; i < cameras; ++i)
            PostNote(IIDCDeviceNotifcation,
                     {{IIDCDeviceStatusKey, goingToSleep ? IIDCDeviceSuspended : IIDCDeviceResumed}});
    });
}

void IIDCNotifier::stop()
{
    Watcher& watcher = TheWatcher();
    std::thread thread;
    {
        std::lock_guard hold(watcher.lock);
        if (!watcher.thread.joinable())
            return;
        const uint64_t one = 1;
        if (write(watcher.wake, &one, sizeof one) < 0)
            return;
        // The thread object is moved out so that join() runs without the lock. Watch takes the
        // same lock as it starts, and joining while holding it could leave both waiting for ever.
        thread = std::move(watcher.thread);
    }
    PMWatchSleep(nullptr);
    thread.join();
    // Closed only after the join, because the thread polls this descriptor until it ends.
    // `started` stays true, so start() does nothing after this.
    close(watcher.wake);
    watcher.wake = -1;
}

bool IIDCNotifier::oculetIrisIsOpen()
{
    return sOculetIrisOpen;
}

int32_t IIDCNotifier::oculetFirmwareVersion()
{
    return sOculetFirmwareVersion;
}

void IIDCNotifier::setFirmwareVersion(int32_t version)
{
    sOculetFirmwareVersion = version;
}

const char* IIDCNotifier::irisStatusForStateString(const std::string& state)
{
    const std::string lower = Lower(state);
    if (lower.find("login failed") != std::string::npos)
        return kOculetIrisStateUnknown;
    if (lower.find("open") != std::string::npos)
        return kOculetIrisOpen;
    if (lower.find("closed") != std::string::npos)
        return kOculetIrisClosed;
    return kOculetIrisStateUnknown;
}

const char* IIDCNotifier::postNoteForIrisStateString(const std::string& state)
{
    const char* status = irisStatusForStateString(state);
    // This compares pointers, not text, which works because irisStatusForStateString returns these
    // same constants. The flag is set before posting, so an observer that asks oculetIrisIsOpen
    // finds it already updated.
    sOculetIrisOpen = status == kOculetIrisOpen;
    PostNote(IIDCOculetIrisNotification, {{kOculetIrisStatusKey, status}});
    return status;
}

int32_t IIDCNotifier::firmwareVersionFromRevision(const std::string& revision)
{
    // Without the dots, "2.1.4" becomes "214" and stays 214, while "3" becomes 3 and then 30.
    std::string digits;
    for (char c : revision)
        if (c != '.')
            digits += c;
    int32_t value = 0;
    size_t i = 0;
    while (i < digits.size() && std::isspace(static_cast<unsigned char>(digits[i])))
        ++i;
    // Stops at the first character that is not a digit. The limit on `value` is tested before each
    // multiplication, so the result is at most 999999999 and fits in int32_t.
    for (; i < digits.size() && std::isdigit(static_cast<unsigned char>(digits[i])) && value < 100000000; ++i)
        value = value * 10 + (digits[i] - '0');
    return value <= 99 ? value * 10 : value;
}

bool IIDCReadTextLeaf(const std::vector<uint32_t>& rom, size_t offset, std::string* text)
{
    if (offset >= rom.size())
        return false;
    size_t length = rom[offset] >> 16;
    // The leaf must lie inside the ROM; a long one is cut to 64 quadlets.
    if (length > rom.size() - offset - 1)
        return false;
    length = std::min<size_t>(length, 64);
    // The two descriptor quadlets must be there. A length of exactly 2 succeeds with empty text.
    if (length < 2)
        return false;
    std::string bytes;
    // Quadlets 1 and 2 of the leaf are the descriptor, so text starts at 3. Each quadlet is
    // unpacked from its high byte down: 0x43616D00 gives "Cam" and a zero byte, which the trimming
    // below removes when it ends the text.
    for (size_t i = 3; i <= length; ++i) {
        const uint32_t q = rom[offset + i];
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((q >> shift) & 0xFF);
    }
    for (char& c : bytes)
        if (static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    size_t begin = 0, end = bytes.size();
    while (begin < end && control(bytes[begin]))
        ++begin;
    while (end > begin && control(bytes[end - 1]))
        --end;
    *text = bytes.substr(begin, end - begin);
    return true;
}

bool IIDCReadCameraNames(const std::vector<uint32_t>& rom, size_t unitDirectory, std::string* vendor,
                         std::string* model)
{
    std::vector<std::tuple<uint8_t, uint32_t, size_t>> entries;
    if (!ReadDirectory(rom, unitDirectory, &entries))
        return false;
    size_t dependent = 0;
    bool found = false;
    // The low six bits hold the key and the top two the type, where 3 is a directory, so the entry
    // sought has the whole byte 0xD4.
    for (const auto& [key, value, at] : entries)
        if ((key & 0x3F) == 0x14 && (key >> 6) == 3)
            found = Target(rom, at, value, &dependent);
    if (!found)
        return false;
    std::vector<std::tuple<uint8_t, uint32_t, size_t>> names;
    if (!ReadDirectory(rom, dependent, &names))
        return false;
    bool haveVendor = false, haveModel = false;
    for (const auto& [key, value, at] : names) {
        size_t leaf = 0;
        // Type 2 marks a leaf, so the names come from key bytes 0x81 and 0x82; other entries are
        // skipped.
        if ((key >> 6) != 2 || !Target(rom, at, value, &leaf))
            continue;
        if ((key & 0x3F) == 1)
            haveVendor = IIDCReadTextLeaf(rom, leaf, vendor);
        else if ((key & 0x3F) == 2)
            haveModel = IIDCReadTextLeaf(rom, leaf, model);
    }
    // Both names are required. On false, one of the outputs may already have been written, so
    // callers should use them only on true.
    return haveVendor && haveModel;
}
