#pragma once
// Paths of file references and specifications, for the core's file code.
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMURL.h"

#include <cstring>
#include <string>

inline constexpr uint32_t kRKPathCapacity = 4096;

// The item's absolute path; false when it has none.
inline bool RKPathOfRef(const FLRef* ref, std::string* path)
{
    std::string buffer(kRKPathCapacity, '\0');
    if (ref == nullptr || FLRefMakePath(ref, reinterpret_cast<uint8_t*>(buffer.data()), kRKPathCapacity) != noErr)
        return false;
    buffer.resize(std::strlen(buffer.c_str()));
    *path = buffer;
    return true;
}

// The path a specification names, also for an item not made yet.
inline bool RKPathOfSpec(const FLSpec* spec, std::string* path)
{
    std::string buffer(kRKPathCapacity, '\0');
    if (spec == nullptr || FLSpecMakePath(spec, reinterpret_cast<uint8_t*>(buffer.data()), kRKPathCapacity) != noErr)
        return false;
    buffer.resize(std::strlen(buffer.c_str()));
    *path = buffer;
    return true;
}

// The path of a file URL; false for any other URL or none.
inline bool RKPathOfURL(const LMURL* url, std::string* path)
{
    LMRef<LMString> text = url != nullptr ? url->path() : nullptr;
    if (!text)
        return false;
    *path = text->utf8();
    return true;
}

inline OSErr RKRefForPath(const std::string& path, FLRef* ref, Boolean* isFolder = nullptr)
{
    return FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), ref, isFolder);
}

inline bool RKItemExistsAtPath(const std::string& path)
{
    FLRef ref{};
    return RKRefForPath(path, &ref) == noErr;
}

// The folder part and the last component of an absolute path.
inline std::string RKFolderOfPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

inline std::string RKLastPathComponent(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}
