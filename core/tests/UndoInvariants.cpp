/*
 * Turns the project and the undo slots into checks and readable text for the tests.
 * CheckProjectAndUndoStack walks the live lists first and then the lists of the snapshots, passing
 * one set of visited video clips and one of audio clips through the whole walk, so a clip
 * reachable from two places is caught wherever the second place is. CaptureProjectState flattens
 * the lists into records of plain values, which stay comparable after undo or redo has replaced
 * the clips themselves. DescribeDifferences then words what two such states disagree on. The
 * record and address walks have no guard against a list that loops, so they need lists that end.
 */
#include "UndoInvariants.h"

#include "core/RKClipTiming.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMArray.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace coretest {

namespace {

// Lists longer than this are taken to be cycles.
constexpr int kLongestList = 100000;

// The cast is unchecked. checkList and checkNested test itemType at the top of each turn, before
// they read a field that belongs to video clips.
_RKClip* nextClip(_RKClip* clip)
{
    return static_cast<_RKClip*>(clip->next);
}

bool checkNested(_RKClip* owner, const std::string& what, std::set<const _RKClip*>& seen, int depth);

// Walks one list, adding a failure for each broken rule; the clips go into
// seen, so that a clip reachable from two places is caught.
bool checkList(_RKClip* head, const std::string& what, std::set<const _RKClip*>& seen)
{
    bool held = true;
    // Clears held as well as reporting, so the walk can go on and name several problems of one
    // list. DescribeList stops after 200 clips, which lets even a list that loops be printed here.
    auto fail = [&](const std::string& problem) {
        ADD_FAILURE() << what << ": " << problem << " in [" << DescribeList(head) << "]";
        held = false;
    };
    if (head != nullptr && head->prev != nullptr)
        fail("the head has a predecessor");
    int count = 0;
    for (_RKClip* clip = head; clip != nullptr; clip = nextClip(clip)) {
        // A list of exactly kLongestList clips still passes. One that loops back on itself is
        // usually stopped sooner, by the seen test below, when its first repeated clip comes
        // round.
        if (++count > kLongestList) {
            fail("the list does not end");
            return false;
        }
        // Stops the walk, because the tests that follow read the item as a video clip.
        if (clip->itemType != kRKVideoClipItem) {
            fail("an item of type " + std::to_string(clip->itemType));
            return false;
        }
        // insert answers false in second when the clip was met before, in this list or an earlier
        // one. What follows such a clip has been visited too, so going on would only repeat the
        // failure for each successor.
        if (!seen.insert(clip).second) {
            fail("a clip that is also in another list");
            return false;
        }
        // A wrong back link does not end the walk, since only next is needed to go on.
        if (clip->next != nullptr && clip->next->prev != clip)
            fail("a successor that does not link back");
        // Equal in and out points pass here. Whether such a clip plays anything is left to the
        // duration test below.
        if (clip->inPoint < 0 || clip->inPoint > clip->outPoint)
            fail("in " + std::to_string(clip->inPoint) + " past out " + std::to_string(clip->outPoint));
        // A black clip that has a length goes on to the duration test like the others. The else
        // only keeps one clip from being reported under both headings.
        if (RKIsBlackClip(clip) && clip->outPoint == clip->inPoint)
            fail("a black clip of no length");
        else if (RKGetClipPlaybackDuration(clip) < 1)
            fail("a clip that plays no frame");
        // Lists owned directly by a clip of the project count as depth 1.
        if (!checkNested(clip, what, seen, 1))
            held = false;
    }
    return held;
}

// The kept pieces and filtered originals a clip owns, and theirs: lists
// linked both ways, of video clips, none of them anywhere else.
bool checkNested(_RKClip* owner, const std::string& what, std::set<const _RKClip*>& seen, int depth)
{
    bool held = true;
    for (_RKClip* head : {owner->replacedClips, owner->filteredClips}) {
        if (head == nullptr)
            continue;
        const std::string where = what + " inside " + (owner->name ? owner->name->utf8() : "?");
        // Depth equal to kRKMaxNestedLists is still allowed. Returning beyond it also bounds the
        // recursion, whatever the clips point to.
        if (depth > kRKMaxNestedLists || head->prev != nullptr) {
            ADD_FAILURE() << where << ": nested too deep or a head with a predecessor";
            return false;
        }
        int count = 0;
        for (_RKClip* clip = head; clip != nullptr; clip = nextClip(clip)) {
            // The order of the tests matters: the type is checked before the clip is entered in
            // seen, and the links and points are read last. The first broken rule ends the list,
            // and the message does not say which rule it was. Unlike checkList, nothing is asked
            // here about playing length.
            if (++count > kLongestList || clip->itemType != kRKVideoClipItem || !seen.insert(clip).second ||
                (clip->next != nullptr && clip->next->prev != clip) || clip->inPoint < 0 ||
                clip->inPoint > clip->outPoint) {
                ADD_FAILURE() << where << ": a broken nested list [" << DescribeList(head) << "]";
                return false;
            }
            // The &= evaluates the call even when held is already false, so the clips after a
            // broken one are still walked and entered in seen.
            held &= checkNested(clip, what, seen, depth + 1);
        }
    }
    return held;
}

_RKAudioClip* nextAudioClip(_RKAudioClip* clip)
{
    return static_cast<_RKAudioClip*>(clip->next);
}

// The audio counterpart of checkList, with a set of its own because audio clips are another type.
// It has no nested lists to follow.
bool checkAudioList(_RKAudioClip* head, const std::string& what, std::set<const _RKAudioClip*>& seen)
{
    bool held = true;
    auto fail = [&](const std::string& problem) {
        ADD_FAILURE() << what << ": " << problem << " in [" << DescribeAudioList(head) << "]";
        held = false;
    };
    if (head != nullptr && head->prev != nullptr)
        fail("the head has a predecessor");
    int count = 0;
    for (_RKAudioClip* clip = head; clip != nullptr; clip = nextAudioClip(clip)) {
        if (++count > kLongestList) {
            fail("the list does not end");
            return false;
        }
        if (clip->itemType != kRKAudioClipItem) {
            fail("an item of type " + std::to_string(clip->itemType));
            return false;
        }
        if (!seen.insert(clip).second) {
            fail("an audio clip that is also in another list");
            return false;
        }
        if (clip->next != nullptr && clip->next->prev != clip)
            fail("a successor that does not link back");
        // The span may be used to its ends but the played part may not be empty. With a span of 10
        // to 100, in 10 and out 100 pass, while in 50 and out 50 fail, although a video clip with
        // equal points gets past the same kind of test.
        if (!(clip->trimmedStartFrame <= clip->inPoint && clip->inPoint < clip->outPoint &&
              clip->outPoint <= clip->trimmedEndFrame))
            fail("a played part outside its span");
    }
    return held;
}

} // namespace

