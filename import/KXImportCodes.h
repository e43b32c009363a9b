#pragma once
// The statuses the import steps look for, and the path of a file as
// messages show it.
#include "platform/flint/FLErrors.h"

#include <string>

namespace KXImportCodes {
inline constexpr OSErr kFileNotFound = -43;
inline constexpr OSErr kDiskFull = -34;
inline constexpr OSErr kUserCanceled = -128;
// The file is too large for the file system.
inline constexpr OSErr kFileTooLarge1 = -1310;
inline constexpr OSErr kFileTooLarge2 = -1309;
// The conversion's progress procedure stopped it.
inline constexpr OSErr kProgressAborted = -2019;
// A file that opens but holds no movie.
inline constexpr OSErr kNoMovieFound = -2048;
} // namespace KXImportCodes

std::string KXImportDisplayPath(const std::string& path);
