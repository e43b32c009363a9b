/*
 * Watches this process's mount table on a thread of its own and turns the differences between two
 * readings into messages for the main thread. A message goes from watch through post and flush to
 * deliver, which calls the client's callout or stores the message until one is given;
 * DiskArbHandleMsg then picks the handler. DiskArbStart must come first, since the calls that
 * register handlers or begin watching do nothing without a port. The port's mutex guards what the
 * watcher's start, the client's calls and the delivery share. Unmounting and ejecting needs no
 * port and reads the table afresh.
 */
#include "platform/diskarb/DiskArb.h"

#include "platform/loom/runloop/LMPerform.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace {

// Blanks, tabs, new lines and backslashes are written as octal escapes.
std::string unescapeMountField(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound on i makes sure three characters follow the backslash, and a first digit of at
        // most 3 keeps the value within one byte (\377 is 255). Any other backslash is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' &&
            field[i + 3] <= '7') {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank; for \134 it gives 64 + 24 + 4
            // = 92, a backslash.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The environment is read again at each call, so a changed list counts from the next lookup on.
// Empty names between colons are skipped.
std::set<std::string> discFileSystems()
{
    std::set<std::string> types{"iso9660", "udf"};
    if (const char* more = std::getenv("TORVEL_DISC_FILE_SYSTEMS")) {
        std::istringstream list(more);
        std::string type;
        while (std::getline(list, type, ':'))
            if (!type.empty())
                types.insert(type);
    }
    return types;
}

bool isOpticalDrive(const DiskArbMount& mount)
{
    const std::string_view source = mount.source;
    if (source.rfind("/dev/", 0) != 0)
        return false;
    const std::string name = std::filesystem::path(mount.source).filename();
    // The prefix must be followed by digits alone: "sr0" matches, while "sr" and "srv1" go on to
    // the device type check.
    for (std::string_view prefix : {"sr", "scd"})
        if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
            std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    // A SCSI device of type 5 (CD-ROM) by any other name.
    std::ifstream type("/sys/dev/block/" + mount.device + "/device/type");
    int scsiType = -1;
    // A type file that cannot be opened or read makes the extraction fail, and the answer is then
    // false.
    return type >> scsiType && scsiType == 5;
}

std::string readAll(int fd)
{
    std::string text;
    // The same descriptor is read again after each change, so it has to be rewound or the next
    // reading would start at the old end.
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    return text;
}

// Tries to open the mount point as a directory with this process's rights, and closes it at once;
// the result is a number because it goes into the message as it is.
uint32_t reachable(const std::string& mountPoint)
{
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    ::close(fd);
    return 1;
}

DiskArbMessage appearedMessage(const DiskArbMount& mount)
{
    DiskArbMessage message;
    message.kind = kDiskArbDiskAppeared;
    message.diskIdentifier = DiskArbIdentifier(mount);
    message.flags = DiskArbFlags(mount);
    message.mountPoint = mount.mountPoint;
    message.fileSystemType = mount.fileSystemType;
    message.source = mount.source;
    message.reachable = reachable(mount.mountPoint);
    return message;
}

} // namespace

// The mutex guards the callout, its context, both handlers, pending and started. The descriptors
// are set before the watcher starts and closed after it ends, so they need no lock. The unsent
// queue is used by the watcher thread alone and needs none either.
struct DiskArbPort {
    std::mutex mutex;
    DiskArbCallout callout = nullptr;
    void* context = nullptr;
    DiskArbDiskAppearedProc appeared = nullptr;
    DiskArbUnmountPostNotifyProc unmounted = nullptr;
    // Messages that arrived before a callout was given.
    std::deque<DiskArbMessage> pending;
    bool started = false;
    int mountsFd = -1;
    int stopFd = -1;
    std::thread watcher;

    ~DiskArbPort()
    {
        // The order matters: the write wakes the watcher from poll, join waits until it has left
        // watch, and only then may the descriptors it polls be closed. An eventfd takes a write of
        // eight bytes, hence the uint64_t.
        if (watcher.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t wrote = ::write(stopFd, &one, sizeof one);
            watcher.join();
        }
        if (mountsFd >= 0)
            ::close(mountsFd);
        if (stopFd >= 0)
            ::close(stopFd);
    }

    // Messages the main thread could not take yet (the application is
    // still being made); the watcher offers them again four times a second.
    std::deque<DiskArbMessage> unsent;

