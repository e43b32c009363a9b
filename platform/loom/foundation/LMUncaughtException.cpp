/*
 * Reports the exception now being handled on standard error, with its text when it derives from
 * std::exception.
 */
#include "platform/loom/foundation/LMUncaughtException.h"

#include <cstdio>
#include <exception>

void LMReportUncaughtException(const char* where) noexcept {
    try {
        // With no exception being handled, a bare throw ends the program.
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Torvel: uncaught exception in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "Torvel: uncaught exception of unknown type in %s\n", where);
    }
}
