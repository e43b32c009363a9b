/*
 * Carries out WebDAV requests in two ways. Transfers (GET, PUT, POST) become records with a serial
 * number, go into a queue, and are handed by a worker thread to DAVAccessContext; the outcome
 * reaches the delegate as notifications. DELETE, HEAD and MKCOL run on the caller's thread through
 * makeHTTPRequest and leave their outcome as text in the record's statusCode. Both ways build
 * their message in createRequestMessage and use one name and password held by the client, so
 * credentials passed to one call replace those held before. Separate locks guard the queue, the
 * credentials and the storage URL.
 */
#include "share/webdav/DAVAccess.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/net/HTTPExchange.h"
#include "platform/net/URLText.h"
#include "share/webdav/DAVAccessContext.h"

namespace torvel::share {
namespace {

constexpr const char* kDefaultStorageServiceURL = "https://vaultbox.lumenet.com";
// Bounds the climb in ensureCollectionExistAtDepth: a 409 met at depth 32 is returned instead of
// trying one more parent.
constexpr int kMaxCollectionDepth = 32;
// The most of an answer a synchronous request keeps: a listing of many
// thousand entries, while a server that sends without end cannot fill memory.
constexpr std::size_t kMaxSynchronousAnswerBytes = std::size_t(16) << 20;

std::string Decimal(long long v) {
    return std::to_string(v);
}

// The size of a file, a symbolic link followed; -1 when it has none.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// An abort of the synchronous runner, carrying its status as the reason.
struct DAVAbort {
    // Holds "666" or "999", which makeHTTPRequest copies unchanged into statusCode.
    std::string reason;
};

}  // namespace

DAVAccess& DAVAccess::sharedInstance() {
    // Never destroyed: the worker runs for the life of the process.
    static DAVAccess* client = new DAVAccess();
    return *client;
}

// A null sources argument is replaced by the default DAVCredentialSources, so mSources can be used
// without a null test. A missing or empty storage preference falls back to the built-in URL.
DAVAccess::DAVAccess(std::unique_ptr<DAVCredentialSources> sources)
    : mSources(sources ? std::move(sources) : std::make_unique<DAVCredentialSources>()) {
    auto& defaults = LMUserDefaults::standardUserDefaults();
    mAllowsBasicWithoutTLS = defaults.boolForKey("WebDAVAllowsBasicWithoutTLS");
    LMRef<LMString> storage = defaults.stringForKey("LumenetVaultboxURL");
    mStorageServiceURL = storage && !storage->utf8().empty() ? storage->utf8() : kDefaultStorageServiceURL;
}

// The flag is set under the lock so that the worker cannot miss it between its test and its wait,
// and the join comes after the lock is released because the worker needs that lock to leave.
// Records still waiting are not dropped: getNextFreeRequestParam returns null only once the free
// queue is empty, so they are still taken out, with cancelOperation already set.
DAVAccess::~DAVAccess() {
    {
        std::lock_guard<std::mutex> hold(mRequestParamLock);
        mStopping = true;
        for (auto& [serial, record] : mRequestParams) record->cancelOperation = true;
    }
    mPending.notify_all();
    if (mWorker.joinable()) mWorker.join();
}

int DAVAccess::numWorkerThreads() const {
    std::lock_guard<std::mutex> hold(mRequestParamLock);
    return mNumWorkerThreads;
}

std::string DAVAccess::storageServiceURL() const {
    // The copy is made while the lock is held, so the caller never refers to a string that
    // setStorageServiceURL is replacing.
    std::lock_guard<std::mutex> hold(mSettingsLock);
    return mStorageServiceURL;
}

void DAVAccess::setStorageServiceURL(std::string url) {
    std::lock_guard<std::mutex> hold(mSettingsLock);
    mStorageServiceURL = std::move(url);
}

// ---- credentials ----

std::string DAVAccess::memberName() {
    std::lock_guard<std::mutex> hold(mCredentialLock);
    // An unset optional means "not looked up yet"; an empty string means "settled, no name". A
    // found name of one or two characters is held as empty, so "ab" counts as none while "abc" is
    // kept. Names given to setMemberName skip this length test.
    if (!mMemberName) {
        std::string found = mSources->memberNameFromPreferences();
        mMemberName = found.size() > 2 ? found : std::string();
    }
    return *mMemberName;
}

// Passing nullopt makes the next memberName() look in the preferences again, while an empty string
// is held as it is and stops the lookup.
void DAVAccess::setMemberName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> hold(mCredentialLock);
    mMemberName = std::move(name);
}

