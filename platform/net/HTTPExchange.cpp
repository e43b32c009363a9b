/*
 * Runs one HTTP request on libcurl's easy interface and sorts what happened into an HTTPOutcome.
 * PerformHTTPExchange checks the body, sets the options and header list, then blocks in
 * curl_easy_perform, during which libcurl calls back to read the body, deliver header lines and
 * content, and ask about cancelling. The callbacks share one Transfer on the caller's stack, so
 * the body span must be fixed before the transfer starts. Afterwards the curl result is read
 * together with the flags the callbacks left there.
 */
#include "platform/net/HTTPExchange.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace torvel::net {
namespace {

// curl_global_init must not race with itself, so call_once makes concurrent first exchanges wait
// until it has finished.
void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Frees the whole chain, so the owning pointer must hold the list's head.
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What the callbacks share during one exchange.
struct Transfer {
    // Borrowed pointers, set before any callback can run; the caller's objects must outlive the
    // exchange.
    const HTTPRequest* request = nullptr;
    HTTPResponse* response = nullptr;
    const HTTPExchangeOptions* options = nullptr;
    // The body being sent.
    int fd = -1;
    // File offset of the body's first byte; bodySent counts from here, not from the file's start.
    // It stays 0 for a body in memory.
    int64_t bodyStart = 0;
    int64_t bodyLength = 0;
    int64_t bodySent = 0;
    // Set at the first status line and never cleared, so it stays true through later redirects and
    // authentication rounds.
    bool headerSeen = false;
    bool bodyTooLarge = false;
    bool cancelled = false;
};

// libcurl calls this once for each header line, status lines and the closing blank line included.
// Returning anything but the full byte count would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect, an authentication round or an
        // interim 1xx): only the last one is kept.
        t->response->headerFields.clear();
        t->response->body.clear();
        t->response->headerComplete = false;
        t->headerSeen = true;
        size_t sp = line.find(' ');
        // For "HTTP/1.1 404 Not Found" the space is at index 8, and atoi reads from index 9 and
        // stops at the next space, giving 404. A line without a space gives 0, which cannot
        // complete a header.
        t->response->statusCode = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    } else if (line.empty()) {
        // The blank line after an interim answer such as 100 does not complete the header; the
        // final status line is still to come.
        if (t->headerSeen && t->response->statusCode >= 200) t->response->headerComplete = true;
    } else if (size_t colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        size_t b = value.find_first_not_of(" \t");
        value = b == std::string::npos ? std::string() : value.substr(b);
        t->response->headerFields.push_back({line.substr(0, colon), value});
    }
    return n;
}

// Sends each piece either to receiveBody or to the kept body, going by the status OnHeader stored
// last. Returning 0 for a non-empty piece makes libcurl stop with a write error, which ends as
// Failed.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    const int status = t->response->statusCode;
    if (t->options->receiveBody && status >= 200 && status <= 299) {
        if (!t->options->receiveBody(reinterpret_cast<const std::uint8_t*>(data), n)) {
            t->bodyTooLarge = true;
            return 0;
        }
        return n;
    }
    // Tested before the insert, so the kept body never passes the limit. With a limit of 1000 and
    // 900 bytes held, a piece of 100 fits and one of 101 ends the transfer.
    if (t->response->body.size() + n > t->options->maxBodyBytes) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->response->body.insert(t->response->body.end(), data, data + n);
    return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t room = size * count;
    int64_t left = t->bodyLength - t->bodySent;
    // With 100000 bytes to send, 65536 already sent and room for 65536, this asks for the
    // remaining 34464. At the end it is 0, which tells libcurl the body is complete.
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(room)));
    if (want == 0) return 0;
    if (t->fd >= 0) {
        // pread takes an explicit offset and ignores the descriptor's own position, so OnSeek can
        // rewind by setting bodySent alone.
        ssize_t got = pread(t->fd, buffer, want, t->bodyStart + t->bodySent);
        if (got <= 0) return CURL_READFUNC_ABORT;  // the file shrank or cannot be read
        t->bodySent += got;
        return static_cast<size_t>(got);
    }
    const auto& body = t->request->body();
    std::copy_n(body.data() + t->bodySent, want, buffer);
    t->bodySent += static_cast<int64_t>(want);
    return want;
}

// The body is sent again when an authentication round or a redirect asks.
int OnSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    // An offset equal to bodyLength is accepted: it means nothing is left to send.
    if (origin != SEEK_SET || offset < 0 || offset > t->bodyLength) return CURL_SEEKFUNC_FAIL;
    t->bodySent = offset;
    return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // An empty std::function throws when called, so it is tested first. A non-zero return makes
    // libcurl abort the transfer.
    if (t->options->shouldCancel && t->options->shouldCancel()) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

