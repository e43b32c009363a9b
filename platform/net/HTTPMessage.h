#pragma once
// HTTP/1.1 request and response messages of the network stand-in, and the
// authentication that answers a server's challenge. Plain data: the
// exchange (HTTPExchange.h) sends a request and fills a response.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::net {

struct HTTPHeaderField {
    std::string name;
    std::string value;
};

// Authentication schemes, as bits.
enum HTTPAuthScheme : unsigned {
    kHTTPAuthNone = 0,
    kHTTPAuthBasic = 1u << 0,
    kHTTPAuthDigest = 1u << 1,
};

class HTTPRequest {
public:
    HTTPRequest() = default;
    HTTPRequest(std::string method, std::string url) : mMethod(std::move(method)), mURL(std::move(url)) {}

    const std::string& method() const { return mMethod; }
    const std::string& url() const { return mURL; }

    // Header fields keep the order in which they were first set; setting a
    // field again replaces its value in place. Names compare without case.
    void setHeaderField(std::string_view name, std::string_view value);
    const std::string* headerField(std::string_view name) const;
    const std::vector<HTTPHeaderField>& headerFields() const { return mFields; }

    // The body: bytes in memory, or a span of a file streamed from disk
    // (length -1: to the file's end). At most one of the two is used; a file
    // wins when both are set.
    void setBody(std::vector<uint8_t> body) { mBody = std::move(body); }
    const std::vector<uint8_t>& body() const { return mBody; }
    void setBodyFile(std::string path, int64_t offset = 0, int64_t length = -1);
    const std::string& bodyFile() const { return mBodyFile; }
    int64_t bodyFileOffset() const { return mBodyFileOffset; }
    int64_t bodyFileLength() const { return mBodyFileLength; }

    // Credentials added by AddHTTPAuthentication, with the schemes they may
    // answer. They are handed to the exchange, which sends them only to the
    // request's own host (never after a redirect to another host).
    unsigned authSchemes() const { return mAuthSchemes; }
    const std::string& authUser() const { return mAuthUser; }
    const std::string& authPassword() const { return mAuthPassword; }
    void setAuthentication(unsigned schemes, std::string user, std::string password);

private:
    std::string mMethod;
    std::string mURL;
    std::vector<HTTPHeaderField> mFields;
    std::vector<uint8_t> mBody;
    std::string mBodyFile;
    int64_t mBodyFileOffset = 0;
    int64_t mBodyFileLength = -1;
    unsigned mAuthSchemes = kHTTPAuthNone;
    std::string mAuthUser;
    std::string mAuthPassword;
};

struct HTTPResponse {
    int statusCode = 0;
    bool headerComplete = false;
    std::vector<HTTPHeaderField> headerFields;  // of the final response only
    std::vector<uint8_t> body;

    // The first value of a field (names compare without case), or null.
    const std::string* headerField(std::string_view name) const;
    std::vector<std::string> headerFieldValues(std::string_view name) const;
};

// The schemes that a response's "WWW-Authenticate" fields offer.
unsigned OfferedHTTPAuthSchemes(const HTTPResponse& challenge);

// Adds authentication for the challenge to the request: the strongest scheme
// offered, Digest before Basic; Basic only over https unless
// allowBasicWithoutTLS. Answers false, and leaves the request alone, when no
// offered scheme may be answered.
bool AddHTTPAuthentication(HTTPRequest& request, const HTTPResponse& challenge, const std::string& user,
                           const std::string& password, bool allowBasicWithoutTLS);

}  // namespace torvel::net