std::string DAVAccess::password() {
    // Read before the lock is taken: memberName() locks the same non-recursive mutex and would
    // deadlock if called below.
    std::string member = memberName();
    std::lock_guard<std::mutex> hold(mCredentialLock);
    if (mPassword) return *mPassword;
    // Without a usable member name the keychain is not asked. The empty result is held until
    // setPassword replaces it; setting a new member name alone does not clear it.
    if (member.size() <= 2) {
        mPassword = std::string();
        return *mPassword;
    }
    std::string found;
    net::KeychainStatus status = mSources->passwordFromKeychain(member, found);
    if (status != net::KeychainStatus::Found) return std::string();  // looked up again next time
    // A found password of five characters or fewer is held as empty: "12345" becomes none,
    // "123456" is kept.
    mPassword = found.size() > 5 ? found : std::string();
    return *mPassword;
}

void DAVAccess::setPassword(std::optional<std::string> password) {
    std::lock_guard<std::mutex> hold(mCredentialLock);
    mPassword = std::move(password);
}

// Sets both together, because a held password would otherwise stay with a new name. Leaving either
// out (nullopt) brings back its lookup at the next use.
void DAVAccess::storeCredentials(std::optional<std::string> memberName, std::optional<std::string> password) {
    setMemberName(std::move(memberName));
    setPassword(std::move(password));
}

// ---- the queue and the worker ----

std::string DAVAccess::nextSerialNumber() {
    // The atomic fetch_add returns the value before the increment, so threads that queue at the
    // same moment get different serials without a lock.
    return Decimal(mNextSerialNumber.fetch_add(1));
}

// The record enters both maps under one hold of the lock. mRequestParams keeps it until completion
// so that a cancel can find it by serial, mFreeRequestParams only until the worker takes it.
// Serial "42" is filed as the text "42" in the first and as the number 42 in the second.
void DAVAccess::addRequestParam(const DAVRequestParamRef& record) {
    {
        std::lock_guard<std::mutex> hold(mRequestParamLock);
        mRequestParams[record->serialNumber] = record;
        mFreeRequestParams[std::atoi(record->serialNumber.c_str())] = record;
    }
    mPending.notify_one();
}

// Blocks until a record is waiting or the client stops. Null means both that the queue is empty
// and that the client is stopping, and it ends the worker.
DAVRequestParamRef DAVAccess::getNextFreeRequestParam() {
    std::unique_lock<std::mutex> hold(mRequestParamLock);
    // Woken by every queuing; the time-out only lets the loop notice a stop.
    while (mFreeRequestParams.empty() && !mStopping) mPending.wait_for(hold, std::chrono::seconds(1));
    if (mFreeRequestParams.empty()) return nullptr;
    auto first = mFreeRequestParams.begin();
    DAVRequestParamRef record = first->second;
    // Leaves the free map only. The entry in mRequestParams stays, so cancelOperationWithSerial
    // still reaches a transfer that is under way.
    mFreeRequestParams.erase(first);
    return record;
}

// Drops the client's own reference to the record; a serial that is not in the map is ignored.
void DAVAccess::deleteRequestParamForSerial(const std::string& serial) {
    std::lock_guard<std::mutex> hold(mRequestParamLock);
    mRequestParams.erase(serial);
}

