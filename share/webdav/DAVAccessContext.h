#pragma once
// Carries out one queued request (GET, PUT or POST) on the worker thread:
// sends it, collects the response, answers one authentication challenge,
// looks at the cancel flag at least once a second, and reports the end
// through the record's completion function, exactly once.
#include "platform/net/HTTPMessage.h"
#include "share/webdav/DAVRequestParam.h"

namespace torvel::share {

class DAVAccessContext {
public:
    // Runs the request to its end; the completion has been delivered when
    // this returns.
    static void contextWithRequestParam(const DAVRequestParamRef& record);

private:
    explicit DAVAccessContext(DAVRequestParamRef record) : mRequestParam(std::move(record)) {}
    void startOperation();
    void processServerResponse(const net::HTTPResponse& response);
    bool addAuthInfo(const net::HTTPResponse& response);
    void cleanUpAndExit();

    DAVRequestParamRef mRequestParam;
    bool mEnded = false;
};

}  // namespace torvel::share
