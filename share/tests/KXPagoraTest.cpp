// The web-page destination's upload and publication, without the share
// sheet: its services are doubles, the storage is a scripted server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <cctype>

#include "share/pagora/KXPagoraConfiguration.h"
#include "share/tests/DAVTestDelegate.h"
#include "share/pagora/KXPagoraNames.h"
#include "share/pagora/KXPagoraPublisher.h"
#include "shell/KXNeighbourServices.h"
#include "shell/StringUtil.h"
#include "share/pagora/KXPagoraPreflight.h"
#include "share/pagora/LNWebDAVKit.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ScriptedHTTPServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"
#include "testsupport/WebDAVServer.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace torvel::share {
namespace {

using testsupport::HTTPServerReply;
using testsupport::HTTPServerRequest;
using testsupport::ScriptedHTTPServer;

std::string Text(const char* key) {
    return StringUtil::localizedString(key)->utf8();
}

// A format is accepted only if its percent signs are exactly two "%@" pairs. Escapes that are
// ordinary in an address, such as "%20", are refused too, and so are "%%" and a lone percent sign
// at the end.
TEST(KXPagoraURLs, FormatsTakeExactlyTwoObjectsAndNothingElse) {
    struct Case {
        const char* format;
        const char* expected;  // null: refused
    } cases[] = {
        {"https://v.example/%@/Movies/%@", "https://v.example/A/Movies/B"},
        {"%@%@", "AB"},
        {"https://v.example/%@", nullptr},
        {"https://v.example/%@/%@/%@", nullptr},
        {"https://v.example/%s/%@/%@", nullptr},
        {"https://v.example/%n%@%@", nullptr},
        {"https://v.example/a%20b/%@/%@", nullptr},
        {"https://v.example/%@/%@%", nullptr},
        {"https://v.example/%%/%@/%@", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        auto filled = FillPagoraURLFormat(c.format, "A", "B");
        EXPECT_EQ(filled.has_value(), c.expected != nullptr);
        // A wrong refusal or acceptance has been reported by the line above; this condition keeps
        // the loop going without reading an empty optional.
        if (c.expected && filled) {
            EXPECT_EQ(*filled, c.expected);
        }
    }
    // What fills a format is never read as a format itself.
    EXPECT_EQ(FillPagoraURLFormat("x/%@/%@", "%@%n", "%s"), "x/%@%n/%s");
}

// Two entries are deliberately uneven: publishMovie has no Japanese counterpart, and
// buyMoreSpaceURL is an integer, so that a missing and a wrongly typed value can both be asked
// for.
const char kConfiguration[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>copyToVaultboxURL</key><string>COPY</string>
<key>copyToVaultboxJapaneseURL</key><string>COPY-JA</string>
<key>publishMovieURL</key><string>PUBLISH</string>
<key>buyMoreSpaceURL</key><integer>3</integer>
</dict></plist>)";

TEST(KXPagoraURLs, ConfigurationFromTheWeb) {
    ScriptedHTTPServer server([](const HTTPServerRequest& r) {
        if (r.target == "/configuration.plist") return ScriptedHTTPServer::Reply(200, {}, kConfiguration);
        if (r.target == "/garbage") return ScriptedHTTPServer::Reply(200, {}, "<plist><dict><key>x");
        // The refusal carries a perfectly good configuration as its body, so loading must fail
        // because of the status and not because of the content.
        return ScriptedHTTPServer::Reply(404, {}, kConfiguration);
    });
    auto plain = KXPagoraConfiguration::loadFromWeb(server.url("/configuration.plist"), false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->url("copyToVaultbox"), "COPY");
    EXPECT_EQ(plain->url("publishMovie"), "PUBLISH");
    EXPECT_FALSE(plain->url("buyMoreSpace").has_value());  // not a string
    // With true, "copyToVaultbox" is looked up as copyToVaultboxJapaneseURL. There is no falling
    // back to the plain key, which is why publishMovie has no value below.
    auto japanese = KXPagoraConfiguration::loadFromWeb(server.url("/configuration.plist"), true);
    ASSERT_TRUE(japanese);
    EXPECT_EQ(japanese->url("copyToVaultbox"), "COPY-JA");
    EXPECT_FALSE(japanese->url("publishMovie").has_value());
    EXPECT_FALSE(KXPagoraConfiguration::loadFromWeb(server.url("/missing"), false));
    EXPECT_FALSE(KXPagoraConfiguration::loadFromWeb(server.url("/garbage"), false));
    EXPECT_FALSE(KXPagoraConfiguration::loadFromWeb("", false));
}

TEST(KXPagoraNames, LegalFileNames) {
    // Slashes, colons, backslashes and control characters are dropped, blanks at the ends are
    // trimmed, and ".mov" is added unless the name has it in either case. "a/b:c" becomes
    // "abc.mov", while "///" and a bare ".mov" leave nothing and get a name made from the clock.
    struct Case {
        const char* name;
        const char* expected;  // null: made from the date and time
    } cases[] = {
        {"a/b:c", "abc.mov"},
        {"clip.MOV", "clip.MOV"},
        {"  My Movie \n", "My Movie.mov"},
        {"tab\there\\", "tabhere.mov"},
        {"///", nullptr},
        {" : \t ", nullptr},
        {"", nullptr},
        {".mov", nullptr},
    };
    // "YYYY-MM-DD (HHMMSS).mov"
    auto isStamp = [](const std::string& n) {
        // In the shape a "d" stands for one digit and any other character for itself. The clock's
        // value cannot be known in advance, so only the form is checked.
        const std::string shape = "dddd-dd-dd (dddddd).mov";
        // The loop indexes both strings with one counter, so their lengths must agree first.
        if (n.size() != shape.size()) return false;
        for (size_t i = 0; i < n.size(); ++i)
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(n[i])) : n[i] != shape[i]) return false;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as the opposite of the expected answer, so the function has to write the flag in
        // both cases; one left alone would fail the check.
        bool machine = !c.expected;
        std::string name = KXPagoraLegalFileName(c.name, &machine);
        EXPECT_EQ(machine, c.expected == nullptr);
        if (c.expected) EXPECT_EQ(name, c.expected);
        else EXPECT_TRUE(isStamp(name)) << name;
    }
}

