#pragma once
// The one WebDAV/HTTP client of the process. Queued operations (GET, PUT,
// POST) return a serial text at once and run one at a time on a worker
// thread, which tells the delegate of their end; synchronous operations
// (HEAD, DELETE, MKCOL, PROPFIND, the quota query) block their caller.
//
// Sizes and ranges are 64-bit. Authentication answers only the schemes the
// server offers, Digest before Basic, and Basic only over https unless
// allowsBasicWithoutTLS is set. Credentials never follow a redirect to
// another host.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/URLText.h"
#include "share/webdav/DAVCredentialSources.h"
#include "share/webdav/DAVRequestParam.h"

namespace torvel::share {

// One resource of a PROPFIND answer; empty texts for what it does not give.
struct DAVResourceRecord {
    std::string directoryEntryName;  // "Directory-Entry-Name"
    std::string lastModified;        // "Last-Modified"
    std::string resourceType;        // "Resource-Type"
    std::string contentLength;       // "Content-Length"
};

// Byte counts of a member's storage volume.
struct DAVQuota {
    int64_t totalQuota = 0;
    int64_t usedQuota = 0;
    int64_t availableQuota = 0;
};

class DAVAccess {
public:
    // The client of the process, made on the first call and never destroyed.
    static DAVAccess& sharedInstance();

    // A client of its own (tests); its worker stops when it goes.
    explicit DAVAccess(std::unique_ptr<DAVCredentialSources> sources = nullptr);
    ~DAVAccess();
    DAVAccess(const DAVAccess&) = delete;
    DAVAccess& operator=(const DAVAccess&) = delete;

    DAVAccessDelegate* delegate() const { return mDelegate.load(); }
    void setDelegate(DAVAccessDelegate* delegate) { mDelegate.store(delegate); }
    int chunkSize() const { return mChunkSize.load(); }
    void setChunkSize(int size) { mChunkSize.store(size); }
    int maxWorkerThreads() const { return mMaxWorkerThreads; }
    int numWorkerThreads() const;

    // Settings: whether Basic may be answered over plain http (off unless
    // "WebDAVAllowsBasicWithoutTLS" is set), and the storage service's
    // address, whose path the quota query extends with the member name
    // ("LumenetVaultboxURL", an https address by default).
    bool allowsBasicWithoutTLS() const { return mAllowsBasicWithoutTLS.load(); }
    void setAllowsBasicWithoutTLS(bool allow) { mAllowsBasicWithoutTLS.store(allow); }
    // Seconds a synchronous request may take to connect, and may go without
    // a byte moving, before it ends with "0": the caller (the share sheet's
    // checks) waits on its own thread, so a server that stalls holds it no
    // longer than the destination's other waits.
    long synchronousTimeLimit() const { return mSynchronousTimeLimit.load(); }
    void setSynchronousTimeLimit(long seconds) { mSynchronousTimeLimit.store(seconds); }
    std::string storageServiceURL() const;
    void setStorageServiceURL(std::string url);

    // Credentials (nullopt clears a field, so that the next read looks it up).
    std::string memberName();
    void setMemberName(std::optional<std::string> name);
    std::string password();
    void setPassword(std::optional<std::string> password);

    std::string nextSerialNumber();

    // Queued transfers: each answers its request's serial text. A range end
    // of 0 asks for no range.
    std::string getDataFrom(const std::optional<std::string>& url, std::optional<std::string> memberName,
                            std::optional<std::string> password, const std::string& ifModifiedSince,
                            int64_t rangeStart = 0, int64_t rangeEnd = 0);
    std::string putFile(const std::string& path, const std::optional<std::string>& url,
                        std::optional<std::string> memberName, std::optional<std::string> password,
                        int64_t rangeStart = 0, int64_t rangeEnd = 0);
    std::string putData(std::vector<uint8_t> data, const std::optional<std::string>& url,
                        std::optional<std::string> memberName, std::optional<std::string> password,
                        int64_t rangeStart = 0, int64_t rangeEnd = 0);
    std::string postFile(const std::string& path, const std::optional<std::string>& url,
                         std::optional<std::string> memberName, std::optional<std::string> password);
    std::string postData(std::vector<uint8_t> data, const std::optional<std::string>& url,
                         std::optional<std::string> memberName, std::optional<std::string> password);

    // Asks a queued or running request to stop; its completion still follows.
    void cancelOperationWithSerial(const std::string& serial);

