#pragma once
// Still pictures stored sideways or mirrored with an orientation tag (a
// phone's portrait photos) opened as movies of their upright picture, so
// the movie's box and every drawing of it agree with the thumbnails.
#include "platform/media/internal/MovieModel.h"

#include <memory>
#include <string>

// noErr with the movie of the upright picture; noMovieFound when the file
// is no picture or is stored upright already (the foreign importer opens
// it then); another status when the picture cannot be read.
OSErr KSImportTurnedStill(const std::string& path, std::unique_ptr<MovieRecord>* movie);
