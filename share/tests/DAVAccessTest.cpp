// The WebDAV client against a scripted server: the queue and its worker,
// request messages, authentication, the synchronous requests, listings,
// quota and credentials.
#include "share/webdav/DAVAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>

#include "share/tests/DAVTestDelegate.h"
#include "testsupport/ScriptedHTTPServer.h"
#include "testsupport/TempFolder.h"

namespace torvel::share {
namespace {

using testsupport::HTTPServerReply;
using testsupport::HTTPServerRequest;
using testsupport::ScriptedHTTPServer;

// Credential sources that never reach the machine's preferences or keyring.
class FixedSources : public DAVCredentialSources {
public:
    std::string member;
    std::string keychainPassword;
    net::KeychainStatus keychainStatus = net::KeychainStatus::NotFound;
    int preferenceReads = 0;
    int keychainReads = 0;
    std::string memberNameFromPreferences() override {
        ++preferenceReads;
        return member;
    }
    net::KeychainStatus passwordFromKeychain(const std::string&, std::string& password) override {
        ++keychainReads;
        password = keychainPassword;
        return keychainStatus;
    }
};

std::unique_ptr<DAVAccess> MakeClient(FixedSources** sources = nullptr) {
    auto s = std::make_unique<FixedSources>();
    if (sources) *sources = s.get();
    auto client = std::make_unique<DAVAccess>(std::move(s));
    client->setAllowsBasicWithoutTLS(true);  // the scripted server speaks plain http
    return client;
}

std::vector<std::string> FieldNames(const net::HTTPRequest& m) {
    std::vector<std::string> names;
    for (const auto& f : m.headerFields()) names.push_back(f.name);
    return names;
}

HTTPServerReply BasicChallenge() {
    return ScriptedHTTPServer::Reply(401, {{"WWW-Authenticate", "Basic realm=\"Vaultbox\""}});
}

TEST(DAVAccessURLs, FilterAndValidate) {
    EXPECT_EQ(DAVAccess::filterURLStr("http://h/a\r\n"), "http://h/a");
    EXPECT_EQ(DAVAccess::filterURLStr(" http://h/a  \n "), " http://h/a");
    EXPECT_EQ(DAVAccess::filterURLStr(""), "");
    struct Case {
        const char* text;
        const char* expected;  // null: rejected
    } cases[] = {
        {"http://host/dir/file.mov", "http://host/dir/file.mov"},
        {"http://host/my movie.mov", "http://host/my%20movie.mov"},
        {"https://host:8443/x", "https://host:8443/x"},
        {"/just/a/path", nullptr},
        {"relative/path", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"file:///tmp/x", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = DAVAccess::getValidAbsoluteURL(DAVAccess::filterURLStr(c.text));
        if (c.expected) {
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(*url, c.expected);
        } else {
            EXPECT_FALSE(url.has_value());
        }
    }
    EXPECT_FALSE(DAVAccess::getValidAbsoluteURL(std::nullopt).has_value());
}

TEST(DAVAccessMessages, HeaderFieldsPerMethod) {
    auto client = MakeClient();
    testsupport::TempFolder folder;
    std::string file = folder / "movie.mov";
    std::ofstream(file) << std::string(1234, 'x');
    auto message = [&](const char* method, auto fill) {
        DAVRequestParam r;
        r.method = method;
        r.requestURL = "http://store.example:8080/m/file.mov";
        fill(r);
        auto m = client->createRequestMessage(r);
        EXPECT_TRUE(m.has_value());
        return m.value_or(net::HTTPRequest());
    };
    using Names = std::vector<std::string>;

    auto get = message("GET", [](DAVRequestParam& r) {
        r.byteRange = "bytes=10-99";
        r.modifiedDate = "Sun, 06 Nov 1994 08:49:37 GMT";
    });
    EXPECT_EQ(FieldNames(get), (Names{"User-Agent", "Host", "Range", "If-Modified-Since"}));
    EXPECT_EQ(*get.headerField("Range"), "bytes=10-99");
    EXPECT_EQ(*get.headerField("Host"), "store.example");
    EXPECT_EQ(get.headerField("User-Agent")->rfind("Torvel/", 0), 0u);

    auto putData = message("PUT", [](DAVRequestParam& r) {
        r.data = std::vector<uint8_t>(100, 7);
        r.byteRange = "bytes 0-99/*";
    });
    EXPECT_EQ(FieldNames(putData),
              (Names{"User-Agent", "Host", "Content-Range", "Content-Length", "Connection", "Content-Type"}));
    EXPECT_EQ(*putData.headerField("Content-Range"), "bytes 0-99/*");
    EXPECT_EQ(*putData.headerField("Content-Length"), "100");
    EXPECT_EQ(*putData.headerField("Content-Type"), "application/octet-stream");

    auto putRangedFile = message("PUT", [&](DAVRequestParam& r) {
        r.outgoingFileRef = file;
        r.byteRange = "bytes 0-99/1234";
    });
    EXPECT_EQ(putRangedFile.headerField("Content-Length"), nullptr);
    auto putFile = message("PUT", [&](DAVRequestParam& r) { r.outgoingFileRef = file; });
    EXPECT_EQ(*putFile.headerField("Content-Length"), "1234");
    auto post = message("POST", [&](DAVRequestParam& r) { r.outgoingFileRef = file; });
    EXPECT_EQ(*post.headerField("Content-Length"), "1234");
    EXPECT_EQ(post.headerField("Content-Range"), nullptr);

    for (const char* bare : {"HEAD", "DELETE", "MKCOL"}) {
        SCOPED_TRACE(bare);
        auto m = message(bare, [](DAVRequestParam& r) {
            r.byteRange = "bytes=1-2";
            r.modifiedDate = "x";
        });
        EXPECT_EQ(FieldNames(m), (Names{"User-Agent", "Host"}));
    }
    auto propfind = message("PROPFIND", [](DAVRequestParam& r) { r.propfindType = "<x/>"; });
    EXPECT_EQ(*propfind.headerField("Depth"), "1");
    EXPECT_EQ(std::string(propfind.body().begin(), propfind.body().end()), "<x/>");

    DAVRequestParam noURL;
    noURL.method = "GET";
    EXPECT_FALSE(client->createRequestMessage(noURL).has_value());
}

TEST(DAVAccessMessages, GetWithRangeEndZeroSendsNoRange) {
    ScriptedHTTPServer server([](const HTTPServerRequest&) { return ScriptedHTTPServer::Reply(200, {}, "abc"); });
    auto client = MakeClient();
    DAVTestDelegate delegate;
    client->setDelegate(&delegate);
    client->getDataFrom(server.url("/a"), "member", "password", "", 10, 0);
    client->getDataFrom(server.url("/b"), "member", "password", "", 10, 20);
    ASSERT_TRUE(delegate.waitForCompletions(2));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        const std::string* range = r.headerField("Range");
        if (r.target == "/a") {
            EXPECT_EQ(range, nullptr);
        } else {
            ASSERT_NE(range, nullptr);
            EXPECT_EQ(*range, "bytes=10-20");
        }
    }
}

TEST(DAVAccessQueue, InvalidURLCompletesWithoutProgress) {
    auto client = MakeClient();
    DAVTestDelegate delegate;
    client->setDelegate(&delegate);
    std::string a = client->putData({1, 2, 3}, std::string("   "), "m", "p");
    std::string b = client->getDataFrom(std::nullopt, "m", "p", "");
    std::string c = client->postData({1}, std::string("no/host/here"), "m", "p");
    EXPECT_EQ(a, "0");
    EXPECT_EQ(b, "1");
    EXPECT_EQ(c, "2");
    ASSERT_TRUE(delegate.waitForCompletions(3));
    for (const auto& n : delegate.notifications()) {
        EXPECT_EQ(n.notificationType, DAVNotificationType::Completion);
        EXPECT_EQ(n.statusCode, "invalidURL");
    }
}

TEST(DAVAccessQueue, OneWorkerProgressBeforeEachCompletionAndDataOnlyFor200) {
    std::atomic<std::size_t> completionsAtArrival[3] = {99, 99, 99};
    DAVTestDelegate delegate;
    ScriptedHTTPServer server([&](const HTTPServerRequest& r) {
        int index = r.target == "/get" ? 0 : r.target == "/put" ? 1 : 2;
        completionsAtArrival[index] = delegate.completionCount();
        if (index == 0)
            return ScriptedHTTPServer::Reply(200, {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "body bytes");
        if (index == 1)
            return ScriptedHTTPServer::Reply(201, {{"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, "created");
        return ScriptedHTTPServer::Reply(207, {}, "<multistatus/>");
    });
    auto client = MakeClient();
    client->setDelegate(&delegate);
    std::string s0 = client->getDataFrom(server.url("/get"), "m", "p", "");
    std::string s1 = client->putData({1, 2, 3}, server.url("/put"), "m", "p");
    std::string s2 = client->postData({4, 5}, server.url("/post"), "m", "p");
    ASSERT_TRUE(delegate.waitForCompletions(3));
    EXPECT_EQ(client->numWorkerThreads(), 1);
    // Each request reached the server only after the one before had completed.
    EXPECT_EQ(completionsAtArrival[0].load(), 0u);
    EXPECT_EQ(completionsAtArrival[1].load(), 1u);
    EXPECT_EQ(completionsAtArrival[2].load(), 2u);

    auto all = delegate.notifications();
    ASSERT_EQ(all.size(), 6u);
    for (std::size_t i = 0; i < all.size(); i += 2) {
        EXPECT_EQ(all[i].notificationType, DAVNotificationType::Progress);
        EXPECT_EQ(all[i].progress, 100.0);
        EXPECT_EQ(all[i + 1].notificationType, DAVNotificationType::Completion);
        EXPECT_EQ(all[i].serialNumber, all[i + 1].serialNumber);
    }
    EXPECT_EQ(all[1].statusCode, "200");
    ASSERT_TRUE(all[1].responseData.has_value());
    EXPECT_EQ(std::string(all[1].responseData->begin(), all[1].responseData->end()), "body bytes");
    EXPECT_EQ(all[1].lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(all[3].statusCode, "201");
    EXPECT_FALSE(all[3].responseData.has_value());
    EXPECT_FALSE(all[3].lastModified.has_value());
    EXPECT_EQ(all[5].statusCode, "207");
    EXPECT_FALSE(all[5].responseData.has_value());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(requests[2].method, "POST");
}

TEST(DAVAccessQueue, CancelEndsARunningRequestWithZero) {
    ScriptedHTTPServer server([](const HTTPServerRequest&) {
        HTTPServerReply hang;
        hang.hang = true;
        return hang;
    });
    auto client = MakeClient();
    DAVTestDelegate delegate;
    client->setDelegate(&delegate);
    std::string serial = client->putData(std::vector<uint8_t>(100000, 1), server.url("/slow"), "m", "p");
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(60)));
    client->cancelOperationWithSerial("no such serial");
    EXPECT_EQ(delegate.completionCount(), 0u);
    client->cancelOperationWithSerial(serial);
    // The exchange would otherwise wait two minutes for a silent server.
    ASSERT_TRUE(delegate.waitForCompletions(1, std::chrono::seconds(30)));
    auto done = delegate.completions();
    EXPECT_EQ(done[0].statusCode, "0");
    EXPECT_EQ(done[0].serialNumber, serial);
    EXPECT_EQ(delegate.notifications().size(), 2u);  // progress, then completion
}

TEST(DAVAccessQueue, ServerErrorsBecomeStatusWords) {
    ScriptedHTTPServer closer([](const HTTPServerRequest&) {
        HTTPServerReply r;
        r.closeWithoutReply = true;
        return r;
    });
    auto client = MakeClient();
    DAVTestDelegate delegate;
    client->setDelegate(&delegate);
    client->getDataFrom(closer.url("/x"), "m", "p", "");
    int freePort;
    {
        ScriptedHTTPServer gone([](const HTTPServerRequest&) { return ScriptedHTTPServer::Reply(200); });
        freePort = gone.port();
    }
    client->getDataFrom("http://127.0.0.1:" + std::to_string(freePort) + "/x", "m", "p", "");
    ASSERT_TRUE(delegate.waitForCompletions(2));
    auto done = delegate.completions();
    EXPECT_EQ(done[0].statusCode, "999");  // the connection ended without a header
    EXPECT_EQ(done[1].statusCode, "0");    // no connection at all
}

TEST(DAVAccessAuth, OneRetryOnlyInAnOfferedScheme) {
    struct Case {
        const char* name;
        bool allowPlainBasic;
        std::vector<int> statuses;  // what the server answers, in turn
        const char* expected;
        std::size_t requests;
    } cases[] = {
        {"401 then 201", true, {401, 201}, "201", 2},
        {"401 twice", true, {401, 401, 201}, "401", 2},
        {"Basic refused over plain http", false, {401, 201}, "401", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> turn{0};
        ScriptedHTTPServer server([&](const HTTPServerRequest&) {
            int status = c.statuses[std::min(turn++, c.statuses.size() - 1)];
            return status == 401 ? BasicChallenge() : ScriptedHTTPServer::Reply(status);
        });
        auto client = MakeClient();
        client->setAllowsBasicWithoutTLS(c.allowPlainBasic);
        DAVTestDelegate delegate;
        client->setDelegate(&delegate);
        client->putData({9, 9}, server.url("/file"), "member", "password");
        ASSERT_TRUE(delegate.waitForCompletions(1));
        EXPECT_EQ(delegate.completions()[0].statusCode, c.expected);
        auto requests = server.requests();
        EXPECT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].headerField("Authorization"), nullptr);
        if (requests.size() > 1) {
            ASSERT_NE(requests[1].headerField("Authorization"), nullptr);
            EXPECT_EQ(*requests[1].headerField("Authorization"), "Basic bWVtYmVyOnBhc3N3b3Jk");
            EXPECT_EQ(requests[1].body, std::string("\x09\x09", 2));
        }

        // The synchronous runner follows the same rule.
        turn = 0;
        std::size_t before = server.requestCount();
        EXPECT_EQ(client->deleteURL(server.url("/file"), "member", "password"), c.expected);
        EXPECT_EQ(server.requestCount() - before, c.requests);
    }
}

TEST(DAVAccessAuth, CredentialsNeverFollowARedirectToAnotherHost) {
    ScriptedHTTPServer other([](const HTTPServerRequest& r) {
        return r.headerField("Authorization") ? ScriptedHTTPServer::Reply(200, {}, "leaked")
                                              : BasicChallenge();
    });
    ScriptedHTTPServer first([&](const HTTPServerRequest& r) {
        if (!r.headerField("Authorization")) return BasicChallenge();
        // "localhost" names the same machine under another host name.
        return ScriptedHTTPServer::Reply(302, {{"Location", "http://localhost:" + std::to_string(other.port()) + "/x"}});
    });
    auto client = MakeClient();
    DAVTestDelegate delegate;
    client->setDelegate(&delegate);
    client->getDataFrom(first.url("/start"), "member", "password", "");
    ASSERT_TRUE(delegate.waitForCompletions(1));
    // The synchronous requests follow redirects too: never with the login.
    client->deleteURL(first.url("/start"), "member", "password");
    std::vector<DAVResourceRecord> records;
    client->getDirAttributes(records, first.url("/start/"), "member", "password");
    EXPECT_GE(other.requestCount(), 2u);
    for (const auto& r : other.requests()) EXPECT_EQ(r.headerField("Authorization"), nullptr);
    EXPECT_NE(delegate.completions()[0].statusCode, "200");
}

TEST(DAVAccessSync, AServerThatStallsEndsTheRequestWithZeroAtTheLimit) {
    // The server takes the request and never answers: each synchronous kind
    // gives up after the limit instead of holding its caller.
    ScriptedHTTPServer server([](const HTTPServerRequest&) {
        HTTPServerReply reply;
        reply.hang = true;
        return reply;
    });
    auto client = MakeClient();
    client->setSynchronousTimeLimit(1);
    client->setStorageServiceURL(server.url("/"));
    EXPECT_EQ(client->deleteURL(server.url("/stalls.mov"), "m", "p"), "0");
    std::vector<DAVResourceRecord> records;
    EXPECT_EQ(client->getDirAttributes(records, server.url("/member/"), "m", "p"), "0");
    EXPECT_EQ(client->VaultboxQuotaAvailableInBytesForUser("m", "p"), -1);
    EXPECT_GE(server.requestCount(), 2u);
}

TEST(DAVAccessSync, DeleteHeadAndNoURL) {
    ScriptedHTTPServer server([](const HTTPServerRequest& r) {
        if (r.method == "HEAD") return ScriptedHTTPServer::Reply(404, {{"Last-Modified", "x"}, {"Content-Type", "text/html"}});
        return ScriptedHTTPServer::Reply(204);
    });
    auto client = MakeClient();
    EXPECT_EQ(client->deleteURL(std::nullopt, "m", "p"), "666");
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(client->deleteURL(server.url("/a/collection/") + "\r\n", "m", "p"), "204");
    auto info = client->getInfoAtURL(server.url("/missing.mov"), "m", "p");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->statusCode, "404");
    EXPECT_FALSE(info->lastModified.has_value());
    EXPECT_FALSE(info->contentLength.has_value());
    EXPECT_FALSE(info->contentType.has_value());
    EXPECT_EQ(client->getInfoAtURL(std::nullopt, "m", "p")->statusCode, "666");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, "/a/collection");
    EXPECT_EQ(requests[1].method, "HEAD");
}

TEST(DAVAccessSync, MakeCollectionRecoversFrom409AndStopsAtTheRoot) {
    std::set<std::string> existing = {"/a"};
    std::mutex lock;
    ScriptedHTTPServer server([&](const HTTPServerRequest& r) {
        std::lock_guard<std::mutex> hold(lock);
        std::string path = r.target;
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        if (existing.count(path)) return ScriptedHTTPServer::Reply(405);
        std::string parent = path.substr(0, path.rfind('/'));
        if (!parent.empty() && !existing.count(parent)) return ScriptedHTTPServer::Reply(409);
        existing.insert(path);
        return ScriptedHTTPServer::Reply(201);
    });
    auto client = MakeClient();
    EXPECT_EQ(client->ensureCollectionExist(server.url("/a/b/c")), "201");
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.target);
    EXPECT_EQ(seen, (std::vector<std::string>{"MKCOL /a/b/c", "MKCOL /a/b/", "MKCOL /a/b/c"}));
    EXPECT_EQ(server.requests()[0].bodyLength, 0);
    EXPECT_EQ(client->ensureCollectionExist(server.url("/a")), "405");
    EXPECT_EQ(client->ensureCollectionExist(std::nullopt), "666");

