/*
 * Runs lighttpd as a child process with a generated configuration, all kept in one temporary
 * folder. The constructor lays out the folders and the user file, then calls start, which picks a
 * port, writes the configuration, forks, and polls until the port accepts a connection or the
 * child ends. mPid is above zero only while there is a child to reap, and stop relies on that.
 * setQuota acts as an ordinary client, sending its requests through curl.
 */
#include "testsupport/WebDAVServer.h"

#include "testsupport/ToolRunner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace torvel::testsupport {
namespace {

const char* const kModuleFolders[] = {"/usr/lib/lighttpd", "/usr/lib64/lighttpd", "/usr/local/lib/lighttpd"};

// The result serves twice: ProgramPath takes an empty string as "not installed", and start writes
// the folder into the configuration.
std::string ModuleFolder() {
    for (const char* folder : kModuleFolders)
        if (std::filesystem::exists(std::string(folder) + "/mod_webdav.so")) return folder;
    return {};
}

// A port that was free a moment ago (lighttpd takes a port number only).
int FreePort() {
    // The port is left at 0 for bind, so the kernel picks a free one, which getsockname then
    // reports. It is free again after close, so another process can take it before lighttpd binds;
    // the constructor's retries cover that. Returns 0 on failure.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Only the connection is tried and no request is sent, so true means that something listens on the
// port.
bool Answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// A file that cannot be opened reads as empty, which suits a log that was never written.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string WebDAVServer::ProgramPath() {
    if (ModuleFolder().empty()) return {};
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come last, so PATH wins; an ordinary user's PATH often leaves them out.
    path += ":/usr/sbin:/sbin:/usr/local/sbin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/lighttpd";
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

WebDAVServer::WebDAVServer() {
    std::filesystem::create_directories(mFolder / "www/open");
    std::filesystem::create_directories(mFolder / "www/basic");
    std::filesystem::create_directories(mFolder / "www/digest");
    std::filesystem::create_directories(mFolder / "uploads");
    {
        // The inner block closes the stream, so the line is on disk before the server starts.
        std::ofstream users(mFolder / "users");
        users << kMember << ":" << kPassword << "\n";
    }
    std::string log;
    // Each attempt draws a new port and writes the configuration again.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start(log)) return;
    // The destructor does not run after this throw, but none is needed for the child: every false
    // return from start leaves no process behind.
    throw std::runtime_error("lighttpd did not start:\n" + log);
}

// The body runs before mFolder is destroyed, so the server has ended by the time its files are
// removed.
WebDAVServer::~WebDAVServer() {
    stop();
}

std::string WebDAVServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + std::string(path);
}

bool WebDAVServer::setQuota(std::string_view collection, int64_t quotaBlocks, int64_t usedBlocks) {
    // One property per request: lighttpd keeps only the first of several.
    for (auto [name, value] : {std::pair<const char*, int64_t>{"quota", quotaBlocks}, {"quotaused", usedBlocks}}) {
        std::string body = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propertyupdate xmlns:D=\"DAV:\">"
                                       "<D:set><D:prop><D:") + name + ">" + std::to_string(value) + "</D:" + name +
                           "></D:prop></D:set></D:propertyupdate>";
        // With -f, curl exits with a non-zero status for HTTP errors of 400 and above, and
        // --anyauth lets it use whichever method the collection asks for. For quota 2048 and used
        // 512, two requests go out; if the second fails, the first value stays stored.
        ToolResult r = RunTool({"curl", "-s", "-f", "-o", "/dev/null", "--anyauth", "-u",
                                std::string(kMember) + ":" + kPassword, "-X", "PROPPATCH", "-H",
                                "Content-Type: text/xml", "--data-binary", body, url(collection)});
        if (r.status != 0) return false;
    }
    return true;
}

bool WebDAVServer::start(std::string& log) {
    mPort = FreePort();
    if (mPort == 0) return false;
    std::string conf = mFolder / "lighttpd.conf";
    {
        std::ofstream c(conf);
        c << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
          << "server.modules-directory = \"" << ModuleFolder() << "\"\n"
          << "server.document-root = \"" << documentRoot() << "\"\n"
          << "server.bind = \"127.0.0.1\"\n"
          << "server.port = " << mPort << "\n"
          << "server.errorlog = \"" << (mFolder / "error.log") << "\"\n"
          << "server.upload-dirs = (\"" << (mFolder / "uploads") << "\")\n"
          << "server.max-request-size = 0\n"
          << "auth.backend = \"plain\"\n"
          << "auth.backend.plain.userfile = \"" << (mFolder / "users") << "\"\n"
          << "webdav.activate = \"enable\"\n"
          << "webdav.is-readonly = \"disable\"\n"
          << "webdav.sqlite-db-name = \"" << (mFolder / "properties.db") << "\"\n"
          << "$HTTP[\"url\"] =~ \"^/basic/\" {\n"
          << "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"Vaultbox\", \"require\" => "
             "\"valid-user\"))\n"
          << "}\n"
          << "$HTTP[\"url\"] =~ \"^/digest/\" {\n"
          << "  auth.require = (\"\" => (\"method\" => \"digest\", \"realm\" => \"Vaultbox\", \"require\" => "
             "\"valid-user\", \"algorithm\" => \"MD5\"))\n"
          << "}\n";
    }
    std::string program = ProgramPath();
    // Thrown rather than returned as false, since another attempt would not help.
    if (program.empty()) throw std::runtime_error("lighttpd is not installed");
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        int out = open((mFolder / "stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // With -D lighttpd stays in the foreground, so the forked pid is the server itself and
        // waitpid and kill reach it.
        execl(program.c_str(), program.c_str(), "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
        // _exit skips the exit handlers and buffered output copied from the parent. The parent
        // sees the exit in its polling loop.
        _exit(127);
    }
    mPid = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before Answers, because a connection alone does not prove that this child owns
        // the port. The child is reaped here, so mPid is cleared to keep stop from signalling a
        // pid that may be reused.
        if (waitpid(mPid, &status, WNOHANG) == mPid) {
            mPid = -1;
            log = ReadAll(mFolder / "stdout.log") + ReadAll(mFolder / "error.log");
            return false;
        }
        if (Answers(mPort)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log = "no answer within 20 s\n" + ReadAll(mFolder / "error.log");
    stop();
    return false;
}

// Does nothing when no child is left, so repeated calls are harmless. Otherwise it asks with
// SIGTERM, waits up to 10 seconds, then forces the end with SIGKILL and reaps the child.
void WebDAVServer::stop() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Zero means still running; the child's pid or an error ends the loop.
    while (waitpid(mPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(mPid, SIGKILL);
            waitpid(mPid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mPid = -1;
}

}  // namespace torvel::testsupport
