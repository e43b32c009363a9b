/*
 * Raises the core's failures as exceptions and turns a caught one into a printable name. The
 * checks return quietly when all is well and otherwise end in RKThrowFailure, which fills the
 * record and throws it. A status check first stores its message in a shared buffer, because the
 * record thrown does not carry it; a handler fetches it separately. Failures raised by other
 * routes leave that buffer as it was.
 */
#include "core/RKException.h"

#include "core/OpenEntryPoints.h"

#include <cstdio>
#include <cstring>

namespace {

unsigned char gFailureMessage[kRKMessageBufferSize];
char gStatusModeName[64];

// A status not listed here, positive ones included, falls to the general mode, whose name shows
// the number itself.
RKFailureMode failureModeForStatus(int32_t status)
{
    switch (status) {
    case -34:
        return kRKNotEnoughDiskFailure;
    case -45:
    case -47:
    case -48:
    case -49:
    case -54:
        return kRKFileIOFailure;
    case -108:
        return kRKAllocationFailure;
    case -227:
        return kRKSoundInputFailure;
    default:
        return kRKOSStatusFailure;
    }
}

} // namespace

void RKThrowFailure(RKFailureMode mode, int32_t status, const char* errorMessage, const char* moduleName,
                    int32_t lineNumber)
{
    // The braces zero the fields not set below, such as pascalMessage and silent. Texts are kept
    // as pointers, so they must outlive the unwinding, as string literals do.
    RKException exception{};
    exception.osStatus = status;
    exception.errorMessage = errorMessage;
    exception.moduleName = moduleName;
    exception.lineNumber = lineNumber;
    exception.failureMode = mode;
    throw exception;
}

void RKThrowArgumentFailure()
{
    RKThrowFailure(kRKBadArgumentFailure, 0, nullptr);
}

void RKAssertNotNull(const void* pointer, const char* moduleName, int32_t lineNumber)
{
    if (pointer == nullptr)
        RKThrowFailure(kRKProgrammerFailure, 0, "NULL PARAMETER", moduleName, lineNumber);
}

void RKThrowIfOSErr(int32_t status, const char* moduleName, int32_t lineNumber, const unsigned char* message)
{
    // Success leaves the buffer untouched, so an earlier failure's message survives later checks
    // that pass.
    if (status == 0)
        return;
    if (message == nullptr) {
        gFailureMessage[0] = 0;
    } else {
        // A longer message would overrun the 64-byte buffer: keep 63 characters.
        const int length = message[0] < kRKMessageBufferSize ? message[0] : kRKMessageBufferSize - 1;
        // A length byte of 200 is stored as 63, and the text then fills bytes 1 to 63 with no
        // terminating zero.
        gFailureMessage[0] = static_cast<unsigned char>(length);
        std::memcpy(gFailureMessage + 1, message + 1, static_cast<size_t>(length));
    }
    RKThrowFailure(failureModeForStatus(status), status, "OS ERROR", moduleName, lineNumber);
}

const unsigned char* RKGetFailureMessage()
{
    return gFailureMessage;
}

const char* RKFailureModeName(RKException exception)
{
    switch (exception.failureMode) {
    case kRKAllocationFailure:
        return "AllocationFailure";
    case kRKFileIOFailure:
        return "FileIOFailure";
    case kRKParseFailure:
        return "ParseFailure";
    case kRKProgrammerFailure:
        return "ProgrammerFailure";
    case kRKNotEnoughDiskFailure:
        return "NotEnoughDiskFailure";
    case kRKStillRenderingFailure:
        return "StillRenderingFailure";
    case kRKNoCameraFailure:
        return "NoCameraFailure";
    case kRKCameraOperationFailed:
        return "CameraOperationFailed";
    case kRKDroppedFrameFailure:
        return "DroppedFrameFailure";
    case kRKOSStatusFailure:
        // Status -50 gives "OSErr:-50 (OSStatus:4294967246)", the same 32 bits read signed and
        // unsigned.
        std::snprintf(gStatusModeName, sizeof gStatusModeName, "OSErr:%d (OSStatus:%u)",
                      static_cast<int>(exception.osStatus), static_cast<unsigned>(exception.osStatus));
        return gStatusModeName;
    default:
        return "exception";
    }
}

void RKThrowOpenEntryPoint(const char* name)
{
    RKThrowFailure(kRKProgrammerFailure, 0, name, "UNKNOWN MODULE");
}
