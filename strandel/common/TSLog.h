#pragma once
// The decoder library's one diagnostic log. Messages go to standard error,
// exactly as formatted, and only when the boolean preference
// "MP2DloggingEnabled" is true. The preference is read once per process, on
// the first call; it comes from the environment variable of the same name
// ("1", "true" or "yes" in any case enable it; anything else, or its absence,
// leaves the log off).

#ifdef __cplusplus
extern "C" {
#endif

void TSLogImpl(const char* format, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

// A failing thread primitive is logged, never reported: the work goes on.
// Writes "<file name>:<line>: <call> failed (<code>)" when `call` returns non-zero.
#define TS_LOG_IF_FAILED(call)                                                          \
    do {                                                                                \
        long tsLogResult_ = static_cast<long>(call);                                    \
        if (tsLogResult_ != 0)                                                          \
            TSLogImpl("%s:%d: %s failed (%ld)\n", __FILE_NAME__, __LINE__, #call, tsLogResult_); \
    } while (0)