// Byte sizes in whole megabytes; the rest of the neighbours is not asked.
class ByteSizeNeighbours : public KXNeighbourServices {
public:
    // Installs itself for the whole process and takes itself out again in the destructor, so an
    // object of this class must live as long as the calls that need it, and two must not overlap.
    ByteSizeNeighbours() { KXInstallNeighbourServices(this); }
    ~ByteSizeNeighbours() override { KXInstallNeighbourServices(nullptr); }
    KXProjectListHeads currentProjectListHeads() override { return {}; }
    bool isCapturing() override { return false; }
    KXByteSizeText RKFormatByteSize(double bytes) override {
        // The cast cuts off the fraction: 76800000 bytes are about 73.2 megabytes and give "73",
        // and 2000000 bytes give "1".
        return {std::to_string(static_cast<long long>(bytes / 1048576)), "MB"};
    }
    bool KXIsFastMachine() override { return true; }
    bool RKIsMidSpeedMachine() override { return true; }
    bool RKIsFastMachine() override { return true; }
    bool KXFieldBlendingSupported() override { return true; }
    int32_t formatIdForXmlName(std::string_view) override { return 0; }
    LMRef<LMString> xmlNameForFormatId(int32_t) override { return nullptr; }
    LMSize frameSizeForFormatId(int32_t) override { return {}; }
    std::string framesToTimecode(int32_t, int32_t) override { return {}; }
};