// The braces fill AudioRecord by position, so a field added to or moved in that struct has to be
// added or moved here too.
std::vector<AudioRecord> AudioRecordsOf(_RKAudioClip* first)
{
    std::vector<AudioRecord> records;
    for (_RKAudioClip* clip = first; clip != nullptr; clip = nextAudioClip(clip)) {
        // Only the first pin goes into the record; a change in another pin would not show in a
        // comparison.
        const _RKAudioPushPin& pin = clip->pushPins[0];
        records.push_back({clip->name ? clip->name->utf8() : "", clip->durationSeconds, clip->startFrame,
                           clip->inPoint, clip->outPoint, clip->trimmedStartFrame, clip->trimmedEndFrame,
                           clip->volume, clip->track, pin.clipUniqueID, pin.pinFrameInVideo, pin.pinFrameInAudio,
                           clip->selected ? 1 : 0});
    }
    return records;
}

// Addresses show whether the very same clip objects are back in the list, which equal records
// cannot tell. The pointers own nothing.
std::vector<const _RKAudioClip*> AudioAddressesOf(_RKAudioClip* first)
{
    std::vector<const _RKAudioClip*> addresses;
    for (_RKAudioClip* clip = first; clip != nullptr; clip = nextAudioClip(clip))
        addresses.push_back(clip);
    return addresses;
}