    ScriptedHTTPServer always409([](const HTTPServerRequest&) { return ScriptedHTTPServer::Reply(409); });
    EXPECT_EQ(client->ensureCollectionExist(always409.url("/x/y/z")), "409");
    std::vector<std::string> climbed;
    for (const auto& r : always409.requests()) climbed.push_back(r.target);
    EXPECT_EQ(climbed, (std::vector<std::string>{"/x/y/z", "/x/y/", "/x/"}));
}

const char kApacheListing[] = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp0="DAV:">
<D:href>/Member/Movies/</D:href>
<D:propstat>
<D:prop>
<D:resourcetype><D:collection/></D:resourcetype>
<lp0:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp0:getlastmodified>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp0="DAV:">
<D:href>/Member/Movies/Holiday%20Trip.mov</D:href>
<D:propstat>
<D:prop>
<D:resourcetype/>
<lp0:getlastmodified>Mon, 07 Nov 1994 10:00:00 GMT</lp0:getlastmodified>
<lp0:getcontentlength>3221225472</lp0:getcontentlength>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:">
<D:href>/Member/Movies/Other.mov</D:href>
<D:propstat>
<D:prop>
<D:resourcetype/>
<lp1:getlastmodified>Tue, 08 Nov 1994 10:00:00 GMT</lp1:getlastmodified>
<lp1:getcontentlength>12</lp1:getcontentlength>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
</D:multistatus>
)";

