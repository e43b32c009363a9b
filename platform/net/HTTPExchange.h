#pragma once
// One HTTP exchange: a request sent and its response read, on the calling
// thread. TLS peers are verified; only http and https are spoken.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/net/HTTPMessage.h"

namespace torvel::net {

enum class HTTPOutcome {
    Completed,      // a complete response arrived
    CannotCreate,   // the request could not be set up (bad URL, unreadable body file)
    CannotConnect,  // no connection (refused, unknown host, TLS refused, time-out while connecting)
    NoHeader,       // the connection ended without a complete response header
    Failed,         // the transfer failed after the response had begun, or stalled
    Cancelled,      // shouldCancel answered true
};

struct HTTPExchangeOptions {
    bool followRedirects = false;
    // The largest piece of response bytes read at once.
    std::size_t chunkSize = 16384;
    // Asked at least once a second while the exchange runs.
    std::function<bool()> shouldCancel;
    // Whole seconds allowed for connecting, and for a transfer that moves
    // no byte at all before it is given up.
    long connectTimeoutSeconds = 30;
    long stallTimeoutSeconds = 120;
    // The largest response body kept; more ends the exchange as Failed.
    std::size_t maxBodyBytes = std::size_t(1) << 31;
    // When set, the body of a 2xx answer is handed here piece by piece as it
    // arrives instead of being kept (other answers' bodies are kept); false
    // ends the exchange as Failed.
    std::function<bool(const std::uint8_t* data, std::size_t size)> receiveBody;
};

HTTPOutcome PerformHTTPExchange(const HTTPRequest& request, HTTPResponse& response,
                                const HTTPExchangeOptions& options = {});

}  // namespace torvel::net
