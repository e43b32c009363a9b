#pragma once
// Turns an HTTP date text into seconds since 1970-01-01 00:00:00 UTC: the
// RFC 1123, RFC 850 and asctime forms (UTC), and the 15-character stamp
// "YYYYMMDDTHHMMSS" (local standard time). -1 when the text is none of them.
#include <cstdint>

namespace torvel::share {

int64_t DAVParseHTTPDate(const char* text);

}  // namespace torvel::share