    // A new message goes behind those still waiting, so messages are handed over in the order of
    // the changes.
    void post(DiskArbMessage message)
    {
        unsent.push_back(std::move(message));
        flush();
    }

    // A message leaves the queue only after its hand-over succeeded. When LMPerformOnMainThread
    // throws, it stays at the front and later ones wait behind it. The queued call holds a bare
    // pointer to the port, so the port must outlive it.
    void flush()
    {
        while (!unsent.empty()) {
            try {
                LMPerformOnMainThread([this, message = unsent.front()] { deliver(message); }, false);
            } catch (const std::exception&) {
                return;
            }
            unsent.pop_front();
        }
    }

    void deliver(const DiskArbMessage& message)
    {
        DiskArbCallout to = nullptr;
        void* toContext = nullptr;
        {
            std::lock_guard lock(mutex);
            // Without a callout the message is kept; DiskArbAddPortToMainRunLoop picks it up under
            // the same mutex.
            if (!callout) {
                pending.push_back(message);
                return;
            }
            to = callout;
            toContext = context;
        }
        // Called with the mutex released, because the callout is expected to call
        // DiskArbHandleMsg, which locks the same non-recursive mutex.
        to(this, message, toContext);
    }

    // Reports the mounts of the first reading as appeared, then compares each new reading with the
    // last. The table keeps unreported mounts too; the filter is applied when messages are made.
    void watch()
    {
        std::vector<DiskArbMount> table = DiskArbParseMountInfo(readAll(mountsFd));
        for (const DiskArbMount& mount : table)
            if (DiskArbReportsMount(mount))
                post(appearedMessage(mount));
        for (;;) {
            pollfd fds[2] = {{mountsFd, POLLPRI, 0}, {stopFd, POLLIN, 0}};
            // With nothing unsent the thread sleeps until a descriptor wakes it; otherwise it
            // wakes after 250 ms to try the hand-over again.
            const int ready = ::poll(fds, 2, unsent.empty() ? -1 : 250);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "Torvel: the mount table is no longer watched: %s\n", std::strerror(errno));
                return;
            }
            // A stop request goes before everything else, and messages still unsent are dropped
            // with it.
            if (fds[1].revents)
                return;
            flush();
            // The kernel signals a changed mount table as a priority event, not as ordinary
            // readability. After a mere timeout revents is 0 and the table is not read again.
            if (!(fds[0].revents & (POLLPRI | POLLERR)))
                continue;
            std::vector<DiskArbMount> now = DiskArbParseMountInfo(readAll(mountsFd));
            // Only the two readings are compared, so a file system that came and went between them
            // yields no message.
            for (DiskArbMessage& message : DiskArbChanges(table, now))
                post(std::move(message));
            table = std::move(now);
        }
    }
};

namespace {

// Holds nothing until DiskArbStart succeeds. Being static, the port is destroyed at normal program
// exit, which stops the watcher.
std::unique_ptr<DiskArbPort>& thePort()
{
    static std::unique_ptr<DiskArbPort> port;
    return port;
}

} // namespace

// Splits each line at blanks first and decodes the escapes afterwards, so an escaped blank in a
// path cannot break a field in two. Lines that do not fit the layout are skipped without an error.
std::vector<DiskArbMount> DiskArbParseMountInfo(const std::string& text)
{
    std::vector<DiskArbMount> table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options))
            continue;
        std::string field;
        // The number of optional fields varies and may be zero, so they are skipped up to the lone
        // dash. If the line ends first, field still holds its last word and the check below
        // rejects the line.
        while (fields >> field && field != "-") {
        }
        DiskArbMount mount;
        std::string source;
        if (field != "-" || !(fields >> mount.fileSystemType >> source))
            continue;
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old value must be
        // removed first. The test of *end rejects numbers with trailing characters, such as "12x".
        errno = 0;
        const long long number = std::strtoll(id.c_str(), &end, 10);
        if (errno || end == id.c_str() || *end || number < 0 || device.find(':') == std::string::npos)
            continue;
        mount.mountID = number;
        mount.device = device;
        mount.mountPoint = unescapeMountField(mountPoint);
        mount.source = unescapeMountField(source);
        // Taken from the mount's own options, not from the super-options at the end of the line.
        // The comma in "ro," keeps a longer word that begins with "ro" from matching.
        mount.readOnly = options == "ro" || options.rfind("ro,", 0) == 0;
        table.push_back(std::move(mount));
    }
    return table;
}

