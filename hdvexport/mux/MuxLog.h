#pragma once
// Where a multiplexer's warnings and statistics go. The owner gives it a sink
// (the encoder's multiplexing client hands on its client's log; the fuzz
// targets a sink that keeps nothing); until then notes and warnings go to
// standard error and the per-slot details nowhere. A buffer-model warning is
// reported the first time its condition occurs on its stream; later
// occurrences are only counted and reported as one line when the stream ends,
// so a long underflow costs two lines, not one per packet.

#include <array>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

namespace torvel::mux {

enum class MuxLogLevel : int32_t {
    Detail = 0,   // per-slot statistics of the pacing
    Note = 1,     // set-up and end-of-stream figures
    Warning = 2,  // a buffer model or a picture the stream cannot honour
};

using MuxLogSink = std::function<void(MuxLogLevel level, const std::string& line)>;

// The repeatable conditions, each named with its stream.
enum class MuxCondition : int32_t {
    AudioUnderflow,
    VideoUnderflow,
    VideoOverflow,
    LateVideoPack,
    UnknownFrameRate,
    Count,
};

class MuxLog {
public:
    MuxLog();

    // An empty sink drops everything.
    void setSink(MuxLogSink newSink);
    void print(MuxLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Reports the condition's first occurrence as a warning; later ones are counted.
    void warnOnce(MuxCondition condition, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int64_t occurrences(MuxCondition condition) const { return counts[static_cast<size_t>(condition)]; }
    // One warning line per condition that occurred more than once, then the
    // counts start again.
    void summarize();

private:
    void emit(MuxLogLevel level, const char* format, va_list arguments);

    MuxLogSink sink;
    std::array<int64_t, static_cast<size_t>(MuxCondition::Count)> counts{};
};

}  // namespace torvel::mux
