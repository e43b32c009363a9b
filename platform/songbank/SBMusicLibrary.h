#pragma once
// The Songbank music library as this host keeps it. There is no music
// application with a database of its own here: the library is the user's
// music folder (the desktop's "MUSIC" folder, else ~/Music). Reading it
// walks the folder and gives the library database's property-list form, the
// one a database file holds:
//   "Major Version" 1;
//   "Tracks": track key (decimal text) -> {"Track ID", "Name", "Artist",
//     "Total Time" (milliseconds), "Location" (file URL)};
//   "Playlists": the master playlist {"Name": "Library", "Master": true,
//     "Playlist Items": every track}, then one playlist per .m3u or .m3u8
//     file of the folder, named after the file, with the tracks it lists
//     that lie in the library.
// A regular file at the library's location is read as such a database
// (an XML or binary property list) instead.
//
// The walk is bounded: links (to files or folders), hidden entries, FIFOs
// and devices are skipped, folders deeper than the depth limit are not
// entered, and it stops after the entry limit. A sound file is a track when
// libavformat opens it and finds a sound stream; its title and artist come
// from the file's tags (the file's name without extension when it has no
// title), texts that are not UTF-8 read as Latin-1, control characters
// removed. A damaged file is left out.
#include "platform/loom/foundation/LMDictionary.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct SBScanLimits {
    int maxDepth = 8;
    std::size_t maxEntries = 100000;
    std::uintmax_t maxPlaylistBytes = 1u << 20;
    std::uintmax_t maxDatabaseBytes = 256u << 20;
};

// The file URL text of the user's music folder; empty when it does not exist.
std::string SBDefaultLibraryURL();

// The library database at the path (a folder walked, a file read); nil
// when there is nothing there or the file is not a property-list dictionary.
LMRef<LMDictionary> SBReadLibraryDatabase(const std::filesystem::path& path, const SBScanLimits& limits = {});

// When the library last changed, in seconds since 1970: a file's
// modification time (following a link); for a folder the latest
// modification time of the folders, sound files and playlists the walk
// sees. Nothing when there is nothing at the path.
std::optional<double> SBLibraryModificationTime(const std::filesystem::path& path, const SBScanLimits& limits = {});

// One sound file's facts as the library takes them.
struct SBSongFacts {
    std::string title;
    std::string artist;
    int64_t milliseconds = 0;
};
// Nothing when libavformat cannot open the file or it holds no sound.
std::optional<SBSongFacts> SBReadSongFacts(const std::filesystem::path& file);

// Text from a tag: UTF-8 kept, anything else read as Latin-1; control
// characters dropped, white space at both ends trimmed, at most 1024 bytes.
std::string SBCleanTagText(std::string_view bytes);