std::string DescribeAudioList(_RKAudioClip* first)
{
    std::ostringstream text;
    int count = 0;
    // The cap of 200 keeps a failure message readable and ends the walk on a list that loops.
    for (_RKAudioClip* clip = first; clip != nullptr && count < 200; clip = nextAudioClip(clip), ++count) {
        if (count > 0)
            text << ' ';
        text << (clip->name ? clip->name->utf8() : "?") << '@' << clip->startFrame << '[' << clip->inPoint << ','
             << clip->outPoint << ']';
        // An identifier of 0 means that the clip is not pinned. A1 starting at 40, playing 10 to
        // 90 and pinned at audio frame 25 gives "A1@40[10,90]^25".
        if (clip->pushPins[0].clipUniqueID != 0)
            text << '^' << clip->pushPins[0].pinFrameInAudio;
    }
    return text.str();
}

namespace {

// Declared ahead because nestedList and carried call each other, one for a list and the other for
// what each of its clips owns.
std::string carried(const _RKClip* clip, int depth);

std::string nestedList(_RKClip* first, int depth)
{
    std::ostringstream text;
    int count = 0;
    // The int casts make byte-sized fields print as numbers instead of characters. The speed goes
    // through the stream's default six significant digits, so nested speeds are compared less
    // finely than the float kept in ClipRecord.
    for (_RKClip* clip = first; clip != nullptr && ++count <= kLongestList; clip = nextClip(clip))
        text << '(' << (clip->name ? clip->name->utf8() : "") << ' ' << clip->inPoint << ' ' << clip->outPoint << ' '
             << int(clip->kind) << ' ' << clip->clipSpeed << ' ' << int(clip->reverseDirection) << ' ' << clip->uniqueID
             << ' ' << carried(clip, depth + 1) << ')';
    return text.str();
}

// The text becomes the last field of ClipRecord, so comparing two records compares the nested
// lists as strings. An effect counts only as present or absent and markers only by their number:
// swapping one effect for another leaves the text the same.
std::string carried(const _RKClip* clip, int depth)
{
    std::ostringstream text;
    text << "flags " << clip->clipFlags << " volume " << clip->volume << " effect " << (clip->effect != nullptr)
         << " markers " << (clip->volumeMarkers ? clip->volumeMarkers->count() : 0) << '/'
         << (clip->chapterMarkers ? clip->chapterMarkers->count() : 0);
    // Ends the recursion between carried and nestedList. A clip of the project itself starts at
    // depth 0, its kept pieces are at 1.
    if (depth > kRKMaxNestedLists)
        return text.str() + " (nested too deep)";
    if (clip->replacedClips != nullptr)
        text << " kept [" << nestedList(clip->replacedClips, depth) << ']';
    if (clip->filteredClips != nullptr)
        text << " filtered [" << nestedList(clip->filteredClips, depth) << ']';
    return text.str();
}

} // namespace

