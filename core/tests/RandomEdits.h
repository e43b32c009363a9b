#pragma once
// The edits that the random edit test draws from: the edit commands, the
// list and audio edits with the undo step their callers record, and
// stand-ins for the importer and the effects engine that make clips of
// every kind (stills, black and colour clips, transitions and titles with
// their kept pieces, filtered clips). Add an edit by adding a row to the
// table in RandomEdits.cpp; give it a weight and make it answer false when
// it finds nothing to act on.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"

#include <cstdint>
#include <random>
#include <string>

namespace coretest {

// What an edit may use: the random source and the project.
class EditRun {
public:
    explicit EditRun(uint64_t seed);
    ~EditRun();
    EditRun(const EditRun&) = delete;
    EditRun& operator=(const EditRun&) = delete;

    std::mt19937_64 random;

    _RKProject* project() const;
    int32_t between(int32_t low, int32_t high); // inclusive
    bool chance(int percent);
    // A clip of the list (NULL for an empty list), or one that passes test.
    _RKClip* anyClip(_RKClip* head);
    template <class Test>
    _RKClip* anyClipWhere(_RKClip* head, Test test)
    {
        int32_t count = 0;
        for (_RKClip* clip = head; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
            count += test(clip) ? 1 : 0;
        if (count == 0)
            return nullptr;
        int32_t pick = between(0, count - 1);
        for (_RKClip* clip = head; clip != nullptr; clip = static_cast<_RKClip*>(clip->next))
            if (test(clip) && pick-- == 0)
                return clip;
        return nullptr;
    }
    // A new file clip with a fresh name and identifier, in no list.
    _RKClip* newClip(int64_t length);
    // A new audio clip with a fresh name, playing part of its span, in no list.
    _RKAudioClip* newAudioClip(int32_t startFrame, int32_t span);
    // An audio clip of the list (NULL for an empty list), or one that passes test.
    template <class Test>
    _RKAudioClip* anyAudioClipWhere(_RKAudioClip* head, Test test)
    {
        int32_t count = 0;
        for (_RKListBaseItem* item = head; item != nullptr; item = item->next)
            count += test(static_cast<_RKAudioClip*>(item)) ? 1 : 0;
        if (count == 0)
            return nullptr;
        int32_t pick = between(0, count - 1);
        for (_RKListBaseItem* item = head; item != nullptr; item = item->next)
            if (test(static_cast<_RKAudioClip*>(item)) && pick-- == 0)
                return static_cast<_RKAudioClip*>(item);
        return nullptr;
    }

private:
    int mNextName = 0;
};

// What the interface does when lists changed: the selection is asked for
// again, its first item is the first selected clip of the selected list
// (nothing is selected when there is none), locked audio follows its video,
// and the play head stays inside the movie.
void FollowListChanges();

struct RandomEdit {
    const char* name;
    int weight;
    bool (*apply)(EditRun& run);
    // What the user does just before (the selection, the play head), when
    // the command itself changes that before it records its step.
    void (*prepare)(EditRun& run) = nullptr;
    // An edit command: when it fails part-way (a thumbnail or the trash runs
    // out of memory) it leaves the project as it found it.
    bool wholeOrNothing = false;
};

// The table, in one place.
const RandomEdit* RandomEditTable(size_t* count);

// Plain list edits with their undo steps, for the fixed reproductions.
void SpeedStep(_RKClip* clip, float speed);     // records 30
void CutToTrash(_RKClip** list, _RKClip* clip); // records 7

} // namespace coretest
