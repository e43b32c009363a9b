#pragma once
// The request record that every WebDAV operation fills in, the notification
// records that reach the client's delegate, and the delegate's interface.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/HTTPMessage.h"

namespace torvel::share {

class DAVAccess;
class DAVAccessContext;

struct DAVCredentials {
    std::string memberName;
    std::string password;
};

// One request, shared by the client's tables, the worker and the context.
// The entries are optional: each says who puts it there.
struct DAVRequestParam {
    std::optional<std::string> urlParam;        // "URLParam": the target as given
    std::string method;                         // "Method"
    std::string serialNumber;                   // "SerialNumber" (queued operations)
    std::optional<std::string> byteRange;       // "ByteRange": Range (GET) or Content-Range (PUT)
    std::optional<std::string> modifiedDate;    // "ModifiedDate": If-Modified-Since (GET)
    std::optional<std::vector<uint8_t>> data;   // "Data": the request body
    std::optional<std::string> outgoingFileRef; // "Outgoing-File-Ref": the file sent as the body
    std::optional<std::string> propfindType;    // "PROPFIND-Type": the XML body of a PROPFIND

    std::optional<std::string> requestURL;                      // "requestURL": the validated target
    std::optional<net::HTTPRequest> requestMessage;             // "Request_HTTP_Message"
    std::function<DAVCredentials()> authInfoCallBack;           // "AuthInfoCallBack"
    std::function<int()> chunkSizeCallBack;                     // "ChunkSizeCallBack"
    bool allowsBasicWithoutTLS = false;                         // the client's setting, for the context
    std::function<void(DAVRequestParam&, DAVAccessContext&)> completionCallBack;  // "CompletionCallBack"
    std::atomic<bool> cancelOperation{false};                   // "CancelOperation"
    bool retryingWithAuthHeader = false;                        // "Retrying_With_Auth_Header"
    std::optional<net::HTTPResponse> responseHeader;            // "Response_Header": the 401 answered

    std::optional<std::string> statusCode;          // "statusCode"
    std::optional<std::string> lastModified;        // "Last-Modified"
    std::optional<std::string> contentLength;       // "Content-Length"
    std::optional<std::string> contentType;         // "Content-Type"
    std::optional<std::vector<uint8_t>> responseData;  // "responseData"
};

using DAVRequestParamRef = std::shared_ptr<DAVRequestParam>;

enum class DAVNotificationType { Progress, Completion };

// What the delegate receives.
struct DAVNotification {
    DAVNotificationType notificationType = DAVNotificationType::Completion;
    std::string serialNumber;
    std::optional<double> progress;              // progress notifications: 100.0
    std::optional<std::string> statusCode;       // completions: status, "0", "999" or "invalidURL"
    std::optional<std::vector<uint8_t>> responseData;  // completions of 200 and 206 only
    std::optional<std::string> lastModified;           // completions of 200 and 206 only
};

// Called on the client's worker thread; a delegate that touches the
// interface hands that work to the main thread.
class DAVAccessDelegate {
public:
    virtual ~DAVAccessDelegate() = default;
    virtual void DAVAccessDidComplete(DAVAccess& client, const DAVNotification& notification) = 0;
    virtual void DAVAccessDidProgress(DAVAccess& client, const DAVNotification& notification) = 0;
};

}  // namespace torvel::share
