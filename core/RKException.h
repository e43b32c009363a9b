#pragma once
// The core's one failure record, thrown by value, and the checks that raise it.
#include <cstdint>

// The class of a failure; the interface layer decides from it whether and how
// to tell the user. Kept one byte wide like every enumeration in core records.
enum RKFailureMode : uint8_t {
    kRKNoFailureClass = 0,
    kRKAllocationFailure = 1,
    kRKUnsupportedVersionFailure = 2,
    kRKFileIOFailure = 3,
    kRKDiskTooSlowFailure = 4,
    kRKParseFailure = 5,
    kRKProgrammerFailure = 6,
    kRKNotEnoughDiskFailure = 7,
    kRKPluginNotLoadedFailure = 8,
    kRKSoundInputFailure = 9,
    kRKStillRenderingFailure = 10,
    kRKMissingMediaFileFailure = 11,
    kRKNoCameraFailure = 12,
    kRKCameraOperationFailed = 13,
    kRKOSStatusFailure = 14,
    kRKFrameBeyondFileFailure = 15,
    kRKBadArgumentFailure = 16,
    kRKUserCancelledFailure = 17,
    kRKDroppedFrameFailure = 18,
};

// A plain record without virtual operations: the interface layer catches it
// by value around each user operation.
struct RKException {
    int32_t osStatus;
    const char* errorMessage;
    const char* moduleName;
    const char* fileName;
    int32_t lineNumber;
    const unsigned char* pascalMessage;
    uint8_t silent;
    uint8_t systemProblem;
    RKFailureMode failureMode;
};

// Capacity of the process-wide message buffer: a length byte and 63 characters.
inline constexpr int kRKMessageBufferSize = 64;

// Throws the programmer failure when the pointer is NULL.
void RKAssertNotNull(const void* pointer, const char* moduleName, int32_t lineNumber);

// Throws the failure mode that a non-zero status selects; a length-prefixed
// message (a file name as a rule) is kept in the message buffer, cut to 63
// characters.
void RKThrowIfOSErr(int32_t status, const char* moduleName, int32_t lineNumber,
                    const unsigned char* message);

// The name of the failure mode ("exception" for a mode without one). The text
// for mode 14 lives in one buffer that the next call overwrites.
const char* RKFailureModeName(RKException exception);

// The length-prefixed message given to the most recent RKThrowIfOSErr
// (empty when none was given); read it before the next failure is raised.
const unsigned char* RKGetFailureMessage();

// Helpers for the core's own code: the argument failure (mode 16 with every
// other field empty) and a failure with the given texts.
[[noreturn]] void RKThrowArgumentFailure();
[[noreturn]] void RKThrowFailure(RKFailureMode mode, int32_t status, const char* errorMessage,
                                 const char* moduleName = nullptr, int32_t lineNumber = 0);