TEST(DAVAccessListings, FixturesParse) {
    ScriptedHTTPServer server([](const HTTPServerRequest& r) {
        if (r.target.find("broken") != std::string::npos) return ScriptedHTTPServer::Reply(207, {}, "<not xml");
        if (r.target.find("denied") != std::string::npos) return ScriptedHTTPServer::Reply(403, {}, kApacheListing);
        if (r.target.find("huge") != std::string::npos)
            return ScriptedHTTPServer::Reply(207, {}, "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/huge/a</D:href>"
                                                      "</D:response>" + std::string(17 << 20, ' ') + "</D:multistatus>");
        return ScriptedHTTPServer::Reply(207, {{"Content-Type", "text/xml"}}, kApacheListing);
    });
    auto client = MakeClient();
    std::vector<std::string> names;
    // Its own href differs only in letter case and the trailing "/": left out.
    EXPECT_EQ(client->listDirectory(names, server.url("/member/movies/"), "m", "p"), "207");
    EXPECT_EQ(names, (std::vector<std::string>{"Holiday%20Trip.mov", "Other.mov"}));
    auto request = server.requests().back();
    EXPECT_EQ(request.method, "PROPFIND");
    EXPECT_EQ(*request.headerField("Depth"), "1");
    EXPECT_NE(request.body.find("<D:resourcetype/>"), std::string::npos);
    EXPECT_EQ(request.body.find("getlastmodified"), std::string::npos);

    std::vector<DAVResourceRecord> records;
    EXPECT_EQ(client->getDirAttributes(records, server.url("/Member/Movies"), "m", "p"), "207");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].directoryEntryName, "Movies");
    EXPECT_EQ(records[0].resourceType, "D:collection");
    EXPECT_EQ(records[0].lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(records[1].resourceType, "");
    EXPECT_EQ(records[1].contentLength, "3221225472");
    // Live properties under another prefix give empty values.
    EXPECT_EQ(records[2].lastModified, "");
    EXPECT_EQ(records[2].contentLength, "");

    DAVResourceRecord attributes;
    EXPECT_EQ(client->getFileAttributes(attributes, server.url("/Member/Movies/"), "m", "p"), "FileURLExpected");
    std::size_t before = server.requestCount();
    EXPECT_EQ(client->getFileAttributes(attributes, server.url("/Member/Movies/Other.mov"), "m", "p"), "207");
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(attributes.directoryEntryName, "Other.mov");  // the last response wins

    std::vector<std::string> untouched = {"kept"};
    EXPECT_EQ(client->listDirectory(untouched, server.url("/denied/"), "m", "p"), "403");
    EXPECT_EQ(client->listDirectory(untouched, server.url("/broken/"), "m", "p"), "207");
    // An answer far larger than any listing is not taken into memory.
    EXPECT_EQ(client->listDirectory(untouched, server.url("/huge/"), "m", "p"), "0");
    EXPECT_EQ(untouched, (std::vector<std::string>{"kept"}));
}