// The response is reset before anything can fail, so an early return leaves it empty, while a
// failure during the transfer may leave a partial header or body in it.
HTTPOutcome PerformHTTPExchange(const HTTPRequest& request, HTTPResponse& response,
                                const HTTPExchangeOptions& options) {
    InitialiseCurlOnce();
    response = HTTPResponse{};
    Transfer t;
    t.request = &request;
    t.response = &response;
    t.options = &options;

    bool hasBody = false;
    if (!request.bodyFile().empty()) {
        t.fd = open(request.bodyFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (t.fd < 0) return HTTPOutcome::CannotCreate;
        struct stat st {};
        // Only a regular file has a size that the span can be checked against. The returns up to
        // the FileCloser below close the descriptor themselves.
        if (fstat(t.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(t.fd);
            return HTTPOutcome::CannotCreate;
        }
        int64_t start = request.bodyFileOffset();
        // For a 1000-byte file and offset 200, length -1 becomes 800. An explicit 900 would end at
        // 1100, past the file's end, and is refused, as is an offset of 1200, whose derived length
        // is -200.
        int64_t length = request.bodyFileLength() < 0 ? st.st_size - start : request.bodyFileLength();
        if (start < 0 || length < 0 || start + length > st.st_size) {
            close(t.fd);
            return HTTPOutcome::CannotCreate;
        }
        t.bodyStart = start;
        t.bodyLength = length;
        hasBody = true;
    } else if (!request.body().empty() || request.method() == "PUT" || request.method() == "POST") {
        // An empty PUT or POST still counts as having a body, so that it goes out with a stated
        // length of 0.
        t.bodyLength = static_cast<int64_t>(request.body().size());
        hasBody = true;
    }
    // From here on every return closes the body file; with no file the descriptor is -1 and
    // nothing happens.
    FileCloser closer{t.fd};

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return HTTPOutcome::CannotCreate;
    CURL* c = easy.get();
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_URL, request.url().c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
    // with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Credentials stay with the request's own host across redirects.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    // Less than one byte a second for stallTimeoutSeconds ends the transfer as timed out. No limit
    // is set on the total time, so a slow but moving transfer may go on.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSeconds);
    // A chunkSize of 100 becomes 1024; values above libcurl's own maximum are lowered to it.
    long chunk = static_cast<long>(std::clamp<std::size_t>(options.chunkSize, 1024, CURL_MAX_READ_SIZE));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, chunk);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress function only when this is off; without it shouldCancel would not
    // be asked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const std::string& method = request.method();
    // HEAD is tested first, so a body set on such a request is not sent, and libcurl does not wait
    // for one in the answer.
    if (method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.bodyLength));
        // Upload mode sends PUT by itself; another method, such as POST, only replaces the word in
        // the request line.
        if (method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    std::unique_ptr<curl_slist, ListFree> fields;
    for (const auto& f : request.headerFields()) {
        // The transfer writes the message's length and host from what it sends.
        if (strcasecmp(f.name.c_str(), "Host") == 0) continue;
        std::string line = f.name + ": " + f.value;
        // Append returns the list's head, which is the same pointer once the list is non-empty.
        // The old owner must release it before the reset, or the reset would free the list just
        // stored. On failure the old list is still owned and gets freed.
        curl_slist* grown = curl_slist_append(fields.get(), line.c_str());
        if (!grown) return HTTPOutcome::CannotCreate;
        fields.release();
        fields.reset(grown);
    }
    // No "Expect: 100-continue" round: servers answer at once.
    curl_slist* grown = curl_slist_append(fields.get(), "Expect:");
    if (!grown) return HTTPOutcome::CannotCreate;
    fields.release();
    fields.reset(grown);
    // libcurl does not copy this list, so it must live until the transfer is over.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, fields.get());

    if (request.authSchemes() != kHTTPAuthNone) {
        unsigned long mask = 0;
        if (request.authSchemes() & kHTTPAuthBasic) mask |= CURLAUTH_BASIC;
        if (request.authSchemes() & kHTTPAuthDigest) mask |= CURLAUTH_DIGEST;
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, mask);
        curl_easy_setopt(c, CURLOPT_USERNAME, request.authUser().c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, request.authPassword().c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        // An error status such as 404 is still Completed: the outcome speaks of the transfer, not
        // of the server's answer.
        if (!response.headerComplete) return HTTPOutcome::NoHeader;
        return HTTPOutcome::Completed;
    }
    if (t.cancelled || rc == CURLE_ABORTED_BY_CALLBACK) return HTTPOutcome::Cancelled;
    switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_READ_ERROR:
        // A bad first URL fails before any status line and is CannotCreate; a redirect to a
        // refused protocol comes after one and is Failed.
        return t.headerSeen ? HTTPOutcome::Failed : HTTPOutcome::CannotCreate;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return HTTPOutcome::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl reports connection and stall time-outs with the same code, so whether a status
        // line came decides between them.
        return t.headerSeen ? HTTPOutcome::Failed : HTTPOutcome::CannotConnect;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
        return HTTPOutcome::NoHeader;
    default:
        return HTTPOutcome::Failed;
    }
}

}  // namespace torvel::net