bool DiskArbReportsMount(const DiskArbMount& mount)
{
    return mount.source.rfind("/dev/", 0) == 0 || (DiskArbFlags(mount) & kDiskArbIsCompactDisc);
}

std::string DiskArbIdentifier(const DiskArbMount& mount)
{
    // One device may be mounted at several places at once: the table's
    // number keeps each mount's identifier its own.
    const std::string number = std::to_string(mount.mountID);
    // The length and slash tests make sure there is a file name to use: a bare "/dev/" would give
    // an empty one, so it falls through to the "mount-" form.
    if (mount.source.rfind("/dev/", 0) == 0 && mount.source.size() > 5 && mount.source.back() != '/')
        return std::filesystem::path(mount.source).filename().string() + "-" + number;
    return "mount-" + number;
}

uint32_t DiskArbFlags(const DiskArbMount& mount)
{
    uint32_t flags = mount.readOnly ? kDiskArbIsReadOnly : 0;
    // The type is tested first, so the drive lookup, which may read a file under /sys, is skipped
    // for known disc types. A read-only iso9660 mount gets 0x08 | 0x40 = 0x48.
    if (discFileSystems().count(mount.fileSystemType) || isOpticalDrive(mount))
        flags |= kDiskArbIsCompactDisc;
    return flags;
}

// A mount counts as the same only if both number and mount point agree, so a moved one gives an
// unmount and an appearance. A change of other fields alone, such as a remount as read-only, gives
// no message.
std::vector<DiskArbMessage> DiskArbChanges(const std::vector<DiskArbMount>& before, const std::vector<DiskArbMount>& after)
{
    auto holds = [](const std::vector<DiskArbMount>& table, const DiskArbMount& mount) {
        return std::any_of(table.begin(), table.end(), [&](const DiskArbMount& other) {
            return other.mountID == mount.mountID && other.mountPoint == mount.mountPoint;
        });
    };
    std::vector<DiskArbMessage> changes;
    for (const DiskArbMount& mount : before) {
        if (holds(after, mount) || !DiskArbReportsMount(mount))
            continue;
        // Flags and reachable keep their zero defaults, as the unmount handler is passed neither.
        DiskArbMessage message;
        message.kind = kDiskArbUnmountPostNotify;
        message.diskIdentifier = DiskArbIdentifier(mount);
        message.mountPoint = mount.mountPoint;
        message.fileSystemType = mount.fileSystemType;
        message.source = mount.source;
        changes.push_back(std::move(message));
    }
    for (const DiskArbMount& mount : after)
        if (!holds(before, mount) && DiskArbReportsMount(mount))
            changes.push_back(appearedMessage(mount));
    return changes;
}

DiskArbPort* DiskArbStart()
{
    std::unique_ptr<DiskArbPort>& port = thePort();
    if (port)
        return port.get();
    auto made = std::make_unique<DiskArbPort>();
    made->mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    made->stopFd = ::eventfd(0, EFD_CLOEXEC);
    // The port is stored only when both descriptors are open, because watch uses them unchecked.
    // On failure the destructor of made closes whichever one did open.
    if (made->mountsFd < 0 || made->stopFd < 0) {
        std::fprintf(stderr, "Torvel: the mount table cannot be watched: %s\n", std::strerror(errno));
        return nullptr;
    }
    port = std::move(made);
    return port.get();
}

// The pointer is cast to the function type of its kind, so it must have exactly that signature. A
// null handler switches the kind off, since DiskArbHandleMsg tests for it. False is also returned
// before DiskArbStart has succeeded.
bool DiskArbAddCallbackHandler(int32_t kind, void* handler, bool)
{
    DiskArbPort* port = thePort().get();
    if (!port)
        return false;
    std::lock_guard lock(port->mutex);
    if (kind == kDiskArbDiskAppeared)
        port->appeared = reinterpret_cast<DiskArbDiskAppearedProc>(handler);
    else if (kind == kDiskArbUnmountPostNotify)
        port->unmounted = reinterpret_cast<DiskArbUnmountPostNotifyProc>(handler);
    else
        return false;
    return true;
}

