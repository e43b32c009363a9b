// The process manager: registered applications of the session are listed
// while they run, with their signatures; a copy that ended is not. The
// desktop's opener gets its target as one argument, never through a shell.
#include "platform/flint/FLProcesses.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <optional>
#include <vector>

namespace {

struct Listed {
    uint32_t pid;
    OSType signature;
    std::string name;
};

// Walks the process list from kNoProcess, with GetNextProcess advancing the serial number in place
// until it returns something other than noErr. An entry whose details cannot be read is left out,
// as a process may end between the two calls.
std::vector<Listed> listed()
{
    std::vector<Listed> result;
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr) {
        Str31 name;
        ProcessInfoRec info{};
        // The record states its own size, and the call refuses one that is too short, as a later
        // test shows with 10. The name is written to the buffer supplied here.
        info.processInfoLength = sizeof info;
        info.processName = name;
        // The name is a Pascal string: byte 0 holds the length and the text starts at byte 1, so
        // "Torvel" is a 6 followed by six characters.
        if (GetProcessInformation(&psn, &info) == noErr)
            result.push_back({psn.lowLongOfPSN, info.processSignature, std::string(reinterpret_cast<char*>(name + 1), name[0])});
    }
    return result;
}

// A child that registers itself and waits; the pipe says when it is listed.
pid_t startRegisteredChild(OSType signature)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        // Each side closes the pipe end it does not use.
        close(ready[0]);
        // Nothing of the test's output stays open here, and it ends on its own.
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // The default action of the alarm signal ends the process, so a child left behind by a
        // failed test lasts a minute at most.
        alarm(60);
        // One byte carries the result to the parent: 'y' once registered, 'n' when registration
        // failed.
        char ok = FLRegisterProcess(signature, "Child") == noErr ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        pause();
        // Leaves without running exit handlers or flushing stream buffers that were copied from
        // the parent by fork.
        _exit(0);
    }
    // With the parent's write end still open, the read below would block forever if the child died
    // before writing; closed, it returns 0 and the start counts as failed.
    close(ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || ok != 'y') {
        close(ready[0]);
        return -1;
    }
    close(ready[0]);
    return child;
}

