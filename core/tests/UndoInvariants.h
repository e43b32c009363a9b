#pragma once
// What must hold of the project and the undo stack after every edit, undo
// and redo, shared by the undo tests and the random edit test. Each check
// adds a test failure naming what broke and answers whether all held.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace coretest {

// One clip as the comparisons see it: name, in, out, kind, selected, speed,
// reverse, unique identifier, and what else it carries (flags, volume,
// effect, marker counts, and its kept pieces and filtered originals, each
// described the same way, nested lists included).
using ClipRecord = std::tuple<std::string, int64_t, int64_t, int, int, float, int, uint64_t, std::string>;

std::vector<ClipRecord> RecordsOf(_RKClip* first);
std::vector<const _RKClip*> AddressesOf(_RKClip* first);

// One audio clip as the comparisons see it: what RKEqualAudioClips
// compares, its track and whether it is selected. (A copy of an audio clip
// takes a new identifier, so the identifier is not part of it.)
struct AudioRecord {
    std::string name;
    double seconds = 0;
    int32_t startFrame = 0;
    int64_t inPoint = 0;
    int64_t outPoint = 0;
    int32_t trimmedStart = 0;
    int32_t trimmedEnd = 0;
    int16_t volume = 0;
    int track = 0;
    uint64_t pinnedTo = 0;
    int32_t pinFrameInVideo = 0;
    int32_t pinFrameInAudio = 0;
    int selected = 0;
    bool operator==(const AudioRecord&) const = default;
};

std::vector<AudioRecord> AudioRecordsOf(_RKAudioClip* first);
std::vector<const _RKAudioClip*> AudioAddressesOf(_RKAudioClip* first);
// "A1@40[10,90]" for each clip: name, start frame, in and out point; a
// locked clip with "^" and the frame in audio of its pin.
std::string DescribeAudioList(_RKAudioClip* first);

// "A30 B40", a black clip as "#" and its length, a reversed clip with "~",
// a clip at another speed with "x" and its speed value.
std::string DescribeList(_RKClip* first);

// The project as undo and redo must give it back.
struct ProjectState {
    std::vector<ClipRecord> timeline;
    std::vector<ClipRecord> shelf;
    std::vector<ClipRecord> trash;
    std::vector<AudioRecord> audio;
    std::vector<AudioRecord> audioTrash;
    int selectionType = 0;
    int rangeValid = 0;
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    int32_t playHead = 0;
    bool operator==(const ProjectState&) const = default;
};

ProjectState CaptureProjectState();
std::string DescribeState(const ProjectState& state);
// Each record of actual that differs from expected's, in full, and the
// other fields that differ.
std::string DescribeDifferences(const ProjectState& actual, const ProjectState& expected);

// Every list of the project and of every snapshot: valid item types, links
// that agree both ways, no clip in two places, in points not past out
// points, black clips of positive length, every clip playing at least one
// frame; the kept pieces and filtered originals of each clip, and theirs,
// with the same links, types and no clip in two places. The stack: the slots below the
// level filled; the current slot, when filled, holding exactly the live
// lists and followed by the states to redo; nothing above those. Audio
// lists: audio items only, linked both ways, in no other list, every
// played part inside its clip's span.
bool CheckProjectAndUndoStack(const std::string& context);

// The clips that a walk over every list must visit once each: the live
// lists and the lists of the snapshots that do not stand for them.
int32_t CountDistinctClipsEverywhere();

} // namespace coretest
