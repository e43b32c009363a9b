// Consistency checks of clip lists, for diagnostics: each throws at the
// first fault it finds, naming it.
#include "core/RKEditSurgery.h"
#include "core/RKEditCommandSteps.h"

#include "core/RKClip.h"
#include "core/RKException.h"

#include <unordered_set>

namespace {

// Where the checks say their failures come from.
constexpr const char* kEditModulePath = "LegacySources/Sources/AppSources/RKEdit";

// The line argument is a fixed number given by each check, not __LINE__, so it identifies the
// check and stays the same when code here moves. Because this does not return, the checks may use
// a pointer straight after testing it.
[[noreturn]] void throwInconsistency(const char* message, int32_t line)
{
    throw RKException{0, message, "UNKNOWN MODULE", kEditModulePath, line, nullptr, 0, 0, kRKBadArgumentFailure};
}

} // namespace

void RKValidateClipFile(_RKClipFileRef* ref)
{
    if (ref == nullptr)
        throwInconsistency("Clip clipFile is NULL.", 297);
}

// Needs the head of the list: an item with a previous neighbour is refused. An empty list passes.
void RKValidateListLinks(_RKClip* first)
{
    if (first == nullptr)
        return;
    if (first->prev != nullptr)
        throwInconsistency("Given clip list is not at the head of the list!", 243);
    // Any item met twice closes a loop, whether or not the loop comes back
    // to the head.
    std::unordered_set<const _RKListBaseItem*> seen;
    // Must run before the back-link walk, which stops only at a null next pointer and would not
    // end on a loop. For A, B, C and back to B, the second insert of B fails and throws.
    for (const _RKListBaseItem* item = first; item != nullptr; item = item->next)
        if (!seen.insert(item).second)
            throwInconsistency("Circular clip list!", 257);
    for (const _RKListBaseItem* item = first; item->next != nullptr; item = item->next)
        if (item->next->prev != item)
            throwInconsistency("Next clip's previous pointer doesn't point to the current clip!", 280);
}

void RKValidateClipList(_RKClip* first)
{
    if (first == nullptr)
        return;
    // The links are proved first so that the walks below come to an end. Identifiers are then
    // compared over the whole list, so a duplicate is reported ahead of a fault inside a single
    // clip.
    RKValidateListLinks(first);
    std::unordered_set<uint64_t> identifiers;
    for (_RKClip* clip = first; clip != nullptr; clip = RKNextClipInList(clip))
        if (!identifiers.insert(clip->uniqueID).second)
            throwInconsistency("Duplicate uniqueIDs in clip list!", 147);
    for (_RKClip* clip = first; clip != nullptr; clip = RKNextClipInList(clip)) {
        // A clip flagged as rendering may lack a file; if it has one, the length check below still
        // applies.
        if (!(clip->runtimeState.flags & kRKClipRendering))
            RKValidateClipFile(clip->clipFileRef);
        if (clip->inPoint > clip->outPoint)
            throwInconsistency("Clip in point greater than out point.", 176);
        if (clip->inPoint < 0)
            throwInconsistency("Clip in point has gone negative.", 178);
        if (clip->outPoint < 0)
            throwInconsistency("Clip out point has gone negative.", 180);
        if (clip->clipFileRef != nullptr) {
            // A file whose length is not known yet (-1) is longer than nothing.
            const int64_t fileFrames = RKUpdateClipMediaTime(clip);
            // Lengths are compared: points 10 and 110 need 100 frames, so a file of 80 throws and
            // one of exactly 100 passes.
            if (fileFrames >= 0 && clip->outPoint - clip->inPoint > fileFrames)
                throwInconsistency("Clip is longer than the file it uses.", 183);
        }
        // The unsigned cast lets one comparison cover both ends: -1 becomes 65535 and fails, while
        // 0 to 256 pass.
        if (static_cast<uint16_t>(clip->volume) > 256)
            throwInconsistency("Clip maxVolume out of range.", 187);
        // A thumb offset equal to the length is accepted: for 100 frames, 100 passes and 101
        // throws.
        if (clip->outPoint - clip->inPoint < clip->thumb)
            throwInconsistency("Thumb offset is greater than clip length.", 191);
        if (clip->thumb < 0)
            throwInconsistency("Thumb offset is negative.", 193);
        // Negative speeds are allowed, and both limits, 4 and -4, are themselves valid.
        if (clip->clipSpeed > 4.0f)
            throwInconsistency("Clip frame speed is > max.", 197);
        if (clip->clipSpeed < -4.0f)
            throwInconsistency("Clip frame speed is < min.", 199);
    }
}
