/*
 * Serves HTTP on a free loopback port, with replies decided by a handler the test supplies. One
 * thread accepts connections and gives each its own thread, which reads a single request, calls
 * the handler, records the request and sends the reply. The recorded requests and the list of
 * connection threads share mLock, and mArrived wakes those waiting for a request count. Reads and
 * accepts are polled in 100 ms steps against mStopping, so that the destructor's stop is noticed
 * while they wait.
 */
#include "testsupport/ScriptedHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace torvel::testsupport {
namespace {

// Reads into buffer until it holds at least `want` bytes or the peer closes,
// polling so that a stop is noticed. False when the connection ended first.
bool ReadAtLeast(int fd, std::string& buffer, std::size_t want, const std::atomic<bool>& stopping) {
    char chunk[65536];
    while (buffer.size() < want) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (stopping) return false;
        // Neither a timeout nor an interrupted poll is an end; both lead back to the check of
        // stopping.
        if (r <= 0) continue;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

bool ReadHeader(int fd, std::string& buffer, std::size_t& headerEnd, const std::atomic<bool>& stopping) {
    for (;;) {
        size_t at = buffer.find("\r\n\r\n");
        if (at != std::string::npos) {
            headerEnd = at + 4;
            return true;
        }
        // Asking for one byte more than is held waits for whatever arrives next. Beyond 1 MiB
        // without a blank line the request is given up.
        if (buffer.size() > (1 << 20) || !ReadAtLeast(fd, buffer, buffer.size() + 1, stopping)) return false;
    }
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
        // default would end the process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

}  // namespace

const std::string* HTTPServerRequest::headerField(std::string_view name) const {
    for (const auto& [n, v] : headerFields)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return &v;
    return nullptr;
}

ScriptedHTTPServer::ScriptedHTTPServer(Handler handler, std::size_t keepBodyBytes)
    : mHandler(std::move(handler)), mKeepBodyBytes(keepBodyBytes) {
    mListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mListener < 0) throw std::runtime_error("no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;  // the system chooses a free port
    socklen_t len = sizeof a;
    // Listening starts before the constructor returns, so a client may connect at once;
    // getsockname then tells which port was chosen.
    if (bind(mListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(mListener, 16) != 0 ||
        getsockname(mListener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(mListener);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    mPort = ntohs(a.sin_port);
    mAcceptor = std::thread([this] { acceptLoop(); });
}

ScriptedHTTPServer::~ScriptedHTTPServer() {
    mStopping = true;
    if (mAcceptor.joinable()) mAcceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> hold(mLock);
        // No thread is added once the acceptor is joined. The joins happen outside the lock,
        // because a connection thread needs mLock to record its request.
        connections.swap(mConnections);
    }
    for (auto& t : connections) t.join();
    close(mListener);
}

std::string ScriptedHTTPServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + std::string(path);
}

std::vector<HTTPServerRequest> ScriptedHTTPServer::requests() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mRequests;
}

std::size_t ScriptedHTTPServer::requestCount() const {
    std::lock_guard<std::mutex> hold(mLock);
    return mRequests.size();
}

bool ScriptedHTTPServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> hold(mLock);
    // The condition is tested before waiting, so requests that came before the call count too;
    // false means the time ran out.
    return mArrived.wait_for(hold, timeout, [&] { return mRequests.size() >= n; });
}

HTTPServerReply ScriptedHTTPServer::Reply(int status, const std::vector<std::pair<std::string, std::string>>& fields,
                                          std::string_view body) {
    HTTPServerReply reply;
    reply.raw = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [n, v] : fields) reply.raw += n + ": " + v + "\r\n";
    reply.raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    reply.raw += body;
    return reply;
}

void ScriptedHTTPServer::acceptLoop() {
    while (!mStopping) {
        pollfd p{mListener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int fd = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> hold(mLock);
        mConnections.emplace_back([this, fd] {
            serve(fd);
            close(fd);
        });
    }
}

void ScriptedHTTPServer::serve(int fd) {
    std::string buffer;
    size_t headerEnd = 0;
    if (!ReadHeader(fd, buffer, headerEnd, mStopping)) return;
    HTTPServerRequest request;
    std::string head = buffer.substr(0, headerEnd - 4);
    buffer.erase(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.find(' ', sp1 + 1);
    request.method = requestLine.substr(0, sp1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the target "/a".
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            request.headerFields.emplace_back(line.substr(0, colon), value);
        }
        pos = end + 2;
    }
    auto keep = [&](const char* data, size_t n) {
        request.bodyLength += static_cast<int64_t>(n);
        // The length counts everything while the stored body stops at the limit: with a limit of
        // 10 and 8 bytes held, 5 more add 5 to bodyLength and 2 to body.
        size_t room = mKeepBodyBytes > request.body.size() ? mKeepBodyBytes - request.body.size() : 0;
        request.body.append(data, std::min(room, n));
    };
    const std::string* te = request.headerField("Transfer-Encoding");
    if (te && strcasecmp(te->c_str(), "chunked") == 0) {
        request.chunked = true;
        for (;;) {
            size_t crlf;
            while ((crlf = buffer.find("\r\n")) == std::string::npos)
                if (!ReadAtLeast(fd, buffer, buffer.size() + 1, mStopping)) return;
            size_t size = std::stoul(buffer.substr(0, crlf), nullptr, 16);
            buffer.erase(0, crlf + 2);
            if (!ReadAtLeast(fd, buffer, size + 2, mStopping)) return;
            keep(buffer.data(), size);
            buffer.erase(0, size + 2);
            if (size == 0) break;
        }
    } else if (const std::string* cl = request.headerField("Content-Length")) {
        int64_t left = std::stoll(*cl);
        while (left > 0) {
            if (buffer.empty() && !ReadAtLeast(fd, buffer, 1, mStopping)) return;
            size_t take = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
            keep(buffer.data(), take);
            buffer.erase(0, take);
            left -= static_cast<int64_t>(take);
        }
    }
    // Called without mLock, so handlers of several connections can run at once and may themselves
    // ask for requests(), which does not yet hold this one.
    HTTPServerReply reply = mHandler(request);
    {
        // Recorded before the reply goes out, so a client that has its answer can rely on finding
        // the request in requests().
        std::lock_guard<std::mutex> hold(mLock);
        mRequests.push_back(request);
    }
    mArrived.notify_all();
    if (reply.closeWithoutReply) return;
    if (reply.hang) {
        SendAll(fd, reply.raw);  // what there is to send first, then nothing more
        std::string ignored;
        ReadAtLeast(fd, ignored, SIZE_MAX, mStopping);  // until the peer closes or the server stops
        return;
    }
    SendAll(fd, reply.raw);
}

}  // namespace torvel::testsupport
