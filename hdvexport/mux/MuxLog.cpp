/*
 * Formats printf-style messages and hands them to one replaceable sink, counting repeatable
 * conditions on the way. print and warnOnce both go through emit. warnOnce lets only the first
 * occurrence through, and summarize later reports the totals and clears them.
 */
#include "hdvexport/mux/MuxLog.h"

#include <cstdio>
#include <iterator>

namespace torvel::mux {

namespace {

const char* const kConditionNames[] = {
    "audio buffer underflow", "video buffer underflow", "video buffer overflow", "late auxiliary video pack",
    "unknown video frame rate",
};
// A condition added to the enum without a name here stops the build. The order must match as well,
// because summarize indexes the names by enum value.
static_assert(std::size(kConditionNames) == static_cast<size_t>(MuxCondition::Count));

void toStandardError(MuxLogLevel level, const std::string& line) {
    if (level == MuxLogLevel::Detail) return;
    std::fputs(line.c_str(), stderr);
}

}  // namespace

MuxLog::MuxLog() : sink(toStandardError) {}

void MuxLog::setSink(MuxLogSink newSink) { sink = std::move(newSink); }

void MuxLog::emit(MuxLogLevel level, const char* format, va_list arguments) {
    if (!sink) return;
    char text[256];
    // Longer messages are cut to 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    sink(level, text);
}

void MuxLog::print(MuxLogLevel level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    emit(level, format, arguments);
    va_end(arguments);
}

void MuxLog::warnOnce(MuxCondition condition, const char* format, ...) {
    if (counts[static_cast<size_t>(condition)]++ > 0) return;
    va_list arguments;
    va_start(arguments, format);
    emit(MuxLogLevel::Warning, format, arguments);
    va_end(arguments);
}

void MuxLog::summarize() {
    for (size_t c = 0; c < counts.size(); ++c) {
        // A count of 1 was already reported in full by warnOnce.
        if (counts[c] > 1)
            print(MuxLogLevel::Warning, "Warning: %s occurred %lld times in all.\n", kConditionNames[c],
                  static_cast<long long>(counts[c]));
        counts[c] = 0;
    }
}

}  // namespace torvel::mux
