/*
 * Runs a PulseAudio process for a test and, on request, one paplay process beside it. The
 * constructor points PULSE_SERVER at a socket in the temporary folder, starts the server and polls
 * it with pactl until it answers. Both children are started by Spawn and reaped by End, and a pid
 * of -1 means there is no such process, which lets the stopping calls be repeated. The destructor
 * ends both before it deals with PULSE_SERVER.
 */
#include "testsupport/PrivateSoundServer.h"

#include "testsupport/ToolRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace torvel::testsupport {

namespace {

// Starts a program with the environment given, its output thrown away.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers borrow from the caller's strings, which outlive the spawn call; both arrays
    // must end in a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

void End(pid_t* pid)
{
    // kill with 0 or -1 would signal the process group or every process it may reach, so a pid
    // that names no child stops here.
    if (*pid <= 0)
        return;
    ::kill(*pid, SIGTERM);
    ::kill(*pid, SIGCONT); // a stalled process ends too
    int status = 0;
    // Waiting reaps the child; a signal that interrupts the wait just restarts it.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    *pid = -1;
}

} // namespace

PrivateSoundServer::PrivateSoundServer()
{
    if (!ToolOnPath("pulseaudio") || !ToolOnPath("pactl"))
        return;
    const std::string dir = mFolder.path();
    mAddress = "unix:" + dir + "/native";
    if (const char* old = std::getenv("PULSE_SERVER")) {
        mHadOldServer = true;
        mOldServer = old;
    }
    ::setenv("PULSE_SERVER", mAddress.c_str(), 1);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // With -n no startup script is loaded, so the two -L modules supply the socket and the sink;
    // HOME and the runtime paths lead into the private folder too.
    mPid = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                  "--disallow-exit", "--disable-shm=yes", "-L",
                  "module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1", "-L",
                  "module-null-sink sink_name=voice rate=48000"},
                 {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir, "XDG_CONFIG_HOME=" + dir,
                  "PATH=" + path});
    if (mPid <= 0)
        return;
    // Asks until the server answers, or gives up after 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pactl({"info"})) {
            mReady = true;
            return;
        }
        int status = 0;
        // A server that exited early is reaped here, so the wait ends at once and mPid no longer
        // names a process that End could signal.
        if (::waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PrivateSoundServer::stall(bool stalled)
{
    if (mPid > 0)
        ::kill(mPid, stalled ? SIGSTOP : SIGCONT);
}

void PrivateSoundServer::end()
{
    stopPlaying();
    End(&mPid);
}

PrivateSoundServer::~PrivateSoundServer()
{
    stopPlaying();
    End(&mPid);
    if (mHadOldServer)
        ::setenv("PULSE_SERVER", mOldServer.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

bool PrivateSoundServer::pactl(const std::vector<std::string>& arguments, std::string* out) const
{
    std::vector<std::string> argv{"pactl", "--server=" + mAddress};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ToolResult result = RunTool(argv);
    if (out)
        *out = result.out;
    return result.status == 0;
}

bool PrivateSoundServer::play(const std::string& path, const std::string& sink)
{
    stopPlaying();
    mPlayer = Spawn({"paplay", "--server=" + mAddress, "--device=" + sink, path},
                    {"HOME=" + mFolder.path(), "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")});
    // True means paplay was started, not that it could play the file.
    return mPlayer > 0;
}

void PrivateSoundServer::stopPlaying()
{
    End(&mPlayer);
}

} // namespace torvel::testsupport