TEST(KXPagoraNames, LargeMovieNoteAbove76800000Bytes) {
    ByteSizeNeighbours neighbours;
    std::string note = Text("ShareToPagora_LargeMovie");
    // The limit itself still goes without the note; one byte more brings it in.
    EXPECT_EQ(KXPagoraEstimatedSizeText("Web", 1000, 76800000).find(note), std::string::npos);
    EXPECT_NE(KXPagoraEstimatedSizeText("Web", 1000, 76800001).find(note), std::string::npos);
    EXPECT_EQ(KXPagoraEstimatedSizeText("Web", 10, 1000), "Web");
    // The two calls differ only in the first size, 500 against 1500000, and that alone must change
    // the text.
    std::string exact = KXPagoraEstimatedSizeText("Web", 500, 2000000);
    std::string range = KXPagoraEstimatedSizeText("Web", 1500000, 2000000);
    EXPECT_NE(exact, range);
    EXPECT_EQ(exact.rfind("Web", 0), 0u);
}

class RecordingSheet : public KXPagoraSheetServices {
public:
    std::vector<std::string> messages;
    std::vector<double> values;
    // Counts the sheet's closings. The tests pump the host until this reaches 1, which marks the
    // end of a publication whether it was stored, refused or cancelled.
    int closes = 0;
    void setProgressMessage(const std::string& text) override { messages.push_back(text); }
    void setProgressValue(double percent) override { values.push_back(percent); }
    void startIndeterminateThreadedAnimation() override {}
    void sharingDidFinishCloseWindow() override { ++closes; }
};

// Stands in for the application and its main thread. Work handed over from any thread is queued
// under a lock and runs only when the test calls pumpUntil, on the test's own thread. A test can
// therefore act between the delivery of a result and its handling.
class RecordingHost : public KXPagoraHostServices {
public:
    int beeps = 0;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<std::string> opened;
    void beep() override { ++beeps; }
    void runAlert(const std::string& title, const std::string& message) override { alerts.emplace_back(title, message); }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    void performOnMainThread(std::function<void()> work) override {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mWork.push_back(std::move(work));
        }
        // Notifies after the lock has been released, so a woken thread does not at once block on
        // it.
        mChanged.notify_all();
    }
    // Waits until `count` pieces of work are waiting (they run only when pumped).
    bool waitForWork(std::size_t count) {
        // Only looks at the queue and takes nothing off, so the work is still there for pumpUntil.
        // Returns false if the count is not reached within a minute.
        std::unique_lock<std::mutex> hold(mLock);
        return mChanged.wait_for(hold, std::chrono::seconds(60), [&] { return mWork.size() >= count; });
    }
    // Runs the main thread's work until the predicate holds.
    bool pumpUntil(const std::function<bool()>& done) {
        // One deadline covers the whole call and is not renewed for each piece of work.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The predicate is tested before each piece, on this thread and without the lock. Once it
        // holds, whatever is still queued stays queued.
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> hold(mLock);
                if (!mChanged.wait_until(hold, deadline, [&] { return !mWork.empty(); })) return false;
                // The piece is moved out and the lock released before it runs. Work that itself
                // calls performOnMainThread would otherwise try to lock a mutex this thread
                // already holds.
                work = std::move(mWork.front());
                mWork.pop_front();
            }
            work();
        }
        return true;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mWork;
};

// Matches the default of quotaBlocks: 20480 * 512 = 10485760, which is 10 megabytes.
constexpr int64_t kFreeBytes = 10485760;  // 20480 blocks of 512 bytes