void DAVAccess::startWorkerThreads() {
    std::lock_guard<std::mutex> hold(mRequestParamLock);
    // The count is tested and raised under one lock, so two threads queuing at once cannot both
    // start a worker past the limit.
    if (mNumWorkerThreads >= mMaxWorkerThreads) return;
    ++mNumWorkerThreads;
    // mWorker has room for one thread, and assigning to a std::thread that is still joinable
    // terminates the program. Raising mMaxWorkerThreads above 1 therefore needs another place to
    // hold the threads.
    mWorker = std::thread([this] { workerThread(); });
}

// Turns waiting records into running transfers. A record whose URL is missing or cannot be used
// ends here with an "invalidURL" completion and no progress notice; the others get their message
// and callbacks before the context receives them.
void DAVAccess::workerThread() {
    for (;;) {
        DAVRequestParamRef record = getNextFreeRequestParam();
        if (!record) return;  // the client is going away
        std::optional<std::string> url;
        if (record->urlParam) url = getValidAbsoluteURL(filterURLStr(*record->urlParam));
        if (!url) {
            DAVNotification done;
            done.notificationType = DAVNotificationType::Completion;
            done.statusCode = "invalidURL";
            done.serialNumber = record->serialNumber;
            performCallBack(done);
            deleteRequestParamForSerial(record->serialNumber);
            continue;
        }
        record->requestURL = url;
        record->requestMessage = createRequestMessage(*record);
        // Name, password and chunk size are read when the callback runs, not when the record was
        // queued, so a later storeCredentials also affects it. The Basic permission below is
        // copied into the record at this point instead.
        record->authInfoCallBack = [this] { return DAVCredentials{memberName(), password()}; };
        record->chunkSizeCallBack = [this] { return chunkSize(); };
        record->allowsBasicWithoutTLS = allowsBasicWithoutTLS();
        record->completionCallBack = [this](DAVRequestParam& r, DAVAccessContext&) { operationComplete(r); };
        DAVAccessContext::contextWithRequestParam(record);
    }
}

// The worker may finish the record before this returns, so a delegate can receive a serial that
// the caller has not yet been given.
std::string DAVAccess::queue(const DAVRequestParamRef& record) {
    addRequestParam(record);
    startWorkerThreads();
    return record->serialNumber;
}

void DAVAccess::operationComplete(DAVRequestParam& record) {
    // Text that does not start with a number, or no status at all, becomes 0, and the delegate
    // then receives "0".
    int status = record.statusCode ? std::atoi(record.statusCode->c_str()) : 0;
    DAVNotification progress;
    progress.notificationType = DAVNotificationType::Progress;
    // Progress goes to 100 before the completion whatever the status, so it marks the end of the
    // transfer and not its success.
    progress.progress = 100.0;
    progress.serialNumber = record.serialNumber;
    performCallBack(progress);

    DAVNotification done;
    done.notificationType = DAVNotificationType::Completion;
    done.statusCode = Decimal(status);
    done.serialNumber = record.serialNumber;
    // Data is passed on only for a whole (200) or partial (206) answer. A 404 page, or a 304 to
    // If-Modified-Since, completes with the status and no data.
    if (status == 200 || status == 206) {
        if (record.responseData && !record.responseData->empty()) done.responseData = record.responseData;
        if (record.lastModified && !record.lastModified->empty()) done.lastModified = record.lastModified;
    }
    performCallBack(done);
    deleteRequestParamForSerial(record.serialNumber);
}

// Runs the delegate on the calling thread, which for queued work need not be the thread that
// queued it. The callers here hold no lock at this point, so a delegate may queue or cancel from
// inside the callback. Without a delegate the notification is dropped.
void DAVAccess::performCallBack(const DAVNotification& notification) {
    DAVAccessDelegate* d = delegate();
    if (!d) return;
    if (notification.notificationType == DAVNotificationType::Progress)
        d->DAVAccessDidProgress(*this, notification);
    else
        d->DAVAccessDidComplete(*this, notification);
}

