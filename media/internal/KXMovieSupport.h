#pragma once
// Shared by the movie object's files: the frame arithmetic constants and
// the support library's check-and-raise calls with literal texts.
#include "support/RaiseUtil.h"
#include "platform/flint/FLTypes.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/media/KSErrors.h"

#include <charconv>
#include <cstdint>
#include <string_view>

// Movie time units per frame in every movie of a project.
inline constexpr std::int32_t kKXUnitsPerFrame = 100;
// Track volume of unity gain.
inline constexpr short kKXUnityVolume = 256;
// Movie storage permissions: read 1, write 8.
inline constexpr long kKXStorageWritePermission = 8;
inline constexpr long kKXStorageReadWritePermission = 9;

// Raise LMGenericException with the text (RaiseIfErr adds the code).
inline void KXRaiseIfErr(std::int32_t status, const char* text)
{
    if (status)
        RaiseIfErr_Private(status, LMString::string(text).get());
}
inline void KXRaiseIfNil(const void* pointer, const char* text)
{
    if (!pointer)
        RaiseIfNil_Private(pointer, LMString::string(text).get());
}
inline void KXRaiseIfNot(bool condition, const char* text)
{
    if (!condition)
        RaiseIfNot_Private(0, LMString::string(text).get());
}
inline void KXThrowIfErr(std::int32_t status, const char* text)
{
    if (status)
        ThrowIfErr_Private(status, LMString::string(text).get());
}
inline void KXThrowIfNil(const void* pointer, const char* text)
{
    if (!pointer)
        ThrowIfNil_Private(pointer, LMString::string(text).get());
}

// Track IDs are kept in dictionaries under their decimal text.
inline bool KXParseTrackID(std::string_view key, long* id)
{
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), *id);
    return error == std::errc() && end == key.data() + key.size() && *id > 0;
}

// A data reference for the file a reference names (the caller disposes
// it); NULL when the reference gives no path.
Handle KXDataRefForFile(const struct FLRef* file);
// A handle holding the whole resource of the application bundle (at most
// 1 MiB), or NULL when it is missing or unreadable.
Handle KXReadBundleResource(LMString* name);

// The data reference of a medium kept in memory: 5 zero bytes, then an
// 8-byte atom of size 8 and type 'data' (of type 'hndl'). The caller
// disposes it.
Handle KXNewMemoryDataRef();
