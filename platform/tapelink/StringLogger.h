#pragma once
// Tapelink's string logger: formats a message and hands the text to the
// owner's print function, so that the framework's diagnostics end up in the
// owner's own log.

namespace Tapelink {

using StringLoggerPrintFunction = void (*)(char* text);

class StringLogger {
public:
    explicit StringLogger(StringLoggerPrintFunction printFunction) : printFunction_(printFunction) {}

    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    StringLoggerPrintFunction printFunction_;
};

} // namespace Tapelink