std::string QuotaBody(const std::string& quota, const std::string& used) {
    std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:propstat><D:prop>";
    if (!quota.empty()) body += "<D:quota>" + quota + "</D:quota>";
    if (!used.empty()) body += "<D:quotaused>" + used + "</D:quotaused>";
    return body + "</D:prop></D:propstat></D:response></D:multistatus>";
}

TEST(DAVAccessQuota, BlocksBecomeBytesAfterOneChallenge) {
    struct Case {
        const char* quota;
        const char* used;
        int64_t total, usedBytes, available;  // -1: no answer
    } cases[] = {
        {"2097152", "1048576", 1073741824, 536870912, 536870912},
        {"10000000", "1000000", 5120000000, 512000000, 4608000000},
        {"1000", "1200", 512000, 614400, 0},  // past the quota
        {"2097152", "", -1, -1, -1},
        {"", "1", -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.quota) + "/" + c.used);
        ScriptedHTTPServer server([&](const HTTPServerRequest& r) {
            if (!r.headerField("Authorization")) return BasicChallenge();
            return ScriptedHTTPServer::Reply(207, {}, QuotaBody(c.quota, c.used));
        });
        auto client = MakeClient();
        client->setStorageServiceURL(server.url(""));
        auto quota = client->getQuotaDictionaryForVaultbox("member one", "password");
        EXPECT_EQ(quota.has_value(), c.total >= 0);
        if (quota) {
            EXPECT_EQ(quota->totalQuota, c.total);
            EXPECT_EQ(quota->usedQuota, c.usedBytes);
            EXPECT_EQ(quota->availableQuota, c.available);
        }
        EXPECT_EQ(client->VaultboxQuotaAvailableInBytesForUser("member one", "password"), c.available);
        auto requests = server.requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0].method, "PROPFIND");
        EXPECT_EQ(requests[0].target, "/member%20one/");
        EXPECT_EQ(*requests[0].headerField("Depth"), "0");
        EXPECT_EQ(*requests[0].headerField("Content-Type"), "text/xml");
        EXPECT_NE(requests[0].body.find("<D:quota/> \n<D:quotaused/>"), std::string::npos);
    }
}