    // Synchronous requests.
    std::string deleteURL(const std::optional<std::string>& url, std::optional<std::string> memberName,
                          std::optional<std::string> password);
    // The record after the HEAD ran, or null when the URL has no absolute form.
    DAVRequestParamRef getInfoAtURL(const std::optional<std::string>& url, std::optional<std::string> memberName,
                                    std::optional<std::string> password);
    // MKCOL, making missing parent collections first (at most 32 levels,
    // never the root); the last status reached.
    std::string ensureCollectionExist(const std::optional<std::string>& url);
    void makeHTTPRequest(DAVRequestParam& record);
    unsigned performHTTPRequest(DAVRequestParam& record);

    // PROPFIND queries.
    std::string listDirectory(std::vector<std::string>& names, const std::string& url,
                              std::optional<std::string> memberName, std::optional<std::string> password);
    std::string getFileAttributes(DAVResourceRecord& attributes, const std::string& url,
                                  std::optional<std::string> memberName, std::optional<std::string> password);
    std::string getDirAttributes(std::vector<DAVResourceRecord>& records, const std::string& url,
                                 std::optional<std::string> memberName, std::optional<std::string> password);

    // The storage quota; nothing when it cannot be learned. The byte counts
    // answer -1 then.
    std::optional<DAVQuota> getQuotaDictionaryForVaultbox(const std::string& memberName, const std::string& password);
    int64_t VaultboxQuotaAvailableInBytesForUser(const std::string& memberName, const std::string& password);
    int64_t VaultboxQuotaUsedInBytesForUser(const std::string& memberName, const std::string& password);
    int64_t VaultboxTotalQuotaInBytesForUser(const std::string& memberName, const std::string& password);

    // What a server's PROPFIND answer says: the resources of a multistatus
    // body (nothing when it is not XML), and the quota in bytes.
    static std::optional<std::vector<DAVResourceRecord>> parseResourceRecords(const std::vector<uint8_t>& body);
    static std::optional<DAVQuota> quotaFromAnswer(const std::vector<uint8_t>& body);

    // Building blocks, public for their tests.
    static std::string filterURLStr(const std::string& text);
    // The URL as parsed (escaped once when it does not parse as it stands),
    // or nothing when it has no network location.
    static std::optional<std::string> getValidAbsoluteURL(const std::optional<std::string>& text);
    std::optional<net::HTTPRequest> createRequestMessage(const DAVRequestParam& record) const;
    static std::string userAgent();

    // The end of a queued request, called on the worker thread.
    void operationComplete(DAVRequestParam& record);

private:
    void addRequestParam(const DAVRequestParamRef& record);
    DAVRequestParamRef getNextFreeRequestParam();
    void deleteRequestParamForSerial(const std::string& serial);
    void startWorkerThreads();
    void workerThread();
    void performCallBack(const DAVNotification& notification);
    std::string queue(const DAVRequestParamRef& record);
    // A record for a queued method, with a new serial text unless one is given.
    DAVRequestParamRef newQueuedRecord(const char* method, const std::optional<std::string>& url,
                                       std::string serial = {});
    // The target of DELETE and HEAD: trimmed, one trailing "/" removed,
    // escaped when it does not parse; the credentials are held first.
    std::optional<net::URLParts> prepareSyncURL(const std::string& url, std::optional<std::string> memberName,
                                                std::optional<std::string> password);
    void storeCredentials(std::optional<std::string> memberName, std::optional<std::string> password);
    std::string ensureCollectionExistAtDepth(const std::optional<std::string>& url, int depth);
    std::string propfind(const std::string& url, const std::string& body, std::optional<std::string> memberName,
                         std::optional<std::string> password, std::vector<uint8_t>& responseData);

    std::unique_ptr<DAVCredentialSources> mSources;
    mutable std::mutex mCredentialLock;
    std::optional<std::string> mMemberName;
    std::optional<std::string> mPassword;

    std::atomic<int> mChunkSize{1460};
    std::atomic<int> mNextSerialNumber{0};
    const int mMaxWorkerThreads = 1;
    std::atomic<bool> mAllowsBasicWithoutTLS{false};
    std::atomic<long> mSynchronousTimeLimit{15};
    mutable std::mutex mSettingsLock;
    std::string mStorageServiceURL;

    // The condition lock over both tables: its condition is "a record is pending".
    mutable std::mutex mRequestParamLock;
    std::condition_variable mPending;
    std::map<std::string, DAVRequestParamRef> mRequestParams;      // every queued record not finished
    std::map<int, DAVRequestParamRef> mFreeRequestParams;          // the pending ones, oldest first
    int mNumWorkerThreads = 0;
    bool mStopping = false;
    std::thread mWorker;

    std::atomic<DAVAccessDelegate*> mDelegate{nullptr};
};

}  // namespace torvel::share
