#pragma once
// Check-and-raise helpers: a status code, a null result, a false condition
// or a pending OpenGL error becomes an LMException named LMGenericException
// with no user information. Two generations exist side by side (RaiseIf for
// code written in the framework's older handler style, ThrowIf for try and
// catch); in C++ both throw the same exception by value. Each returns at once
// when its test does not hold. The message is used as text, never as a format.

#include "support/TorvelSupportExport.h"

#include <cstdint>

class LMString;

extern "C" {

// Raises with the message when the condition is non-zero.
TORVEL_SUPPORT_EXPORT void RaiseIf_Private(int32_t condition, const LMString* message);
// Raises with the message when the condition is zero.
TORVEL_SUPPORT_EXPORT void RaiseIfNot_Private(int32_t condition, const LMString* message);
// Raises with the message when the pointer is null.
TORVEL_SUPPORT_EXPORT void RaiseIfNil_Private(const void* pointer, const LMString* message);
// Raises with "<message> (Error code = <code>)" when the code is non-zero.
TORVEL_SUPPORT_EXPORT void RaiseIfErr_Private(int32_t error, const LMString* message);
// Takes the pending error of the OpenGL context current on this thread and
// raises with "OpenGL error: <GLU's text for it>, <message>" when there is one.
TORVEL_SUPPORT_EXPORT void RaiseIfGLErr_Private(const LMString* message);

TORVEL_SUPPORT_EXPORT void ThrowIf_Private(int32_t condition, const LMString* message);
TORVEL_SUPPORT_EXPORT void ThrowIfNot_Private(int32_t condition, const LMString* message);
TORVEL_SUPPORT_EXPORT void ThrowIfNil_Private(const void* pointer, const LMString* message);
TORVEL_SUPPORT_EXPORT void ThrowIfErr_Private(int32_t error, const LMString* message);
TORVEL_SUPPORT_EXPORT void ThrowIfGLErr_Private(const LMString* message);

} // extern "C"
