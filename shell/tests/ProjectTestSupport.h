/*
 * Builds clip and audio records with chosen ids and ranges, lists their names for comparison, and
 * empties a project between uses. The caller picks the ids, so they stay predictable in
 * expectations.
 */
#pragma once
// Records and lists for the project-document tests.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <string>
#include <vector>

namespace ShellTest {

inline _RKClip* makeClip(const char* name, uint64_t id, RKClipKind kind, int64_t in, int64_t out)
{
    _RKClip* c = RKCreateClip(1, false);
    RKSetClipName(LMString::string(name).get(), c);
    c->uniqueID = id;
    c->kind = kind;
    c->inPoint = in;
    c->outPoint = out;
    return c;
}

inline _RKAudioClip* makeAudio(const char* name, uint64_t id, uint8_t track, int32_t start, double seconds)
{
    _RKProject* project = RKGetProject();
    // The project's id counter is put back after creation, so an audio clip made here leaves the
    // ids of later clips unchanged. A current project must exist.
    const uint64_t counter = project->lastClipUniqueID;
    _RKAudioClip* c = RKCreateAudioClip();
    project->lastClipUniqueID = counter;
    RKSetAudioClipName(LMString::string(name).get(), c);
    c->uniqueID = id;
    c->track = static_cast<RKAudioTrack>(track);
    c->startFrame = start;
    c->inPoint = 0;
    // Counts 30 frames per second and truncates: 2.55 seconds gives 76.5, stored as 76, while
    // durationSeconds keeps 2.55.
    c->outPoint = static_cast<int64_t>(seconds * 30);
    c->durationSeconds = seconds;
    return c;
}

// The casts are unchecked, so audioList must match what the list really holds.
inline std::vector<std::string> names(_RKListBaseItem* first, bool audioList)
{
    std::vector<std::string> out;
    for (_RKListBaseItem* item = first; item; item = item->next) {
        LMString* name = audioList ? static_cast<_RKAudioClip*>(item)->name : static_cast<_RKClip*>(item)->name;
        out.push_back(name ? name->utf8() : "");
    }
    return out;
}

// Empties the current project record's lists, bookmarks and mute flags.
inline void clearProject(_RKProject* project)
{
    RKDisposeClipList(&project->timelineClips);
    RKDisposeClipList(&project->shelfClips);
    RKDisposeClipList(&project->videoTrashClips);
    RKDisposeAudioClipLIst(&project->audioClips);
    RKDisposeAudioClipLIst(&project->audioTrashClips);
    // The array may still be null, and the next step calls through it.
    if (!project->bookmarks)
        project->bookmarks = LMMutableArray::array().detach();
    project->bookmarks->removeAllObjects();
    project->videoTrackMuted = project->audioTrack1Muted = project->audioTrack2Muted = 0;
}

} // namespace ShellTest

