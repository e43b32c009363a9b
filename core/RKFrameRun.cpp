/*
 * Keeps linked lists of frame runs, ranges whose start and end frames both belong to them, and
 * copies, merges, sorts and inverts these lists. The caller holds the head pointer, and the
 * functions update it through a double pointer. Runs are allocated by RKNewFrameRun and freed with
 * RKDisposePtr, and a list owns the runs linked into it. Adding a run joins it with those it
 * overlaps, while sorting is a separate step that the complement performs itself.
 */
#include "core/RKClipFileRef.h"

#include "core/RKException.h"
#include "core/RKMemory.h"

namespace {

constexpr const char* kFrameRunModule = "core/RKFrameRun.cpp";

// The link is stored as a general list item, so the cast holds only for lists made up of frame
// runs.
_RKFrameRun* nextRun(const _RKFrameRun* run)
{
    return static_cast<_RKFrameRun*>(run->next);
}

// Grows target to cover both runs and does not shrink it; a gap between them would be swallowed
// too.
void widenToUnion(_RKFrameRun* target, const _RKFrameRun* other)
{
    if (other->start < target->start)
        target->start = other->start;
    if (other->end > target->end)
        target->end = other->end;
}

void appendRun(_RKFrameRun** list, int64_t start, int64_t end)
{
    // Runs keep their values in the low 32 bits, sign-extended.
    _RKFrameRun* run = RKNewFrameRun(static_cast<int32_t>(start), static_cast<int32_t>(end));
    RKAppendListItem(list, run);
}

} // namespace

_RKFrameRun* RKNewFrameRun(int32_t start, int32_t end)
{
    // The memory comes cleared, so the new run starts with null links.
    auto* run = reinterpret_cast<_RKFrameRun*>(RKNewPtrClear(sizeof(_RKFrameRun)));
    RKInitFrameRun(run, start, end);
    return run;
}

// Sets the type and the range but not the links, so a run already in a list stays linked.
void RKInitFrameRun(_RKFrameRun* run, int64_t start, int64_t end)
{
    RKAssertNotNull(run, kFrameRunModule, __LINE__);
    run->itemType = kRKFrameRunItem;
    run->start = start;
    run->end = end;
}

// The copy is unlinked, and its values pass through 32 bits.
_RKFrameRun* RKCopyFrameRun(const _RKFrameRun* run)
{
    if (run == nullptr)
        return nullptr;
    return RKNewFrameRun(static_cast<int32_t>(run->start), static_cast<int32_t>(run->end));
}

// Whatever *out pointed to is dropped without being freed, so it must not be the last pointer to a
// list. If a copy fails, the partial list is disposed, *out is null again and the exception goes
// on.
void RKCopyFrameRunList(const _RKFrameRun* first, _RKFrameRun** out)
{
    if (out == nullptr)
        RKThrowArgumentFailure();
    *out = nullptr;
    try {
        for (const _RKFrameRun* run = first; run != nullptr; run = nextRun(run))
            RKAppendListItem(out, RKCopyFrameRun(run));
    } catch (...) {
        RKDisposeFrameRunList(out);
        throw;
    }
}

void RKDisposeFrameRunList(_RKFrameRun** list)
{
    RKAssertNotNull(list, kFrameRunModule, __LINE__);
    _RKFrameRun* run = *list;
    *list = nullptr;
    while (run != nullptr) {
        // The link must be read before the run that holds it is freed.
        _RKFrameRun* next = nextRun(run);
        RKDisposePtr(run);
        run = next;
    }
}

bool RKFrameRunsOverlap(const _RKFrameRun* a, const _RKFrameRun* b)
{
    // Sharing one frame is enough: 1 to 5 overlaps 5 to 9, but not 6 to 9.
    return a != nullptr && b != nullptr && a->start <= b->end && b->start <= a->end;
}

bool RKFrameRunInside(const _RKFrameRun* a, const _RKFrameRun* b)
{
    return a != nullptr && b != nullptr && b->start <= a->start && a->end <= b->end;
}

void RKMergeFrameRuns(_RKFrameRun* a, _RKFrameRun* b, _RKFrameRun* target)
{
    if (!RKFrameRunsOverlap(a, b) || target == nullptr)
        RKThrowArgumentFailure();
    // Computed before target is written, because target may be a or b itself.
    const int64_t start = a->start < b->start ? a->start : b->start;
    const int64_t end = a->end > b->end ? a->end : b->end;
    // target must already lie inside the union. For 10 to 20 and 15 to 30, a target of 12 to 18
    // becomes 10 to 30, while 5 to 18 is refused.
    if (target->start < start || target->end > end)
        RKThrowArgumentFailure();
    target->start = start;
    target->end = end;
}

