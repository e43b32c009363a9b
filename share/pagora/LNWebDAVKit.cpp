/*
 * Answers the kit's account, service and storage questions by sending WebDAV requests through one
 * shared client. LNWebDAVKit hands out an account for the member name the client holds, and a
 * storage session is made from that account. Both keep a reference to the client and their own
 * copy of the member name, while the password is read from the client when a request is made.
 * Validation and existence checks block the caller; listing the services and deleting run on a
 * ThreadTransaction, which the caller can poll. The client must therefore outlive the accounts,
 * sessions and transactions.
 */
#include "share/pagora/LNWebDAVKit.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/net/URLText.h"

namespace torvel::share {
namespace {

constexpr const char* kDefaultSignUpURL = "https://www.lumenet.com/signup";
constexpr const char* kDefaultUpgradeURL = "https://www.lumenet.com/upgrade";

// An empty setting counts as missing, so clearing the value brings the default page back.
std::string Setting(const char* key, const char* fallback) {
    LMRef<LMString> value = LMUserDefaults::standardUserDefaults().stringForKey(key);
    return value && !value->utf8().empty() ? value->utf8() : fallback;
}

// A status of the WebDAV client as a kit status code.
int32_t KitStatus(const std::string& status) {
    // 404 has no entry and ends as kLNUnknownError, so a caller for which a missing collection is
    // fine must test for it first, as validateCredentials does.
    if (status == "207" || status == "200") return kLNSuccess;
    if (status == "401" || status == "403") return kLNBadCredentials;
    if (status == "507") return kLNNotEnoughSpace;
    if (status == "0" || status == "999" || status == "666" || status == "invalidURL") return kLNNetworkError;
    return kLNUnknownError;
}

// Work on a thread of its own; the transaction waits for it when it goes.
class ThreadTransaction : public LNTransaction {
public:
    explicit ThreadTransaction(std::function<bool(std::vector<std::string>&)> work) {
        mThread = std::thread([this, work = std::move(work)] {
            std::vector<std::string> result;
            // The work runs outside the lock, so isFinished can be polled meanwhile without
            // waiting for the server.
            bool ok = work(result);
            std::lock_guard<std::mutex> hold(mLock);
            // Result, success and the finished flag change under one lock: whoever sees isFinished
            // answer true also sees the final two. Before that, isSuccessful is false and result
            // is empty.
            mResult = std::move(result);
            mSuccessful = ok;
            mFinished = true;
        });
    }
    // The thread writes to this object, so the object may not go first. Dropping an unfinished
    // transaction blocks the calling thread until the request ends.
    ~ThreadTransaction() override {
        if (mThread.joinable()) mThread.join();
    }
    bool isFinished() override {
        std::lock_guard<std::mutex> hold(mLock);
        return mFinished;
    }
    bool isSuccessful() override {
        std::lock_guard<std::mutex> hold(mLock);
        return mSuccessful;
    }
    std::vector<std::string> result() override {
        std::lock_guard<std::mutex> hold(mLock);
        return mResult;
    }

private:
    std::mutex mLock;
    bool mFinished = false;
    bool mSuccessful = false;
    std::vector<std::string> mResult;
    std::thread mThread;
};

class WebDAVAccount : public LNMemberAccount {
public:
    WebDAVAccount(DAVAccess& client, std::string member, std::function<bool(const std::string&)> openURL)
        : mClient(client), mMember(std::move(member)), mOpenURL(std::move(openURL)) {}

    const std::string& member() const { return mMember; }

    // The member's collection answered with the held credentials.
    static std::string askCollection(DAVAccess& client, const std::string& member) {
        std::vector<DAVResourceRecord> records;
        return client.getDirAttributes(records, LNWebDAVKit::memberCollectionURL(client, member), member,
                                       client.password());
    }

    int32_t validateCredentials() override {
        // With no password held there is nothing to try, and the server isn't asked.
        if (mClient.password().empty()) return kLNBadCredentials;
        std::string status = askCollection(mClient, mMember);
        // A member without storage still has accepted credentials.
        if (status == "404") return kLNSuccess;
        return KitStatus(status);
    }

    std::shared_ptr<LNTransaction> servicesAvailableForAccount() override {
        // The work keeps what it needs, not the account, which may go first.
        return std::make_shared<ThreadTransaction>([&client = mClient, member = mMember](std::vector<std::string>& services) {
            // Just a network failure makes the transaction unsuccessful. A 404, for instance,
            // succeeds with Email alone, and a 207 gives Email and Vaultbox.
            std::string status = askCollection(client, member);
            if (KitStatus(status) == kLNNetworkError) return false;
            // Every member has e-mail; storage is there when the collection is.
            services.emplace_back(kLNEmailService);
            if (status == "207") services.emplace_back(kLNVaultboxService);
            return true;
        });
    }

