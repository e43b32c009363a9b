#pragma once
// Movies from files in containers other than ours, read through FFmpeg:
// each stream whose packets are bytes of the file becomes a track whose
// samples refer to those bytes.
#include "platform/media/internal/MovieModel.h"

#include <memory>
#include <string>

OSErr KSImportForeignMovie(const std::string& path, std::unique_ptr<MovieRecord>* movie);

// Packets that must be copied (see above) are held in memory for files up
// to this size (1 GiB) and written to a scratch file on disk for larger
// ones. Answers the limit before; for tests.
std::int64_t KSSetCopyInMemoryLimit(std::int64_t bytes);
