#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the error cases that a real
// server will not produce: each request is handed to a function that says
// what to answer (raw bytes, nothing at all, or a connection kept open
// without an answer). Requests are recorded with their header fields in
// order and their body length; the first bytes of each body are kept.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace torvel::testsupport {

struct HTTPServerRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headerFields;
    int64_t bodyLength = 0;  // bytes received (all of them, even when not kept)
    std::string body;        // the first bytes of the body
    bool chunked = false;

    // The first value of a field, names compared without case; null when absent.
    const std::string* headerField(std::string_view name) const;
};

struct HTTPServerReply {
    std::string raw;             // sent as it stands
    bool closeWithoutReply = false;
    bool hang = false;           // send raw, then keep the connection open, sending nothing more
};

class ScriptedHTTPServer {
public:
    using Handler = std::function<HTTPServerReply(const HTTPServerRequest&)>;

    explicit ScriptedHTTPServer(Handler handler, std::size_t keepBodyBytes = 1 << 20);
    ~ScriptedHTTPServer();
    ScriptedHTTPServer(const ScriptedHTTPServer&) = delete;
    ScriptedHTTPServer& operator=(const ScriptedHTTPServer&) = delete;

    int port() const { return mPort; }
    std::string url(std::string_view path) const;

    std::vector<HTTPServerRequest> requests() const;
    std::size_t requestCount() const;
    // Waits until at least n requests have arrived; false after the time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

    // A complete answer with Content-Length and "Connection: close".
    static HTTPServerReply Reply(int status, const std::vector<std::pair<std::string, std::string>>& fields = {},
                                 std::string_view body = {});

private:
    void acceptLoop();
    void serve(int fd);

    Handler mHandler;
    std::size_t mKeepBodyBytes;
    int mListener = -1;
    int mPort = 0;
    std::atomic<bool> mStopping{false};
    std::thread mAcceptor;
    mutable std::mutex mLock;
    mutable std::condition_variable mArrived;
    std::vector<HTTPServerRequest> mRequests;
    std::vector<std::thread> mConnections;
};

}  // namespace torvel::testsupport