// Handlers should be registered before messages reach the callout, because DiskArbHandleMsg drops
// a message whose kind has no handler. The started flag is tested and set under the mutex, so only
// one watcher is created.
void DiskArbUpdateClientFlags()
{
    DiskArbPort* port = thePort().get();
    if (!port)
        return;
    std::lock_guard lock(port->mutex);
    if (port->started)
        return;
    port->started = true;
    port->watcher = std::thread([port] { port->watch(); });
}

bool DiskArbAddPortToMainRunLoop(DiskArbPort* port, DiskArbCallout callout, void* context)
{
    if (!port || !callout)
        return false;
    std::deque<DiskArbMessage> waiting;
    {
        std::lock_guard lock(port->mutex);
        port->callout = callout;
        port->context = context;
        // Setting the callout and taking the stored messages under one lock means that each
        // message is either in waiting or goes to the new callout, never both. The stored ones are
        // then delivered on the caller's thread before this returns.
        waiting.swap(port->pending);
    }
    for (const DiskArbMessage& message : waiting)
        callout(port, message, context);
    return true;
}

void DiskArbHandleMsg(const DiskArbMessage& message)
{
    DiskArbPort* port = thePort().get();
    if (!port)
        return;
    DiskArbDiskAppearedProc appeared = nullptr;
    DiskArbUnmountPostNotifyProc unmounted = nullptr;
    {
        // The handlers are copied under the lock and called without it, so a handler may itself
        // register another. The texts they receive belong to the message and are valid only during
        // the call.
        std::lock_guard lock(port->mutex);
        appeared = port->appeared;
        unmounted = port->unmounted;
    }
    if (message.kind == kDiskArbDiskAppeared && appeared)
        appeared(message.diskIdentifier.c_str(), message.flags, message.mountPoint.c_str(),
                 message.fileSystemType.c_str(), message.source.c_str(), message.reachable);
    else if (message.kind == kDiskArbUnmountPostNotify && unmounted)
        unmounted(message.diskIdentifier.c_str(), 0, message.mountPoint.c_str());
}

// Blocks the calling thread until umount has ended or the time is up. The error text is written
// only on failure, and a null error is allowed.
bool DiskArbUnmountAndEjectDeviceAtPath(const std::string& mountPoint, double timeoutSeconds, std::string* error)
{
    auto fail = [error](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (mountPoint.empty() || mountPoint.front() != '/')
        return fail("not a mount point: " + mountPoint);
    // The device is looked up before the unmount takes it out of the table.
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    const DiskArbMount* found = nullptr;
    const std::vector<DiskArbMount> table = DiskArbParseMountInfo(text.str());
    // The loop does not stop at the first match: with several file systems stacked on one mount
    // point, the last line listed is used.
    for (const DiskArbMount& mount : table)
        if (mount.mountPoint == mountPoint)
            found = &mount;
    if (!found)
        return fail("nothing is mounted at " + mountPoint);
    // Asks for the drive itself and not for the disc flag, so an iso9660 image on a loop device is
    // unmounted but not ejected.
    const bool optical = isOpticalDrive(*found);
    const std::string device = found->source;

    // No shell is involved, so blanks and quotes in the path need no escaping, and "--" keeps the
    // path from being read as an option. The argv pointers refer into these strings, which must
    // not change until the child is started.
    std::vector<std::string> arguments{"umount", "--", mountPoint};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawnp returns the error number itself, so status and not errno is turned into text.
    if (const int status = ::posix_spawnp(&child, "umount", nullptr, nullptr, argv.data(), environ); status != 0)
        return fail(std::string("umount could not be started: ") + std::strerror(status));
    // A steady clock is not moved by changes of the system time. The limit covers umount alone;
    // the eject below is not timed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return fail(std::string("umount: ") + std::strerror(errno));
        // After the kill a blocking waitpid collects the child, which would otherwise remain as a
        // zombie.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return fail("umount did not finish in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("umount refused to unmount " + mountPoint);
    if (!optical)
        return true;
    // From here on the file system is already unmounted, even if false is returned. O_NONBLOCK
    // lets a CD-ROM device be opened without a readable disc in it.
    const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(device + ": " + std::strerror(errno));
    const int ejected = ::ioctl(fd, CDROMEJECT, 0);
    // Saved at once, because close may overwrite errno.
    const int reason = errno;
    ::close(fd);
    if (ejected != 0)
        return fail(device + " did not eject: " + std::strerror(reason));
    return true;
}
