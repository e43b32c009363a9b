// The WebDAV client against a real server: lighttpd with mod_webdav, Basic
// and Digest authentication, started from its own configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "share/tests/DAVTestDelegate.h"
#include "share/webdav/DAVAccess.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/WebDAVServer.h"

namespace torvel::share {
namespace {

using testsupport::WebDAVServer;

class DAVLighttpd : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip comes before anything is built, so where lighttpd is missing both pointers stay
        // null and the test body does not run.
        if (WebDAVServer::ProgramPath().empty())
            GTEST_SKIP() << "lighttpd with mod_webdav is not installed (Debian: lighttpd lighttpd-mod-webdav)";
        server = std::make_unique<WebDAVServer>();
        // These sources yield no member name and no password, so the client has only the
        // credentials that a test passes in or sets on it.
        client = std::make_unique<DAVAccess>(std::make_unique<DAVNoCredentialSources>());
        client->setAllowsBasicWithoutTLS(true);  // the local server speaks plain http
        client->setDelegate(&delegate);
    }

    // Fetches a file with curl, as an outside check of what the server keeps.
    std::string FetchWithCurl(const std::string& url, const char* scheme) {
        // With -f curl exits non-zero on an HTTP error, so a refused fetch fails the status check
        // instead of passing an error page off as file content.
        auto r = testsupport::RunTool({"curl", "-s", "-f", scheme, "-u",
                                       std::string(WebDAVServer::kMember) + ":" + WebDAVServer::kPassword, url});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::unique_ptr<WebDAVServer> server;
    std::unique_ptr<DAVAccess> client;
    DAVTestDelegate delegate;
};

std::string RandomBytes(std::size_t n) {
    // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced. Each
    // 32-bit draw is cut down to one byte.
    std::mt19937 random(67);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

TEST_F(DAVLighttpd, PutIsStoredByteIdenticalUnderBasicAndDigest) {
    testsupport::TempFolder folder;
    std::string file = folder / "movie.mov";
    std::string bytes = RandomBytes(300000);
    testsupport::WriteFileBytes(file, bytes.data(), bytes.size());
    struct Case {
        const char* path;
        const char* curlScheme;
    } cases[] = {{"/basic/movie.mov", "--basic"}, {"/digest/movie.mov", "--digest"}};
    // The delegate never forgets a completion, so this is a running total: the PUT and GET of the
    // first case wait for 1 and 2, those of the second for 3 and 4.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        client->putFile(file, server->url(c.path), WebDAVServer::kMember, WebDAVServer::kPassword);
        // The outcome arrives through the delegate. Waiting first makes back() the answer to this
        // request, and stopping on a time-out avoids calling back() on an empty list.
        ASSERT_TRUE(delegate.waitForCompletions(++expected));
        // 201 reports a newly created resource, so each case needs a path that the server does not
        // hold yet.
        EXPECT_EQ(delegate.completions().back().statusCode, "201");
        EXPECT_EQ(FetchWithCurl(server->url(c.path), c.curlScheme), bytes);

        // And read back through the client.
        client->getDataFrom(server->url(c.path), WebDAVServer::kMember, WebDAVServer::kPassword, "");
        ASSERT_TRUE(delegate.waitForCompletions(++expected));
        auto got = delegate.completions().back();
        EXPECT_EQ(got.statusCode, "200");
        ASSERT_TRUE(got.responseData.has_value());
        EXPECT_EQ(std::string(got.responseData->begin(), got.responseData->end()), bytes);
    }
}

TEST_F(DAVLighttpd, WrongCredentialsEndWith401) {
    for (const char* path : {"/basic/refused.mov", "/digest/refused.mov"}) {
        SCOPED_TRACE(path);
        // Taken afresh in each round, so the wait below holds whether or not the deleteURL call of
        // the previous round also reported a completion.
        std::size_t before = delegate.completionCount();
        client->putData({1, 2, 3}, server->url(path), WebDAVServer::kMember, "not-the-password");
        ASSERT_TRUE(delegate.waitForCompletions(before + 1));
        EXPECT_EQ(delegate.completions().back().statusCode, "401");
        // deleteURL hands back its status directly, so there is nothing to wait for.
        EXPECT_EQ(client->deleteURL(server->url(path), WebDAVServer::kMember, "not-the-password"), "401");
    }
    // The DELETE was refused as well, so a missing file shows that the PUT stored nothing, not
    // that it was removed afterwards.
    EXPECT_FALSE(std::filesystem::exists(server->documentRoot() + "/basic/refused.mov"));
}

TEST_F(DAVLighttpd, CollectionsListingsDeleteAndQuota) {
    const std::string m = WebDAVServer::kMember, p = WebDAVServer::kPassword;
    // Only the parent exists beforehand, so ensureCollectionExist has two levels to create, b and
    // then c.
    std::filesystem::create_directories(server->documentRoot() + "/digest/a");
    EXPECT_EQ(client->ensureCollectionExist(server->url("/digest/a/b/c")), "401");  // no credentials held yet
    client->setMemberName(m);
    client->setPassword(p);
    EXPECT_EQ(client->ensureCollectionExist(server->url("/digest/a/b/c")), "201");
    EXPECT_TRUE(std::filesystem::is_directory(server->documentRoot() + "/digest/a/b/c"));

    // Written straight to the disk, past the client. The five bytes are the content length
    // expected below, and the space in the name shows how listings escape it.
    testsupport::WriteFileBytes(server->documentRoot() + "/digest/a/clip one.mov", "12345", 5);
    std::vector<std::string> names;
    EXPECT_EQ(client->listDirectory(names, server->url("/digest/a/"), m, p), "207");
    // The order of a listing is not part of what is tested, so it is sorted before the comparison.
    std::sort(names.begin(), names.end());
    // Names stay percent-encoded, a collection loses its trailing slash, and the listed folder
    // itself is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "clip%20one.mov"}));

    auto info = client->getInfoAtURL(server->url("/digest/a/clip one.mov"), m, p);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->statusCode, "200");
    EXPECT_EQ(info->contentLength, "5");
    // A missing resource still gives an info object, with the 404 inside it.
    EXPECT_EQ(client->getInfoAtURL(server->url("/digest/a/none.mov"), m, p)->statusCode, "404");

    // The collection still contains c, so this also covers deleting a whole tree.
    EXPECT_EQ(client->deleteURL(server->url("/digest/a/b/"), m, p), "204");
    EXPECT_FALSE(std::filesystem::exists(server->documentRoot() + "/digest/a/b"));

    // The storage service keeps its quota as properties of the member's
    // collection; lighttpd writes them with a default namespace.
    client->setStorageServiceURL(server->url("/digest"));
    std::filesystem::create_directories(server->documentRoot() + "/digest/" + m);
    EXPECT_EQ(client->VaultboxQuotaAvailableInBytesForUser(m, p), -1);  // none set yet
    // The stored numbers count units of 512 bytes: 2097152 * 512 = 1073741824 in total and 1048576
    // * 512 = 536870912 used, which leaves 536870912 available.
    ASSERT_TRUE(server->setQuota("/digest/" + m + "/", 2097152, 1048576));
    auto quota = client->getQuotaDictionaryForVaultbox(m, p);
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->totalQuota, 1073741824);
    EXPECT_EQ(quota->usedQuota, 536870912);
    EXPECT_EQ(quota->availableQuota, 536870912);
    EXPECT_FALSE(client->getQuotaDictionaryForVaultbox(m, "not-the-password"));
}

}  // namespace
}  // namespace torvel::share