// Joins a real client and publisher to a scripted storage server. The server answers PROPFIND with
// the quota and treats every other request as an upload, so a test steers the outcome through the
// four values below it and then pumps the host.
class KXPagoraPublish : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<ScriptedHTTPServer>([this](const HTTPServerRequest& r) {
            if (r.method == "PROPFIND") {
                // Any status but 207 goes out without a quota, which is how a test makes the space
                // query fail.
                if (quotaStatus != 207) return ScriptedHTTPServer::Reply(quotaStatus);
                // The quota is given in blocks of 512 bytes and none are used, so the free space
                // is quotaBlocks * 512 bytes.
                return ScriptedHTTPServer::Reply(
                    207, {}, "<D:multistatus xmlns:D=\"DAV:\"><D:quota>" + std::to_string(quotaBlocks.load()) +
                           "</D:quota><D:quotaused>0</D:quotaused></D:multistatus>");
            }
            if (hangOnPut) {
                HTTPServerReply hang;
                hang.hang = true;
                return hang;
            }
            return ScriptedHTTPServer::Reply(putStatus);
        });
        client = std::make_unique<DAVAccess>(std::make_unique<DAVNoCredentialSources>());
        client->setStorageServiceURL(server->url(""));
        client->setMemberName("member");
        client->setPassword("password1");
        publisher = std::make_unique<KXPagoraPublisher>(*client, sheet, host);
        // The two addresses take their parts in opposite orders: the upload takes the member and
        // then the file, the page takes the file and then the member. Swapping them would still
        // fill both formats, only wrongly.
        publisher->setConfiguration(KXPagoraConfiguration(
            {{"copyToVaultboxURL", server->url("/%@/Movies/%@")},
             {"publishMovieURL", "https://pages.example/publish?file=%@&member=%@"}},
            false));
    }

    // Gives the file its length without writing any data, so even a movie of several gigabytes is
    // made at once and takes hardly any disk space. Its bytes read as zeros.
    std::string MakeFile(const std::string& name, int64_t size) {
        std::string path = folder / name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }

    // Leaves out the quota queries, which reach the same server, so that an empty result means no
    // upload was attempted.
    std::vector<HTTPServerRequest> Puts() {
        std::vector<HTTPServerRequest> puts;
        for (auto& r : server->requests())
            if (r.method == "PUT") puts.push_back(r);
        return puts;
    }

    // These values are declared before the server because its handler reads them; members are
    // destroyed in reverse order, so they outlast it.
    int quotaStatus = 207;
    std::atomic<int64_t> quotaBlocks{20480};
    int putStatus = 201;
    std::atomic<bool> hangOnPut{false};
    testsupport::TempFolder folder;
    std::unique_ptr<ScriptedHTTPServer> server;
    std::unique_ptr<DAVAccess> client;
    RecordingSheet sheet;
    RecordingHost host;
    // Declared last and so destroyed first, while the client, sheet and host it was given still
    // exist.
    std::unique_ptr<KXPagoraPublisher> publisher;
};

TEST_F(KXPagoraPublish, StoredUploadPublishesTheEscapedName) {
    std::string path = MakeFile("Holiday Très #1.mov", 1000);
    ASSERT_TRUE(publisher->publishPagoraWithFile(path));
    // The task cannot have ended yet, however fast the worker was, because its completion waits in
    // the host's queue until the test pumps it.
    EXPECT_TRUE(publisher->taskSerialNumber().has_value());
    ASSERT_TRUE(host.pumpUntil([&] { return sheet.closes == 1; }));
    EXPECT_FALSE(publisher->taskSerialNumber().has_value());
    // The name is escaped byte by byte from its UTF-8 form: a space becomes %20, "è" becomes
    // %C3%A8, and "#" becomes %23, since a bare "#" would end the query and start a fragment.
    EXPECT_EQ(host.opened, (std::vector<std::string>{
                               "https://pages.example/publish?file=Holiday%20Tr%C3%A8s%20%231.mov&member=member"}));
    EXPECT_TRUE(host.alerts.empty());
    auto puts = Puts();
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target, "/member/Movies/Holiday%20Tr%C3%A8s%20%231.mov");
    EXPECT_EQ(puts[0].bodyLength, 1000);
    EXPECT_EQ(sheet.messages.front(), Text("Share_CopyingToVaultbox"));
    EXPECT_EQ(sheet.values.back(), 100.0);
}

