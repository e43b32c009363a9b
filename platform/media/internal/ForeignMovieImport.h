#pragma once
// Movies from files in containers other than ours, read through FFmpeg:
// each stream whose packets are bytes of the file becomes a track whose
// samples refer to those bytes.
#include "platform/media/internal/MovieModel.h"

#include <memory>
#include <string>

OSErr KSImportForeignMovie(const std::string& path, std::unique_ptr<MovieRecord>* movie);
