/*
 * A message is formatted on the stack first, and again on the heap only when it proves too long.
 */
#include "platform/tapelink/StringLogger.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Tapelink {

void StringLogger::log(const char* format, ...)
{
    if (printFunction_ == nullptr || format == nullptr)
        return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The length leaves out the terminating zero: 511 characters fit, 512 take 513 bytes on the
    // heap.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        printFunction_(small);
        return;
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    printFunction_(large.data());
}

} // namespace Tapelink