// The variable's value while the test runs, then the old one again.
class ScopedVariable {
public:
    // An empty optional removes the variable, which differs from setting it to an empty string.
    // The old value is copied first, because the pointer from getenv may not survive the change.
    ScopedVariable(const char* name, std::optional<std::string> value) : mName(name)
    {
        if (const char* old = std::getenv(name))
            mOld = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedVariable() { mOld ? setenv(mName, mOld->c_str(), 1) : unsetenv(mName); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the uses here pass string
    // literals.
    const char* mName;
    // Stays empty when the variable did not exist, so the destructor unsets it again.
    std::optional<std::string> mOld;
};

TEST(FLProcesses, TheRuntimeFolderIsAlwaysPrivateAndOneForEveryUser)
{
    namespace fs = std::filesystem;
    torvel::testsupport::TempFolder root("torvel-runtime-rule");
    const fs::path base = root.path();
    const std::string uid = std::to_string(geteuid());
    fs::create_directory(base / "private");
    // The mode is set in a separate step because the one given at creation is narrowed by the
    // umask.
    chmod((base / "private").c_str(), 0700);
    fs::create_symlink(base / "private", base / "link");
    fs::create_directory(base / "open");
    chmod((base / "open").c_str(), 0755);
    fs::create_directory(base / "tmp");
    fs::create_directory(base / "home");
    // A shared name someone else took: another owner where the test may
    // give one away, else a folder open to everyone.
    fs::create_directory(base / "taken");
    fs::create_directory(base / "taken" / ("torvel-runtime-" + uid));
    // Root can hand the folder to another user, here number 65534. Without that right, or if it
    // fails, mode 0777 makes the folder unacceptable in another way, so the same expectation holds
    // for both.
    if (geteuid() != 0 || chown((base / "taken" / ("torvel-runtime-" + uid)).c_str(), 65534, 65534) != 0)
        chmod((base / "taken" / ("torvel-runtime-" + uid)).c_str(), 0777);

    struct Case {
        const char* what;
        std::optional<std::string> runtime;
        // A folder name below base, turned into the full TMPDIR path in the loop.
        std::string temporary;
        std::string expected;
    };
    const Case cases[] = {
        {"the desktop's own folder", (base / "private").string(), "tmp", (base / "private").string()},
        {"a link to the desktop's folder: where it leads", (base / "link").string(), "tmp",
         (base / "private").string()},
        {"a folder open to others: the shared name", (base / "open").string(), "tmp",
         (base / "tmp" / ("torvel-runtime-" + uid)).string()},
        {"no runtime folder: the shared name", std::nullopt, "tmp", (base / "tmp" / ("torvel-runtime-" + uid)).string()},
        {"a relative one: the shared name", std::string("private"), "tmp",
         (base / "tmp" / ("torvel-runtime-" + uid)).string()},
        {"the shared name taken by someone else: the user's cache", std::nullopt, "taken",
         (base / "home" / ".cache" / "torvel-runtime").string()},
    };
    ScopedVariable home("HOME", (base / "home").string());
    // Without this variable the cache folder is found through HOME, which points into the test's
    // own folder, so the user's real cache is not touched.
    ScopedVariable cache("XDG_CACHE_HOME", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, so both variables return to their old values before the next
        // case sets them.
        ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime);
        ScopedVariable temporary("TMPDIR", (base / c.temporary).string());
        const std::string folder = FLPrivateRuntimeFolder();
        EXPECT_EQ(folder, c.expected);
        struct stat info {};
        // lstat does not follow links, so an answer that is itself a link would fail the directory
        // check. That is why the link case expects the target's path.
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        // The mask keeps the group and other bits: 0700 leaves 0, while 0755 would leave 055.
        EXPECT_EQ(info.st_mode & 077, 0u);
    }
}

TEST(FLProcesses, RegisteredCopiesAreListedWhileTheyRun)
{
    torvel::testsupport::TempFolder runtime("torvel-runtime");
    // A fresh folder keeps the applications of the real session out of the listing, and the child
    // forked later inherits the setting.
    setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_TRUE(listed().empty());
    ASSERT_EQ(FLRegisterProcess(FourCC("Qlmk"), "Torvel"), noErr);
    ASSERT_EQ(FLRegisterProcess(FourCC("Qlmk"), "Torvel"), noErr) << "registering again changes nothing";
    std::vector<Listed> mine = listed();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(mine[0].signature, FourCC("Qlmk"));
    EXPECT_EQ(mine[0].name, "Torvel");

    pid_t other = startRegisteredChild(FourCC("Qlmk"));
    ASSERT_GT(other, 0);
    // Ends and collects the child when it goes out of scope, also when a failed assertion leaves
    // the test early. SIGKILL gives the child no chance to unregister, and waitpid removes the
    // zombie that would otherwise keep its process number in use.
    struct Reap {
        explicit Reap(pid_t child) : pid(child) {}
        Reap(const Reap&) = delete;
        Reap& operator=(const Reap&) = delete;
        pid_t pid;
        ~Reap()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };
    // The optional lets the test end the child midway with reset(). The guard is built in place,
    // as it cannot be copied and its destructor kills.
    std::optional<Reap> reap;
    reap.emplace(other);
    std::vector<Listed> both = listed();
    ASSERT_EQ(both.size(), 2u);
    ProcessSerialNumber current;
    ASSERT_EQ(GetCurrentProcess(&current), noErr);
    for (const Listed& entry : both) {
        // The low half of a serial number is the process id, and the high half is zero.
        ProcessSerialNumber psn{0, entry.pid};
        Boolean same = false;
        ASSERT_EQ(SameProcess(&psn, &current, &same), noErr);
        EXPECT_EQ(same, entry.pid == static_cast<uint32_t>(getpid()));
    }
    // Each reports when it started: this process no later than its child.
    auto launched = [](uint32_t pid) {
        ProcessSerialNumber psn{0, pid};
        ProcessInfoRec info{};
        info.processInfoLength = sizeof info;
        EXPECT_EQ(GetProcessInformation(&psn, &info), noErr);
        return info.processLaunchDate;
    };
    const uint32_t ours = launched(static_cast<uint32_t>(getpid()));
    EXPECT_GT(ours, 0u);
    // Equal values are allowed, since both processes may have started within one unit of the
    // launch date.
    EXPECT_LE(ours, launched(static_cast<uint32_t>(other)));
    // A copy that ended (even killed) is no longer listed.
    reap.reset();
    EXPECT_EQ(listed().size(), 1u);
    ProcessSerialNumber gone{0, static_cast<uint32_t>(other)};
    ProcessInfoRec info{};
    info.processInfoLength = sizeof info;
    EXPECT_EQ(GetProcessInformation(&gone, &info), procNotFound);
    // This process does exist, so the refusal comes from the record length alone.
    info.processInfoLength = 10;
    EXPECT_EQ(GetProcessInformation(&current, &info), paramErr);
}

TEST(FLProcesses, TheDesktopOpenerGetsItsTargetAsOneArgument)
{
    torvel::testsupport::TempFolder folder;
    const std::string record = folder / "opened";
    const std::string opener = folder / "xdg-open";
    {
        // The inner scope closes the script before it is run: its text must be on disk, and Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream script(opener);
        // Records the argument count and the first argument as "count|argument". Writing to a
        // second name and renaming it means that the polling loop sees either no file or a
        // complete one.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" >\"" << record << ".new\" && mv \"" << record << ".new\" \""
               << record << "\"\n";
    }
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    // The test's folder comes first, so its xdg-open hides an installed one; the rest of the path
    // stays for the script to find mv.
    setenv("PATH", (folder.path() + ":" + savedPath).c_str(), 1);

    // A shell would split this at the spaces, run the part in $( ) and end the command at the
    // semicolon. Arriving whole as one argument shows that no shell read it.
    const std::string target = "https://example.invalid/a b?x=\"$(touch pwned)\"&y='1';z";
    EXPECT_EQ(FLOpenWithDesktop(target), noErr);
    std::string got;
    // The opener runs as a process of its own, so its record may appear after the call has
    // returned. The loop ends at the first text found or after a minute.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         got.empty() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        got = text.str();
    }
    EXPECT_EQ(got, "1|" + target);
    // What the opener would read as an option, or nothing, is refused.
    EXPECT_EQ(FLOpenWithDesktop("--help"), paramErr);
    EXPECT_EQ(FLOpenWithDesktop(""), paramErr);

    // A path with no opener in it must be reported as a missing file.
    setenv("PATH", (folder / "none").c_str(), 1);
    EXPECT_EQ(FLOpenWithDesktop("https://example.invalid/"), fnfErr);
    setenv("PATH", savedPath.c_str(), 1);
}

} // namespace
