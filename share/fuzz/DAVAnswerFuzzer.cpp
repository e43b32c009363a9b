// Feeds arbitrary bytes to what reads a WebDAV server's answers: multistatus
// listings, quota answers and HTTP dates. A refusal is an ordinary answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "share/webdav/DAVAccess.h"
#include "share/webdav/DAVParseHTTPDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> body(data, data + size);
    if (auto records = torvel::share::DAVAccess::parseResourceRecords(body))
        for (const auto& r : *records)
            if (r.directoryEntryName.find('/') != std::string::npos) std::abort();  // a name, never a path
    if (auto quota = torvel::share::DAVAccess::quotaFromAnswer(body))
        if (quota->totalQuota < 0 || quota->usedQuota < 0) std::abort();
    std::string text(body.begin(), body.end());
    (void)torvel::share::DAVParseHTTPDate(text.c_str());
    return 0;
}