TEST_F(KXPagoraPublish, RefusedUploadPublishesNothing) {
    // The quota query still succeeds, so publishing starts and returns true; the refusal arrives
    // later, through the host's queue.
    putStatus = 507;
    std::string path = MakeFile("movie.mov", 1000);
    ASSERT_TRUE(publisher->publishPagoraWithFile(path));
    ASSERT_TRUE(host.pumpUntil([&] { return sheet.closes == 1; }));
    EXPECT_TRUE(host.opened.empty());
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].first, Text("ShareToPagora_UnknownCopyError"));
    EXPECT_EQ(host.beeps, 1);
    // The local movie has to survive a failed upload.
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(KXPagoraPublish, CancelPublishesNothing) {
    hangOnPut = true;
    ASSERT_TRUE(publisher->publishPagoraWithFile(MakeFile("movie.mov", 1000)));
    // Aborting before the second request could catch the publisher ahead of the upload; waiting
    // for it makes sure the transfer is under way and hanging.
    ASSERT_TRUE(server->waitForRequests(2, std::chrono::seconds(60)));  // the quota query, then the upload
    publisher->requestAbort();
    // The message is there before anything has been pumped, so requestAbort sets it directly.
    EXPECT_EQ(sheet.messages.back(), Text("ShareToPagora_Cancelling"));
    ASSERT_TRUE(host.pumpUntil([&] { return sheet.closes == 1; }));
    EXPECT_TRUE(host.opened.empty());
    // A cancelled upload closes the sheet without an alert, unlike a refused one.
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(KXPagoraPublish, CancelAfterTheWorkerDeliveredStillCounts) {
    ASSERT_TRUE(publisher->publishPagoraWithFile(MakeFile("movie.mov", 1000)));
    ASSERT_TRUE(host.waitForWork(2));  // progress and completion, not yet handled
    // The upload has already been stored and its completion is queued. The abort must still be
    // noticed when that completion is handled, or the page would open after the user had
    // cancelled.
    publisher->requestAbort();
    ASSERT_TRUE(host.pumpUntil([&] { return sheet.closes == 1; }));
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(host.alerts.empty());
}

TEST_F(KXPagoraPublish, FreeSpaceIsCheckedBeforeTheUpload) {
    // The method returns true when there is room and false after it has warned. A movie exactly as
    // large as the free space is refused; one byte less passes.
    EXPECT_FALSE(publisher->warnUserIfNotEnoughSpaceForFile(MakeFile("equal.mov", kFreeBytes), "member", "password1"));
    EXPECT_TRUE(publisher->warnUserIfNotEnoughSpaceForFile(MakeFile("less.mov", kFreeBytes - 1), "member", "password1"));
    host.alerts.clear();
    // 13107200 / 1048576 = 12.5 and 10485760 / 1048576 = 10.0, the two figures looked for in the
    // message, the movie's size before the free space.
    EXPECT_FALSE(publisher->publishPagoraWithFile(MakeFile("big.mov", 13107200)));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].first, Text("ShareToPagora_NotEnoughVaultboxSpace_AlertTitle"));
    const std::string& message = host.alerts[0].second;
    size_t file = message.find("12.5");
    size_t free = message.find("10.0");
    EXPECT_NE(file, std::string::npos) << message;
    EXPECT_NE(free, std::string::npos) << message;
    EXPECT_LT(file, free);
    EXPECT_TRUE(Puts().empty());

    // Past 2 GiB on both sides: a sparse 2.5 GiB movie fits 3 GiB free and
    // not 2 GiB, and the message gives both in megabytes.
    const std::string large = MakeFile("large.mov", int64_t(2560) << 20);
    // 3 << 21 blocks of 512 bytes are 3 GiB, because 2^21 * 512 = 2^30. The movie has 2684354560
    // bytes, more than a signed 32-bit number holds, so sizes cut to 32 bits would show up here.
    quotaBlocks = int64_t(3) << 21;
    EXPECT_TRUE(publisher->warnUserIfNotEnoughSpaceForFile(large, "member", "password1"));
    quotaBlocks = int64_t(2) << 21;
    host.alerts.clear();
    EXPECT_FALSE(publisher->warnUserIfNotEnoughSpaceForFile(large, "member", "password1"));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_NE(host.alerts[0].second.find("2560.0"), std::string::npos) << host.alerts[0].second;
    EXPECT_NE(host.alerts[0].second.find("2048.0"), std::string::npos) << host.alerts[0].second;

    // When the quota cannot be read, even a movie of ten bytes is not uploaded: unknown space
    // counts as a failure, with an alert of its own.
    quotaStatus = 500;
    host.alerts.clear();
    EXPECT_FALSE(publisher->publishPagoraWithFile(MakeFile("small.mov", 10)));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].first, Text("ShareToPagora_CantGetVaultboxSpace_AlertTitle"));
}

