#pragma once
// A real WebDAV server for the tests: lighttpd with mod_webdav and mod_auth
// on 127.0.0.1, from a configuration of its own in a private temporary
// folder. "/open/" needs no authentication, "/basic/" asks for Basic and
// "/digest/" for Digest, both for the member kMember with kPassword.
#include <cstdint>
#include <string>
#include <string_view>

#include "testsupport/TempFolder.h"

namespace torvel::testsupport {

class WebDAVServer {
public:
    static constexpr const char* kMember = "member-one";
    static constexpr const char* kPassword = "secret-word";

    // The lighttpd program, or empty when it or its WebDAV module is missing.
    static std::string ProgramPath();

    // Starts the server and waits until it answers; throws
    // std::runtime_error (with lighttpd's error log) when it does not start.
    WebDAVServer();
    ~WebDAVServer();
    WebDAVServer(const WebDAVServer&) = delete;
    WebDAVServer& operator=(const WebDAVServer&) = delete;

    int port() const { return mPort; }
    std::string url(std::string_view path) const;
    // Stores the quota properties (512-byte blocks) on a collection, as the
    // storage service keeps them; false when the server refused.
    bool setQuota(std::string_view collection, int64_t quotaBlocks, int64_t usedBlocks);
    // The folder that the server's "/" stands for.
    std::string documentRoot() const { return mFolder / "www"; }

private:
    bool start(std::string& log);
    void stop();

    TempFolder mFolder{"torvel-webdav"};
    int mPort = 0;
    int mPid = -1;
};

}  // namespace torvel::testsupport
