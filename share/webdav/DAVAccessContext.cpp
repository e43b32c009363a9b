/*
 * Takes a record through at most two exchanges. startOperation builds the message and sends it,
 * processServerResponse files the answer in the record, and a first 401 with usable credentials
 * leads back to startOperation. Status, headers and body live in the record, so what one exchange
 * leaves there stands until a later one overwrites it. The paths all end in cleanUpAndExit.
 */
#include "share/webdav/DAVAccessContext.h"

#include <cinttypes>
#include <cstdio>

#include "platform/net/HTTPExchange.h"

namespace torvel::share {

void DAVAccessContext::contextWithRequestParam(const DAVRequestParamRef& record) {
    // The context lives on this stack frame, so the completion function must not keep the
    // reference it receives.
    DAVAccessContext context(record);
    const std::string& m = record->method;
    if (m != "GET" && m != "PUT" && m != "POST") {
        // Only GET, PUT and POST are ever queued; anything else starts
        // nothing but still ends with its completion.
        context.cleanUpAndExit();
        return;
    }
    context.startOperation();
}

void DAVAccessContext::startOperation() {
    DAVRequestParam& r = *mRequestParam;
    if (!r.requestMessage) {
        cleanUpAndExit();
        return;
    }
    // The body goes into a copy; addAuthInfo changes the record's own message, so a second pass
    // starts from the authenticated headers.
    net::HTTPRequest request = *r.requestMessage;
    if (r.outgoingFileRef && !r.outgoingFileRef->empty()) {
        int64_t start = 0;
        int64_t length = -1;
        if (r.byteRange) {
            // "bytes <start>-<end>/<size>": the body is the file's bytes from
            // start through end, both included.
            long long s = 0, e = 0;
            // For example, "bytes 100-199/1000" gives start 100 and length 100; the size after the
            // slash is not read.
            if (std::sscanf(r.byteRange->c_str(), "bytes %lld-%lld", &s, &e) != 2 || s < 0 || e < s) {
                cleanUpAndExit();
                return;
            }
            start = s;
            length = e - s + 1;
        }
        request.setBodyFile(*r.outgoingFileRef, start, length);
    } else if (r.data) {
        request.setBody(*r.data);
    }

    net::HTTPExchangeOptions options;
    // For PUT and POST a redirect is not followed; its status is reported like any other.
    options.followRedirects = r.method == "GET";
    options.chunkSize = r.chunkSizeCallBack ? static_cast<std::size_t>(r.chunkSizeCallBack()) : 1460;
    options.shouldCancel = [&r] { return r.cancelOperation.load(); };
    net::HTTPResponse response;
    net::HTTPOutcome outcome = net::PerformHTTPExchange(request, response, options);
    // Cancellation wins even over a completed exchange, whose status and body are then dropped.
    if (r.cancelOperation.load()) {
        cleanUpAndExit();
        return;
    }
    switch (outcome) {
    case net::HTTPOutcome::Completed:
        processServerResponse(response);
        return;
    case net::HTTPOutcome::NoHeader:
        r.statusCode = "999";
        cleanUpAndExit();
        return;
    default:
        // The status reached so far stands; without one the client reports "0".
        cleanUpAndExit();
        return;
    }
}

void DAVAccessContext::processServerResponse(const net::HTTPResponse& response) {
    DAVRequestParam& r = *mRequestParam;
    int status = response.statusCode;
    r.statusCode = std::to_string(status);
    auto copyField = [&](const char* name, std::optional<std::string>& into) {
        const std::string* v = response.headerField(name);
        if (v && !v->empty()) into = *v;
    };
    if (status == 200 || status == 206) {
        copyField("Last-Modified", r.lastModified);
        copyField("Content-Length", r.contentLength);
        if (!response.body.empty()) r.responseData = response.body;
    } else if (status == 207) {
        if (!response.body.empty()) r.responseData = response.body;
    } else if (status == 401 && !r.retryingWithAuthHeader) {
        // Set before the retry, so that a second 401 ends the request instead of recursing. If the
        // retry gets no answer at all, the "401" stored above remains.
        r.retryingWithAuthHeader = true;
        if (addAuthInfo(response)) {
            startOperation();
            return;
        }
    }
    cleanUpAndExit();
}

bool DAVAccessContext::addAuthInfo(const net::HTTPResponse& response) {
    DAVRequestParam& r = *mRequestParam;
    DAVCredentials credentials = r.authInfoCallBack ? r.authInfoCallBack() : DAVCredentials{};
    return net::AddHTTPAuthentication(*r.requestMessage, response, credentials.memberName, credentials.password,
                                      r.allowsBasicWithoutTLS);
}

void DAVAccessContext::cleanUpAndExit() {
    if (mEnded) return;
    mEnded = true;
    if (mRequestParam->completionCallBack) mRequestParam->completionCallBack(*mRequestParam, *this);
}

}  // namespace torvel::share