TEST(DAVAccessQuota, RetriesOnlyOn401) {
    for (int first : {403, 500}) {
        ScriptedHTTPServer server([&](const HTTPServerRequest&) {
            return ScriptedHTTPServer::Reply(first, {}, QuotaBody("4", "2"));
        });
        auto client = MakeClient();
        client->setStorageServiceURL(server.url("/"));
        EXPECT_FALSE(client->getQuotaDictionaryForVaultbox("member", "password").has_value());
        EXPECT_EQ(server.requestCount(), 1u);
    }
    ScriptedHTTPServer twice([](const HTTPServerRequest&) { return BasicChallenge(); });
    auto client = MakeClient();
    client->setStorageServiceURL(twice.url("/"));
    EXPECT_EQ(client->VaultboxTotalQuotaInBytesForUser("member", "password"), -1);
    EXPECT_EQ(twice.requestCount(), 2u);
}

TEST(DAVAccessCredentials, ThresholdsAndLookups) {
    FixedSources* sources = nullptr;
    auto client = MakeClient(&sources);
    sources->member = "ab";
    EXPECT_EQ(client->memberName(), "");
    EXPECT_EQ(client->password(), "");
    EXPECT_EQ(sources->keychainReads, 0);  // no lookup for a short name

    client->setMemberName(std::nullopt);
    client->setPassword(std::nullopt);
    sources->member = "abc";
    sources->keychainStatus = net::KeychainStatus::Failed;
    EXPECT_EQ(client->memberName(), "abc");
    EXPECT_EQ(client->password(), "");
    EXPECT_EQ(client->password(), "");
    EXPECT_EQ(sources->keychainReads, 2);  // a failed lookup is tried again

    sources->keychainStatus = net::KeychainStatus::Found;
    sources->keychainPassword = "12345";
    EXPECT_EQ(client->password(), "");
    EXPECT_EQ(client->password(), "");
    EXPECT_EQ(sources->keychainReads, 3);  // a short password found is held as none

    client->setPassword(std::nullopt);
    sources->keychainPassword = "123456";
    EXPECT_EQ(client->password(), "123456");

    int reads = sources->preferenceReads;
    client->setMemberName("given-name");
    EXPECT_EQ(client->memberName(), "given-name");
    EXPECT_EQ(sources->preferenceReads, reads);
}

