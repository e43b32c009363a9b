/*
 * Turns failed checks into LMGenericException exceptions. Each exported function tests its
 * argument and returns when nothing is wrong. Plain conditions and pointers end in
 * raiseWithMessage or a direct throw, status codes in raiseWithErrorCode, and both OpenGL variants
 * in raiseIfOpenGLError, so the last two kinds carry the same text in either family.
 */
#include "support/RaiseUtil.h"

#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMString.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace {

[[noreturn]] void raiseWithMessage(const LMString* message) {
    // The message is the whole reason, taken as text (never as a format).
    LMException::raise(LMGenericException, "%@", message);
}

// The code is cast to long because %ld reads a long from the variable arguments, and int32_t is
// narrower on 64-bit Linux. Code -50 with message "open" gives "open (Error code = -50)".
[[noreturn]] void raiseWithErrorCode(int32_t error, const LMString* message) {
    LMException::raise(LMGenericException, "%@ (Error code = %ld)", message, static_cast<long>(error));
}

void raiseIfOpenGLError(const LMString* message) {
    // Reading the error clears it, whether or not it raises.
    GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return;
    // GLU returns unsigned bytes, hence the cast for %s; the string is static and must not be
    // freed.
    const char* text = reinterpret_cast<const char*>(gluErrorString(error));
    LMException::raise(LMGenericException, "OpenGL error: %s, %@", text, message);
}

} // namespace

extern "C" {

void RaiseIf_Private(int32_t condition, const LMString* message) {
    if (condition)
        raiseWithMessage(message);
}

void RaiseIfNot_Private(int32_t condition, const LMString* message) {
    if (!condition)
        raiseWithMessage(message);
}

void RaiseIfNil_Private(const void* pointer, const LMString* message) {
    if (!pointer)
        raiseWithMessage(message);
}

void RaiseIfErr_Private(int32_t error, const LMString* message) {
    if (error)
        raiseWithErrorCode(error, message);
}

void RaiseIfGLErr_Private(const LMString* message) {
    raiseIfOpenGLError(message);
}

void ThrowIf_Private(int32_t condition, const LMString* message) {
    if (condition)
        throw LMException::exceptionWithName(LMGenericException, LMString::stringWithFormat("%@", message));
}

void ThrowIfNot_Private(int32_t condition, const LMString* message) {
    if (!condition)
        throw LMException::exceptionWithName(LMGenericException, LMString::stringWithFormat("%@", message));
}

void ThrowIfNil_Private(const void* pointer, const LMString* message) {
    if (!pointer)
        throw LMException::exceptionWithName(LMGenericException, LMString::stringWithFormat("%@", message));
}

void ThrowIfErr_Private(int32_t error, const LMString* message) {
    // Any non-zero code raises, negative or positive; only 0 passes.
    if (error)
        raiseWithErrorCode(error, message);
}

void ThrowIfGLErr_Private(const LMString* message) {
    raiseIfOpenGLError(message);
}

} // extern "C"