// Takes over the run. If it was absorbed by others it is freed and *run becomes null; otherwise
// *run still points to it, now owned by the list.
void RKAddFrameRun(_RKFrameRun** list, _RKFrameRun** run)
{
    if (list == nullptr || run == nullptr || *run == nullptr)
        RKThrowArgumentFailure();
    _RKFrameRun* added = *run;
    if (*list == nullptr) {
        added->next = nullptr;
        added->prev = nullptr;
        *list = added;
        return;
    }
    bool widened = false;
    // Goes on after the first hit, since one run can bridge several: adding 4 to 11 to 1 to 5 and
    // 10 to 15 gives 1 to 11 and 4 to 15, which the loop below folds into 1 to 15.
    for (_RKFrameRun* each = *list; each != nullptr; each = nextRun(each)) {
        if (RKFrameRunsOverlap(each, added)) {
            widenToUnion(each, added);
            widened = true;
        }
    }
    if (widened) {
        RKDisposePtr(added);
        *run = nullptr;
    } else {
        RKAppendListItem(list, added);
    }
    // Runs widened above may now overlap one another: fold each run that
    // overlaps or lies inside another into that other.
    _RKFrameRun* x = *list;
    while (x != nullptr) {
        // Saved first, because x may be freed before the loop moves on.
        _RKFrameRun* next = nextRun(x);
        _RKFrameRun* keeper = nullptr;
        for (_RKFrameRun* y = *list; y != nullptr; y = nextRun(y)) {
            if (y != x && (RKFrameRunsOverlap(x, y) || RKFrameRunInside(x, y))) {
                keeper = y;
                break;
            }
        }
        if (keeper != nullptr) {
            widenToUnion(keeper, x);
            RKRemoveListItem(list, x);
            RKDisposePtr(x);
        }
        x = next;
    }
}

void RKSortFrameRuns(_RKFrameRun** list)
{
    RKAssertNotNull(list, kFrameRunModule, __LINE__);
    for (;;) {
        _RKFrameRun* misplaced = nullptr;
        for (_RKFrameRun* run = *list; run != nullptr && run->next != nullptr; run = nextRun(run)) {
            // The strict comparison leaves equal starts alone; otherwise they would be swapped
            // forever.
            if (nextRun(run)->start < run->start) {
                misplaced = nextRun(run);
                break;
            }
        }
        if (misplaced == nullptr)
            return;
        RKRemoveListItem(list, misplaced);
        _RKFrameRun* before = *list;
        // Passing equal starts too puts the run behind them. For starts 1, 5, 3 the 3 is taken
        // out, the search stops at 5, and it goes in after 1.
        while (before != nullptr && before->start <= misplaced->start)
            before = nextRun(before);
        // The misplaced run is smaller than its former predecessor, so some
        // run starts later than it.
        RKInsertListItemAfter(list, misplaced, before->prev);
    }
}

// *out must be null or a valid list, since it is disposed first. Used runs 10 to 20 and 30 to 40
// within 0 to 50 give 0 to 10, 20 to 30 and 40 to 50. An empty used list gives an empty result,
// not the whole range.
void RKComplementFrameRuns(_RKFrameRun** used, _RKFrameRun** out, int64_t first, int64_t last)
{
    if (used == nullptr || out == nullptr)
        RKThrowArgumentFailure();
    RKDisposeFrameRunList(out);
    if (*used == nullptr)
        return;
    // The gaps are found in one forward pass, which needs ascending starts; the caller's list
    // stays sorted afterwards.
    RKSortFrameRuns(used);
    try {
        // The boundary frames belong both to the used run and to the gap.
        int64_t gapStart = first;
        const _RKFrameRun* lastRun = nullptr;
        for (const _RKFrameRun* run = *used; run != nullptr; run = nextRun(run)) {
            if (run->start > gapStart)
                appendRun(out, gapStart, run->start);
            // Takes the end of the latest run, which relies on no used run lying inside an earlier
            // one.
            gapStart = run->end;
            lastRun = run;
        }
        if (lastRun->end < last)
            appendRun(out, lastRun->end, last);
    } catch (...) {
        RKDisposeFrameRunList(out);
        throw;
    }
}