TEST(DAVAccessLargeFiles, SizesPast2GiBAre64Bit) {
    testsupport::TempFolder folder;
    std::string file = folder / "large.mov";
    constexpr int64_t kSize = 2684354560;  // 2.5 GiB, sparse
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    ASSERT_EQ(pwrite(fd, "end", 3, kSize - 3), 3);
    close(fd);
    ScriptedHTTPServer server([](const HTTPServerRequest&) { return ScriptedHTTPServer::Reply(201); }, 16);
    auto client = MakeClient();
    DAVTestDelegate delegate;
    client->setDelegate(&delegate);
    client->putFile(file, server.url("/large.mov"), "m", "p");
    // A range past 2 GiB: the last 1000 bytes.
    client->putFile(file, server.url("/tail.mov"), "m", "p", kSize - 1000, kSize - 1);
    ASSERT_TRUE(delegate.waitForCompletions(2, std::chrono::seconds(600)));
    for (const auto& n : delegate.completions()) EXPECT_EQ(n.statusCode, "201");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_NE(requests[0].headerField("Content-Length"), nullptr);
    EXPECT_EQ(*requests[0].headerField("Content-Length"), "2684354560");
    EXPECT_EQ(requests[0].bodyLength, kSize);
    ASSERT_NE(requests[1].headerField("Content-Range"), nullptr);
    EXPECT_EQ(*requests[1].headerField("Content-Range"), "bytes 2684353560-2684354559/2684354560");
    EXPECT_EQ(requests[1].bodyLength, 1000);
}

}  // namespace
}  // namespace torvel::share
