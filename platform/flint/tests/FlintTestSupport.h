/*
 * Turns paths into refs and reads names, paths and type codes back as plain C++ values, so that
 * test bodies can compare them directly. A failed lookup in RefFor or TypeOf is recorded as a
 * gtest failure that does not stop the calling test.
 */
#pragma once
// Small helpers shared by the toolbox's file tests.

#include <gtest/gtest.h>

#include <string>

#include "platform/flint/FLFiles.h"

namespace flint_test {

inline FLRef RefFor(const std::string& path)
{
    FLRef ref{};
    const OSStatus err = FLPathMakeRef(reinterpret_cast<const std::uint8_t*>(path.c_str()), &ref, nullptr);
    EXPECT_EQ(err, noErr) << path;
    return ref;
}

inline std::string PathOf(const FLRef& ref)
{
    std::uint8_t buffer[4096];
    // Failure gives an empty string, which then differs from the path a test expects.
    if (FLRefMakePath(&ref, buffer, sizeof buffer) != noErr)
        return {};
    return reinterpret_cast<const char*>(buffer);
}

inline std::string SpecName(const FLSpec& spec)
{
    // The first byte is the length: 3, 'a', 'b', 'c' gives "abc".
    return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]);
}

inline OSType TypeOf(const FLRef& ref, OSType* creator = nullptr)
{
    FLCatalogInfo info{};
    EXPECT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr), noErr);
    if (creator)
        *creator = info.deskInfo.file.fileCreator;
    return info.deskInfo.file.fileType;
}

} // namespace flint_test