    void upgradeAccount() override {
        if (mOpenURL) mOpenURL(Setting("LumenetUpgradeURL", kDefaultUpgradeURL));
    }

private:
    DAVAccess& mClient;
    std::string mMember;
    std::function<bool(const std::string&)> mOpenURL;
};

class WebDAVSession : public LNVaultboxSession {
public:
    WebDAVSession(DAVAccess& client, std::string member) : mClient(client), mMember(std::move(member)) {}

    int32_t validateAccess() override {
        std::vector<DAVResourceRecord> records;
        std::string status = mClient.getDirAttributes(records, LNWebDAVKit::memberCollectionURL(mClient, mMember),
                                                      mMember, mClient.password());
        // Here a 404 is a failure (kLNUnknownError), unlike in validateCredentials: without the
        // collection there is nothing to store into.
        int32_t code = KitStatus(status);
        if (code != kLNSuccess) return code;
        // A server that keeps no quota leaves the space unknown; the share
        // asks again before it uploads.
        int64_t available = mClient.VaultboxQuotaAvailableInBytesForUser(mMember, mClient.password());
        // -1 stands for an unknown quota and passes; 0 or another negative number is reported as
        // full.
        if (available != -1 && available <= 0) return kLNNotEnoughSpace;
        return kLNSuccess;
    }

    bool resourceExistsAtPath(const std::string& path) override {
        // A null answer and statuses other than 200 both read as "not there", so false may also
        // mean that the request failed.
        DAVRequestParamRef info = mClient.getInfoAtURL(urlForPath(path), mMember, mClient.password());
        return info && info->statusCode == "200";
    }

    std::shared_ptr<LNTransaction> deleteResourceAtPath(const std::string& path) override {
        // The address is built before the thread starts, because the session may be gone by the
        // time the work runs.
        std::string url = urlForPath(path);
        return std::make_shared<ThreadTransaction>([&client = mClient, member = mMember, url](std::vector<std::string>&) {
            std::string status = client.deleteURL(url, member, client.password());
            // 404 counts as deleted: the resource isn't there, which is what the caller wanted.
            return status == "200" || status == "204" || status == "404";
        });
    }

private:
    // Each segment of the path escaped on its own.
    std::string urlForPath(const std::string& path) {
        // Empty segments are skipped, so "/Movies//a.mov" and "Movies/a.mov" give the same
        // address, and a slash at the end is lost. The collection address already ends in "/",
        // hence no slash before the first segment.
        std::string url = LNWebDAVKit::memberCollectionURL(mClient, mMember);
        std::stringstream segments(path);
        std::string segment;
        bool first = true;
        while (std::getline(segments, segment, '/')) {
            if (segment.empty()) continue;
            if (!first) url += "/";
            url += net::EscapePathSegment(segment);
            first = false;
        }
        return url;
    }

    DAVAccess& mClient;
    std::string mMember;
};

}  // namespace

LNWebDAVKit::LNWebDAVKit(DAVAccess& client, std::function<bool(const std::string&)> openURL)
    : mClient(client), mOpenURL(std::move(openURL)) {}

std::string LNWebDAVKit::memberCollectionURL(DAVAccess& client, const std::string& memberName) {
    // An address ending in no slash, one or several gives the same result, with a single "/"
    // before the member name.
    std::string base = client.storageServiceURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + net::EscapePathSegment(memberName) + "/";
}

std::shared_ptr<LNMemberAccount> LNWebDAVKit::accountFromPreferencesWithApplicationID(const std::string&) {
    // The name is copied into the account, so after a change of member a new account has to be
    // asked for. A missing password is noticed in validateCredentials, not here.
    std::string member = mClient.memberName();
    if (member.empty()) return nullptr;
    return std::make_shared<WebDAVAccount>(mClient, member, mOpenURL);
}

void LNWebDAVKit::signUpNewMember() {
    if (mOpenURL) mOpenURL(Setting("LumenetSignUpURL", kDefaultSignUpURL));
}

std::shared_ptr<LNVaultboxSession> LNWebDAVKit::vaultboxSessionWithAccount(
    const std::shared_ptr<LNMemberAccount>& account) {
    // The cast yields null for a null account and for one of another class; both give no session.
    // Nothing is sent to the server yet: validateAccess does that.
    auto* webdav = dynamic_cast<WebDAVAccount*>(account.get());
    if (!webdav) return nullptr;
    return std::make_shared<WebDAVSession>(mClient, webdav->member());
}

}  // namespace torvel::share