TEST_F(KXPagoraPublish, MissingPiecesEndWithTheirAlerts) {
    std::string path = MakeFile("movie.mov", 1000);
    client->setPassword("");
    EXPECT_FALSE(publisher->publishPagoraWithFile(path));
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].first, Text("ShareToPagora_BadCredentials_AlertTitle"));
    // An empty password is caught before the quota is asked for, so the server sees no request at
    // all.
    EXPECT_EQ(server->requestCount(), 0u);

    client->setPassword("password1");
    // This configuration has only the page's address and lacks the one for the upload.
    publisher->setConfiguration(KXPagoraConfiguration({{"publishMovieURL", "https://p.example/%@/%@"}}, false));
    EXPECT_FALSE(publisher->publishPagoraWithFile(path));
    EXPECT_EQ(host.alerts.back().first, Text("ShareToPagora_UnknownCopyError"));
    EXPECT_TRUE(Puts().empty());

    // An upload address off the storage server (another scheme or port) is
    // refused before anything is sent.
    const std::string storage = server->url("");
    // Cutting the first four characters removes "http", so this is the storage server's own host
    // and port under https. The second address keeps the scheme and host and changes the port by
    // one.
    const std::string elsewhere[] = {"https" + storage.substr(4) + "/%@/%@",
                                     "http://127.0.0.1:" + std::to_string(server->port() + 1) + "/%@/%@"};
    for (const std::string& format : elsewhere) {
        SCOPED_TRACE(format);
        publisher->setConfiguration(KXPagoraConfiguration({{"copyToVaultboxURL", format}}, false));
        EXPECT_FALSE(publisher->publishPagoraWithFile(path));
        EXPECT_EQ(host.alerts.back().first, Text("ShareToPagora_UnknownCopyError"));
    }
    EXPECT_TRUE(Puts().empty());

    // Here only the page's address is missing. That does not stop the upload: publishing starts,
    // runs to its end, and only then shows the alert about the browser.
    publisher->setConfiguration(KXPagoraConfiguration({{"copyToVaultboxURL", server->url("/%@/%@")}}, false));
    ASSERT_TRUE(publisher->publishPagoraWithFile(path));
    ASSERT_TRUE(host.pumpUntil([&] { return sheet.closes == 1; }));
    EXPECT_EQ(host.alerts.back().first, Text("ShareToPagora_UnableToLaunchBrowser_AlertTitle"));
    EXPECT_TRUE(host.opened.empty());
}

