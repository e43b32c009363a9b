#pragma once
// Audio discs in the audio pane. The disk-mount service reports each disc
// that appears and leaves; a mounted audio disc becomes a playlist of its
// tracks, read from the table of contents the disc publishes (".TOC.plist")
// or, without one, from its contents database ("ContentsDB.xml"). The disc
// playlists are kept in a process-wide registry by disc identifier and
// listed under the popup's audio-disc heading, titled with the volume's name
// but told apart from the library's playlists (and from each other) by
// identity, so that a library playlist of the same name keeps its place; a
// new disc's playlist is selected once a project is open, and an unmounted
// disc's playlist leaves.
//
// What a disc holds is outside input: the two files are read only when they
// are plain files of a bounded size (never through a link, never a FIFO or a
// device), every value is checked for its type, and a track file named by the
// contents database must be a plain file directly in the mount point.
#include "audio/PQSongbankPlaylist.h"
#include "platform/diskarb/DiskArb.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One audio track of a table of contents.
struct KXTOCTrack {
    LMRef<LMString> title;
    // None for an entry that lacks its number or its start block: it keeps
    // its place in the list but has no length.
    std::optional<int32_t> startBlock;
    // Set from the next track's start or the session's lead-out.
    std::optional<int32_t> milliseconds;
};

// The largest ".TOC.plist" or "ContentsDB.xml" read.
inline constexpr std::uint64_t KXDiscFileMaxBytes = 4u << 20;

// The audio tracks of the table of contents at path, in disc order across
// the sessions; empty when the file cannot be read.
std::vector<KXTOCTrack> KXTrackListFromTOC(const std::string& path);
// The playlist of a disc with a table of contents (possibly empty).
LMRef<PQSongbankPlaylist> KXReadTOCPlaylist(const std::string& mountPoint);
// The playlist of a disc with a contents database (possibly empty); none
// when a track's numeric path holds ":".
LMRef<PQSongbankPlaylist> KXReadContentsDBPlaylist(const std::string& mountPoint);

// The service's handlers (main thread).
void KXAudioDiscAppeared(const char* diskIdentifier, uint32_t flags, const char* mountPoint, const char* fileSystemType,
                         const char* source, uint32_t reachable);
void KXAudioDiscUnmounted(const char* diskIdentifier, int32_t status, const char* mountPoint);
// The port's callout: hands the message to the service.
void KXHandleDiskMountMessage(DiskArbPort* port, const DiskArbMessage& message, void* context);
// Registers both handlers and starts delivery on the main run loop.
void KXRegisterDiskMountHandlers();

// The disc registry: disc identifier and playlist, in the order the discs
// arrived.
using KXDiscRegistry = std::vector<std::pair<std::string, LMRef<PQSongbankPlaylist>>>;
const KXDiscRegistry& KXAudioDiscRegistry();
// Whether the playlist is that of a disc in the registry (by identity).
bool KXAudioDiscIsListed(const PQSongbankPlaylist* playlist);
// Empties the registry (tests).
void KXClearAudioDiscRegistry();

// The track-name text of a disc track without a name of its own.
std::string KXDefaultTrackName(long number);