// The arguments follow the order of the ClipRecord tuple, which DescribeState and fullRecord read
// back by index. Selection is reduced to 0 or 1 so that two different non-zero values compare
// equal.
std::vector<ClipRecord> RecordsOf(_RKClip* first)
{
    std::vector<ClipRecord> records;
    for (_RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        records.emplace_back(clip->name ? clip->name->utf8() : "", clip->inPoint, clip->outPoint, clip->kind,
                             clip->selected ? 1 : 0, clip->clipSpeed, clip->reverseDirection, clip->uniqueID,
                             carried(clip, 0));
    return records;
}

std::vector<const _RKClip*> AddressesOf(_RKClip* first)
{
    std::vector<const _RKClip*> addresses;
    for (_RKClip* clip = first; clip != nullptr; clip = nextClip(clip))
        addresses.push_back(clip);
    return addresses;
}

// Each clip gives its name, a colon, a tilde when reversed, its playing length and its speed
// value. A clip A that plays 30 frames, reversed with speed value 2, comes out as "A:~30x2", and a
// black clip of 15 frames as "#:15".
std::string DescribeList(_RKClip* first)
{
    std::ostringstream text;
    int count = 0;
    for (_RKClip* clip = first; clip != nullptr && count < 200; clip = nextClip(clip), ++count) {
        if (count > 0)
            text << ' ';
        if (RKIsBlackClip(clip))
            text << "#:";
        else
            text << (clip->name ? clip->name->utf8() : "?") << ':';
        if (clip->reverseDirection)
            text << '~';
        // This is the length after the speed has been taken into account, not the distance from in
        // to out.
        text << RKGetClipPlaybackDuration(clip);
        if (clip->clipSpeed != 0.0f)
            text << 'x' << clip->clipSpeed;
    }
    return text.str();
}

// Needs an open project, since the pointer is used without a test. Bookmarks are not captured; the
// check of the current slot compares them by address instead.
ProjectState CaptureProjectState()
{
    _RKProject* project = RKGetProject();
    ProjectState state;
    state.timeline = RecordsOf(project->timelineClips);
    state.shelf = RecordsOf(project->shelfClips);
    state.trash = RecordsOf(project->videoTrashClips);
    state.audio = AudioRecordsOf(project->audioClips);
    state.audioTrash = AudioRecordsOf(project->audioTrashClips);
    state.selectionType = project->selection.selType;
    state.rangeValid = project->selection.frameSel.isValid;
    state.rangeStart = project->selection.frameSel.startFrame;
    state.rangeEnd = project->selection.frameSel.endFrame;
    state.playHead = project->playHead;
    return state;
}

// The short form for messages, with points and selection but no speeds, identifiers or nested
// lists. Two states that differ only in those read alike here; DescribeDifferences shows them in
// full.
std::string DescribeState(const ProjectState& state)
{
    auto describe = [](const std::vector<ClipRecord>& records) {
        std::ostringstream text;
        for (const ClipRecord& r : records)
            text << ' ' << (std::get<3>(r) == kRKBlackClip ? "#" : std::get<0>(r)) << '[' << std::get<1>(r) << ','
                 << std::get<2>(r) << (std::get<4>(r) ? ",sel" : "") << ']';
        return text.str();
    };
    auto describeAudio = [](const std::vector<AudioRecord>& records) {
        std::ostringstream text;
        for (const AudioRecord& r : records)
            text << ' ' << r.name << '@' << r.startFrame << '[' << r.inPoint << ',' << r.outPoint
                 << (r.selected ? ",sel" : "") << ']' << (r.pinnedTo != 0 ? "^" + std::to_string(r.pinFrameInAudio) : "");
        return text.str();
    };
    std::ostringstream text;
    text << "timeline:" << describe(state.timeline) << " | shelf:" << describe(state.shelf)
         << " | trash:" << describe(state.trash) << " | audio:" << describeAudio(state.audio)
         << " | audio trash:" << describeAudio(state.audioTrash) << " | selection " << state.selectionType
         << " range " << state.rangeValid << ':' << state.rangeStart << '-' << state.rangeEnd << " play head "
         << state.playHead;
    return text.str();
}

namespace {

// The two overloads let listDifferences print either kind of record. A field that is compared but
// not printed here would give a difference whose two lines look the same.
std::string fullRecord(const ClipRecord& r)
{
    std::ostringstream text;
    text << std::get<0>(r) << " in " << std::get<1>(r) << " out " << std::get<2>(r) << " kind " << std::get<3>(r)
         << " selected " << std::get<4>(r) << " speed " << std::get<5>(r) << " reverse " << std::get<6>(r) << " id "
         << std::get<7>(r) << ' ' << std::get<8>(r);
    return text.str();
}

std::string fullRecord(const AudioRecord& r)
{
    std::ostringstream text;
    text << r.name << " seconds " << r.seconds << " start " << r.startFrame << " in " << r.inPoint << " out "
         << r.outPoint << " trims " << r.trimmedStart << ".." << r.trimmedEnd << " volume " << r.volume << " track "
         << r.track << " pin " << r.pinnedTo << '/' << r.pinFrameInVideo << '/' << r.pinFrameInAudio << " selected "
         << r.selected;
    return text.str();
}

// Records are matched by position, not by identity. If A B C was expected and B C is found, it
// reports 2 records instead of 3, then B instead of A and C instead of B; the expected C at the
// end is covered by the count alone.
template <class Record>
void listDifferences(std::ostringstream& text, const char* what, const std::vector<Record>& actual,
                     const std::vector<Record>& expected)
{
    if (actual.size() != expected.size())
        text << "\n  " << what << ": " << actual.size() << " records instead of " << expected.size();
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        if (!(actual[i] == expected[i]))
            text << "\n  " << what << " " << i << ": " << fullRecord(actual[i]) << "\n    instead of "
                 << fullRecord(expected[i]);
}

} // namespace

// Gives an empty text for equal states. It goes through the fields of ProjectState one by one, so
// a new field must be added here, or states could be unequal with nothing to show for it.
std::string DescribeDifferences(const ProjectState& actual, const ProjectState& expected)
{
    std::ostringstream text;
    listDifferences(text, "timeline", actual.timeline, expected.timeline);
    listDifferences(text, "shelf", actual.shelf, expected.shelf);
    listDifferences(text, "trash", actual.trash, expected.trash);
    listDifferences(text, "audio", actual.audio, expected.audio);
    listDifferences(text, "audio trash", actual.audioTrash, expected.audioTrash);
    if (actual.selectionType != expected.selectionType || actual.rangeValid != expected.rangeValid ||
        actual.rangeStart != expected.rangeStart || actual.rangeEnd != expected.rangeEnd)
        text << "\n  selection " << actual.selectionType << " range " << actual.rangeValid << ':' << actual.rangeStart
             << '-' << actual.rangeEnd << " instead of " << expected.selectionType << " range " << expected.rangeValid
             << ':' << expected.rangeStart << '-' << expected.rangeEnd;
    if (actual.playHead != expected.playHead)
        text << "\n  play head " << actual.playHead << " instead of " << expected.playHead;
    return text.str();
}

bool CheckProjectAndUndoStack(const std::string& context)
{
    // Adds the context to each failure reported until the function returns, those of the helpers
    // included.
    SCOPED_TRACE(context);
    bool held = true;
    _RKProject* project = RKGetProject();
    std::set<const _RKClip*> seen;
    held &= checkList(project->timelineClips, "timeline", seen);
    held &= checkList(project->shelfClips, "shelf", seen);
    held &= checkList(project->videoTrashClips, "trash", seen);
    std::set<const _RKAudioClip*> seenAudio;
    held &= checkAudioList(project->audioClips, "audio", seenAudio);
    held &= checkAudioList(project->audioTrashClips, "audio trash", seenAudio);

    // The slots below the level are the steps to undo. With level 3 and slots 0 to 5 filled, 0 to
    // 2 are undo states, 3 is the current one, 4 and 5 can be redone, and end becomes 6. With
    // nothing to redo, slot 3 is empty and end stays 3.
    const int16_t level = RKGetUndoLevel();
    for (int16_t slot = 0; slot < level; ++slot) {
        if (RKGetUndoSnapshotInSlot(slot) == nullptr) {
            ADD_FAILURE() << "slot " << slot << " below level " << level << " is empty";
            held = false;
        }
    }
    // The slots from the level up: the current one and the states to redo,
    // then nothing.
    int16_t end = level;
    while (end < kRKUndoCapacity && RKGetUndoSnapshotInSlot(end) != nullptr)
        ++end;
    // Slot end is empty or past the capacity, so a filled slot found from here on lies above a
    // gap.
    for (int16_t slot = end; slot < kRKUndoCapacity; ++slot) {
        if (RKGetUndoSnapshotInSlot(slot) != nullptr) {
            ADD_FAILURE() << "slot " << slot << " is filled above the empty slot " << end;
            held = false;
        }
    }
    if (RKUndoSnapshot* current = RKGetUndoSnapshotInSlot(level)) {
        // Comparing the heads is enough, since the rest of each list hangs on its head.
        const bool live = current->timeline == project->timelineClips && current->shelf == project->shelfClips &&
                          current->audio == project->audioClips &&
                          current->trashVideo == project->videoTrashClips &&
                          current->trashAudio == project->audioTrashClips && current->bookmarks == project->bookmarks;
        if (!live) {
            ADD_FAILURE() << "the current slot " << level << " does not hold the live lists: ["
                          << DescribeList(current->timeline) << "] against [" << DescribeList(project->timelineClips)
                          << "]";
            held = false;
        }
        // The current slot is filled only while states to redo follow it, so a filled one with an
        // empty slot right above is a failure.
        if (end == level + 1) {
            ADD_FAILURE() << "the current slot " << level << " is filled with nothing to redo";
            held = false;
        }
    }
    // Both sides are truth values and must agree. With level 2 and end 4, slot 3 can be redone, so
    // a redo step must be offered; with end 2 none may be.
    if ((RKGetRedoStepKind() == kRKNothingToRedo) != (end <= level + 1)) {
        ADD_FAILURE() << "redo is " << (end > level + 1 ? "" : "not ") << "offered with slots up to " << end;
        held = false;
    }
    for (int16_t slot = 0; slot < end; ++slot) {
        // The current slot holds the live lists, which are already in seen. Walking it would
        // report each of their clips as being in two lists.
        if (slot == level)
            continue;
        RKUndoSnapshot* snapshot = RKGetUndoSnapshotInSlot(slot);
        const std::string name = "slot " + std::to_string(slot);
        held &= checkList(snapshot->timeline, name + " timeline", seen);
        held &= checkList(snapshot->shelf, name + " shelf", seen);
        held &= checkList(snapshot->trashVideo, name + " trash", seen);
        held &= checkAudioList(snapshot->audio, name + " audio", seenAudio);
        held &= checkAudioList(snapshot->trashAudio, name + " audio trash", seenAudio);
    }
    return held;
}

// Takes in the timelines and shelves, not the trash, the audio or the nested lists. The set makes
// a clip met twice count once.
int32_t CountDistinctClipsEverywhere()
{
    std::set<const _RKClip*> seen;
    auto add = [&](_RKClip* head) {
        for (_RKClip* clip = head; clip != nullptr; clip = nextClip(clip))
            seen.insert(clip);
    };
    _RKProject* project = RKGetProject();
    add(project->timelineClips);
    add(project->shelfClips);
    const int16_t level = RKGetUndoLevel();
    for (int16_t slot = 0; slot < kRKUndoCapacity; ++slot) {
        RKUndoSnapshot* snapshot = RKGetUndoSnapshotInSlot(slot);
        // Stopping at the first empty slot relies on the stack having no gaps, which
        // CheckProjectAndUndoStack verifies.
        if (snapshot == nullptr)
            break;
        // Skipped because this slot stands for the live lists, added above.
        if (slot == level)
            continue;
        add(snapshot->timeline);
        add(snapshot->shelf);
    }
    return static_cast<int32_t>(seen.size());
}

} // namespace coretest