// The checks wait in real time here: the kit's transactions run on threads.
class RealTimeServices : public KXPagoraPreflightServices {
public:
    std::string configurationURL;
    std::vector<std::string> alerts;
    void beep() override {}
    int runAlert(const std::string& title, const std::string&, const std::vector<std::string>&) override {
        alerts.push_back(title);
        return 0;  // the default button: Replace for the replace question
    }
    bool openFile(const std::string&) override { return true; }
    int32_t respondToUserInterface() override { return KXPagoraPreflight::kModalSessionContinues; }
    // Uses the steady clock, so a change to the system's time during a wait cannot shorten or
    // lengthen the time limit.
    double secondsSinceStartup() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void waitForSeconds(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    std::optional<KXPagoraConfiguration> loadConfiguration() override {
        return KXPagoraConfiguration::loadFromWeb(configurationURL, false);
    }
    std::string applicationID() override { return "org.torvel.Torvel"; }
};

// Runs the whole path against a real WebDAV server: the preflight loads the configuration and
// deletes the old copy, the publisher then uploads with that same configuration, and curl reads
// the result back.
TEST(KXPagoraOnLighttpd, ChecksReplacesUploadsAndPublishes) {
    using testsupport::WebDAVServer;
    if (WebDAVServer::ProgramPath().empty())
        GTEST_SKIP() << "lighttpd with mod_webdav is not installed (Debian: lighttpd lighttpd-mod-webdav)";
    WebDAVServer server;
    const std::string member = WebDAVServer::kMember;
    const std::string root = server.documentRoot();
    std::filesystem::create_directories(root + "/digest/" + member + "/Movies");
    // This older copy is what brings up the replace question; without it the deletion would never
    // be tried.
    std::ofstream(root + "/digest/" + member + "/Movies/Holiday Trip.mov") << "an older copy";
    ASSERT_TRUE(server.setQuota("/digest/" + member + "/", 2097152, 0));
    // The ampersand is written as "&amp;" because the address stands inside XML; read back, it is
    // a plain "&" in the address opened at the end.
    std::ofstream(root + "/open/configuration.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        << "<key>copyToVaultboxURL</key><string>" << server.url("/digest/%@/Movies/%@") << "</string>"
        << "<key>publishMovieURL</key><string>https://pages.example/publish?file=%@&amp;member=%@</string>"
        << "</dict></plist>";

    DAVAccess client(std::make_unique<DAVNoCredentialSources>());
    client.setAllowsBasicWithoutTLS(true);
    client.setStorageServiceURL(server.url("/digest"));
    client.setMemberName(member);
    client.setPassword(WebDAVServer::kPassword);

    RealTimeServices services;
    services.configurationURL = server.url("/open/configuration.plist");
    LNWebDAVKit kit(client, [](const std::string&) { return true; });
    KXPagoraPreflight preflight(kit, services);
    auto configuration = preflight.doPreflightWithFileName("Holiday Trip.mov", false);
    ASSERT_TRUE(configuration);
    EXPECT_EQ(services.alerts.size(), 1u);  // the replace question, answered Replace
    // The old copy is gone from the disk before the upload starts, so the bytes fetched later can
    // only come from the new movie.
    EXPECT_FALSE(std::filesystem::exists(root + "/digest/" + member + "/Movies/Holiday Trip.mov"));

    testsupport::TempFolder folder;
    std::string movie = folder / "Holiday Trip.mov";
    std::string bytes(200000, '\0');
    // Makes each byte depend on its position, with zeros and values above 127 among them: the
    // first three are 0x00, 0xDD and 0xBB. Shifted data or text handling along the way would then
    // show in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 >> 3);
    testsupport::WriteFileBytes(movie, bytes.data(), bytes.size());
    RecordingSheet sheet;
    RecordingHost host;
    KXPagoraPublisher publisher(client, sheet, host);
    publisher.setConfiguration(configuration);
    ASSERT_TRUE(publisher.publishPagoraWithFile(movie));
    ASSERT_TRUE(host.pumpUntil([&] { return sheet.closes == 1; }));
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(host.opened,
              (std::vector<std::string>{"https://pages.example/publish?file=Holiday%20Trip.mov&member=member-one"}));
    // Fetches the movie with a separate client, so the publisher's own report is not relied on.
    // With -f curl exits with an error for a refused request, which the status check below
    // catches.
    auto fetched = testsupport::RunTool({"curl", "-s", "-f", "--digest", "-u", member + ":" + WebDAVServer::kPassword,
                                         server.url("/digest/" + member + "/Movies/Holiday%20Trip.mov")});
    EXPECT_EQ(fetched.status, 0);
    EXPECT_EQ(fetched.out, bytes);
}

}  // namespace
}  // namespace torvel::share