// Only raises a flag on the record, which stays in the map until its completion removes it. An
// unknown or already finished serial does nothing.
void DAVAccess::cancelOperationWithSerial(const std::string& serial) {
    std::lock_guard<std::mutex> hold(mRequestParamLock);
    auto it = mRequestParams.find(serial);
    if (it != mRequestParams.end()) it->second->cancelOperation = true;
}

// ---- URLs and messages ----

std::string DAVAccess::filterURLStr(const std::string& text) {
    // Only the end is trimmed: "a b \r\n" becomes "a b", and leading or inner spaces stay for the
    // escaping in getValidAbsoluteURL.
    std::string out = text;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

std::optional<std::string> DAVAccess::getValidAbsoluteURL(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::optional<net::URLParts> url = net::ParseURL(*text);
    // Escaping is tried only after the text fails to parse as it stands, so a URL that is already
    // well formed is not altered by it.
    if (!url) url = net::ParseURL(net::EscapeIllegalURLCharacters(*text));
    if (!url || url->host.empty()) return std::nullopt;
    return url->text;
}

std::string DAVAccess::userAgent() {
    std::string version;
    if (LMBundle* bundle = LMBundle::mainBundle()) {
        LMRef<LMObject> v = bundle->objectForInfoDictionaryKey("LCBundleShortVersionString");
        if (v) version = v->description();
    }
    return "Torvel/" + (version.empty() ? std::string("(null)") : version);
}

// Returns nullopt when the method is empty or the URL is missing or does not parse;
// performHTTPRequest reports that as 666. The order of the method tests matters, since HEAD, GET
// and PROPFIND return early and skip the headers meant for those below.
std::optional<net::HTTPRequest> DAVAccess::createRequestMessage(const DAVRequestParam& record) const {
    if (record.method.empty() || !record.requestURL) return std::nullopt;
    std::optional<net::URLParts> url = net::ParseURL(*record.requestURL);
    if (!url) return std::nullopt;
    net::HTTPRequest message(record.method, *record.requestURL);
    const std::string& m = record.method;
    message.setHeaderField("User-Agent", userAgent());
    message.setHeaderField("Host", url->host);
    if (m == "HEAD") return message;
    // One field serves two headers whose syntax differs, so the caller must have written it to
    // suit: "bytes=0-99" for GET, "bytes 0-99/500" for PUT. Other methods ignore it.
    if (record.byteRange && !record.byteRange->empty()) {
        if (m == "GET") message.setHeaderField("Range", *record.byteRange);
        if (m == "PUT") message.setHeaderField("Content-Range", *record.byteRange);
    }
    if (m == "GET") {
        if (record.modifiedDate && !record.modifiedDate->empty())
            message.setHeaderField("If-Modified-Since", *record.modifiedDate);
        return message;
    }
    if (m == "PROPFIND") {
        // Depth 1 asks for the collection and its direct members, not the whole tree beneath it.
        message.setHeaderField("Depth", "1");
        // Servers refuse a PROPFIND body of no stated type (415).
        message.setHeaderField("Content-Type", "text/xml");
        const std::string body = record.propfindType.value_or("");
        message.setBody(std::vector<uint8_t>(body.begin(), body.end()));
        return message;
    }
    if (m == "PUT" || m == "POST") {
        bool ranged = record.byteRange && !record.byteRange->empty();
        // Data in memory takes precedence over a file. Only the length is stated here, while the
        // bytes stay in the record or on disk. A file sent with a range gets no Content-Length,
        // because the size of the whole file would not be that of the part; a file whose size
        // cannot be read gets none either.
        if (record.data) {
            message.setHeaderField("Content-Length", Decimal(static_cast<long long>(record.data->size())));
        } else if (!ranged) {
            int64_t size = record.outgoingFileRef ? FileSize(*record.outgoingFileRef) : -1;
            if (size >= 0) message.setHeaderField("Content-Length", Decimal(size));
        }
        message.setHeaderField("Connection", "close");
        message.setHeaderField("Content-Type", "application/octet-stream");
    }
    // DELETE and MKCOL arrive here with just User-Agent and Host.
    return message;
}

// ---- queued transfers ----

DAVRequestParamRef DAVAccess::newQueuedRecord(const char* method, const std::optional<std::string>& url,
                                              std::string serial) {
    auto record = std::make_shared<DAVRequestParam>();
    record->urlParam = url;
    record->method = method;
    // An empty serial asks for a fresh one; getDataFrom passes its own because it may have to
    // report under that number before a record exists.
    record->serialNumber = serial.empty() ? nextSerialNumber() : std::move(serial);
    return record;
}

std::string DAVAccess::getDataFrom(const std::optional<std::string>& url, std::optional<std::string> memberName,
                                   std::optional<std::string> password, const std::string& ifModifiedSince,
                                   int64_t rangeStart, int64_t rangeEnd) {
    storeCredentials(std::move(memberName), std::move(password));
    std::string serial = nextSerialNumber();
    // A missing URL is answered on the caller's thread, before the serial is returned. The PUT and
    // POST calls leave the same case to the worker.
    if (!url) {
        DAVNotification done;
        done.notificationType = DAVNotificationType::Completion;
        done.statusCode = "invalidURL";
        done.serialNumber = serial;
        performCallBack(done);
        return serial;
    }
    auto record = newQueuedRecord("GET", url, serial);
    // Both ends are inclusive, so 0 and 99 give "bytes=0-99", which is 100 bytes. An end of 0
    // means no range, and the whole resource is requested.
    if (rangeEnd != 0) record->byteRange = "bytes=" + Decimal(rangeStart) + "-" + Decimal(rangeEnd);
    if (!ifModifiedSince.empty()) record->modifiedDate = ifModifiedSince;
    return queue(record);
}

std::string DAVAccess::putFile(const std::string& path, const std::optional<std::string>& url,
                               std::optional<std::string> memberName, std::optional<std::string> password,
                               int64_t rangeStart, int64_t rangeEnd) {
    storeCredentials(std::move(memberName), std::move(password));
    auto record = newQueuedRecord("PUT", url);
    record->outgoingFileRef = path;
    // The total after the slash is the size of the file: 0 and 99 of a 500-byte file give "bytes
    // 0-99/500".
    if (rangeEnd != 0)
        record->byteRange = "bytes " + Decimal(rangeStart) + "-" + Decimal(rangeEnd) + "/" + Decimal(FileSize(path));
    return queue(record);
}

std::string DAVAccess::putData(std::vector<uint8_t> data, const std::optional<std::string>& url,
                               std::optional<std::string> memberName, std::optional<std::string> password,
                               int64_t rangeStart, int64_t rangeEnd) {
    storeCredentials(std::move(memberName), std::move(password));
    auto record = newQueuedRecord("PUT", url);
    record->data = std::move(data);
    if (rangeEnd != 0) record->byteRange = "bytes " + Decimal(rangeStart) + "-" + Decimal(rangeEnd) + "/*";
    return queue(record);
}

// A POST has no range, so its Content-Length comes from the size of the file when the worker
// builds the message.
std::string DAVAccess::postFile(const std::string& path, const std::optional<std::string>& url,
                                std::optional<std::string> memberName, std::optional<std::string> password) {
    storeCredentials(std::move(memberName), std::move(password));
    auto record = newQueuedRecord("POST", url);
    record->outgoingFileRef = path;
    return queue(record);
}

std::string DAVAccess::postData(std::vector<uint8_t> data, const std::optional<std::string>& url,
                                std::optional<std::string> memberName, std::optional<std::string> password) {
    storeCredentials(std::move(memberName), std::move(password));
    auto record = newQueuedRecord("POST", url);
    record->data = std::move(data);
    return queue(record);
}

// ---- synchronous requests ----

unsigned DAVAccess::performHTTPRequest(DAVRequestParam& record) {
    const std::string& m = record.method;
    // A message already on the record is sent again as it is. This is how the retry after a 401
    // keeps the credentials that makeHTTPRequest added; building it afresh would lose them.
    std::optional<net::HTTPRequest> message = record.requestMessage;
    if (!message) message = createRequestMessage(record);
    // Besides HTTP statuses this returns three codes of its own: 666 when no message could be
    // built, 999 when the exchange could not be created or gave no header, and 0 when the
    // connection failed, broke off or was cancelled.
    if (!message) return 666;
    net::HTTPExchangeOptions options;
    options.followRedirects = true;
    options.chunkSize = 32768;
    options.maxBodyBytes = kMaxSynchronousAnswerBytes;
    options.connectTimeoutSeconds = mSynchronousTimeLimit.load();
    options.stallTimeoutSeconds = mSynchronousTimeLimit.load();
    net::HTTPResponse response;
    net::HTTPOutcome outcome = net::PerformHTTPExchange(*message, response, options);
    switch (outcome) {
    case net::HTTPOutcome::CannotCreate:
    case net::HTTPOutcome::NoHeader:
        return 999;
    case net::HTTPOutcome::CannotConnect:
    case net::HTTPOutcome::Failed:
    case net::HTTPOutcome::Cancelled:
        return 0;
    case net::HTTPOutcome::Completed:
        break;
    }
    unsigned status = static_cast<unsigned>(response.statusCode);
    if (status == 401) {
        // The answer holds the server's challenge, and the message is what gets the credentials;
        // makeHTTPRequest needs both on the record for its retry.
        record.responseHeader = response;
        record.requestMessage = *message;
        return 401;
    }
    auto copyField = [&](const char* name, std::optional<std::string>& into) {
        const std::string* v = response.headerField(name);
        // An absent or empty header leaves the field as it was, so an unset field means the server
        // did not say.
        if (v && !v->empty()) into = *v;
    };
    // Only these statuses fill the record; the body of an error answer is not kept.
    if ((m == "GET" || m == "HEAD") && status == 200) {
        copyField("Last-Modified", record.lastModified);
        copyField("Content-Length", record.contentLength);
        copyField("Content-Type", record.contentType);
        if (m == "GET" && !response.body.empty()) record.responseData = response.body;
    } else if (m == "PROPFIND" && status == 207) {
        if (!response.body.empty()) record.responseData = response.body;
    }
    return status;
}

// Reports solely through record.statusCode, which may hold a decimal status, "invalidURL", "666",
// "999" or the text of an exception. Callers must not assume that it is a number.
void DAVAccess::makeHTTPRequest(DAVRequestParam& record) {
    try {
        if (!record.urlParam || !net::ParseURL(*record.urlParam) || net::ParseURL(*record.urlParam)->host.empty()) {
            record.statusCode = "invalidURL";
            return;
        }
        record.requestURL = record.urlParam;
        auto attempt = [&] {
            unsigned status = performHTTPRequest(record);
            // These two codes leave through the exception, so both attempts share one exit and
            // neither leads to a retry. A failed connection is not among them and ends as "0".
            if (status == 666 || status == 999) throw DAVAbort{Decimal(status)};
            return status;
        };
        unsigned status = attempt();
        if (status == 401 && record.requestMessage && record.responseHeader) {
            // One authenticated retry, only in a scheme the server offered.
            if (net::AddHTTPAuthentication(*record.requestMessage, *record.responseHeader, memberName(), password(),
                                           allowsBasicWithoutTLS()))
                status = attempt();
        }
        record.statusCode = Decimal(status);
    } catch (const DAVAbort& abort) {
        // DAVAbort does not derive from std::exception, so the handler below would not catch it.
        record.statusCode = abort.reason;
    } catch (const std::exception& e) {
        record.statusCode = e.what();
    }
}

// Does not check the host; callers must do so before sending. The parameters hide the methods of
// the same name, and after the moves they no longer hold the credentials, hence the explicit
// this-> in the lookups.
std::optional<net::URLParts> DAVAccess::prepareSyncURL(const std::string& url, std::optional<std::string> memberName,
                                                       std::optional<std::string> password) {
    std::string text = filterURLStr(url);
    // The credentials are held, and a missing one looked up, before anything is sent.
    storeCredentials(std::move(memberName), std::move(password));
    (void)this->memberName();
    (void)this->password();
    if (!text.empty() && text.back() == '/') text.pop_back();
    std::optional<net::URLParts> parsed = net::ParseURL(text);
    if (!parsed) parsed = net::ParseURL(net::EscapeIllegalURLCharacters(text));
    return parsed;
}

// Gives "666" for a missing or unparsable URL and "invalidURL" for one without a host; nothing is
// sent in either case.
std::string DAVAccess::deleteURL(const std::optional<std::string>& url, std::optional<std::string> memberName,
                                 std::optional<std::string> password) {
    if (!url) return "666";
    std::optional<net::URLParts> parsed = prepareSyncURL(*url, std::move(memberName), std::move(password));
    if (!parsed) return "666";
    if (parsed->host.empty()) return "invalidURL";
    DAVRequestParam record;
    record.method = "DELETE";
    record.urlParam = parsed->text;
    makeHTTPRequest(record);
    return record.statusCode.value_or("0");
}

DAVRequestParamRef DAVAccess::getInfoAtURL(const std::optional<std::string>& url,
                                           std::optional<std::string> memberName,
                                           std::optional<std::string> password) {
    auto result = std::make_shared<DAVRequestParam>();
    if (!url) {
        result->statusCode = "666";
        return result;
    }
    std::optional<net::URLParts> parsed = prepareSyncURL(*url, std::move(memberName), std::move(password));
    if (!parsed) {
        result->statusCode = "666";
        return result;
    }
    // The one case that returns null, so callers must test the pointer before they read
    // statusCode.
    if (parsed->host.empty()) return nullptr;
    result->method = "HEAD";
    result->urlParam = parsed->text;
    makeHTTPRequest(*result);
    return result;
}

// Takes no credentials and uses those the client holds, so they must be set beforehand unless the
// stored ones will do.
std::string DAVAccess::ensureCollectionExist(const std::optional<std::string>& url) {
    return ensureCollectionExistAtDepth(url, 0);
}

// Tries the collection first and climbs only on 409, then creates downwards as the calls return.
// If /a, /a/b and /a/b/c are all missing, the requests are c (409), b (409), a (201), b (201), c
// (201). When the tree already stands, a single request is enough.
std::string DAVAccess::ensureCollectionExistAtDepth(const std::optional<std::string>& url, int depth) {
    if (!url) return "666";
    auto makeCollection = [&] {
        DAVRequestParam record;
        record.method = "MKCOL";
        record.urlParam = url;
        record.data = std::vector<uint8_t>();
        makeHTTPRequest(record);
        return record.statusCode.value_or("0");
    };
    std::string status = makeCollection();
    if (status != "409" || depth >= kMaxCollectionDepth) return status;
    // A parent is missing: make it first, but never climb past the root.
    std::optional<net::URLParts> parsed = net::ParseURL(*url);
    if (!parsed) return status;
    std::string path = parsed->path;
    if (!path.empty() && path.back() == '/') path.pop_back();
    // With the final slash gone this finds the parent: "/a/b/" becomes "/a/b", the slash is at 2,
    // and the first three characters give "/a/".
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return status;  // the parent is the root
    size_t pathAt = parsed->text.find(parsed->path, parsed->text.find("://") + 3);
    if (pathAt == std::string::npos) return status;
    std::string parentURL = parsed->text.substr(0, pathAt) + path.substr(0, slash + 1);
    std::string parentStatus = ensureCollectionExistAtDepth(parentURL, depth + 1);
    // Once the parent stands the collection is asked for once more, without
    // climbing again, so that a server that keeps answering 409 ends it.
    if (parentStatus == "201" || parentStatus == "403" || parentStatus == "405") return makeCollection();
    // The parent's failure is returned in place of this collection's 409, since it is the reason
    // that nothing could be made here.
    return parentStatus;
}

}  // namespace torvel::share
