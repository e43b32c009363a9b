// The snap candidates' search and capture.
#include "timeline/KXTimelineSnapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace KXSnapping {

int32_t toleranceForPixelsPerFrame(float pixelsPerFrame)
{
    // Written as a negated comparison so that a NaN scale is turned away along with zero and
    // negative ones.
    if (!(pixelsPerFrame > 0.0f))
        return 0;
    // At 2 pixels per frame this gives 3 frames (2.5 rounded up); above 10 pixels per frame it
    // gives 0, and only exact hits capture.
    return static_cast<int32_t>(std::lround(5.0 / pixelsPerFrame));
}

const KXSnapLocation* findNear(const std::vector<KXSnapLocation>& candidates, int32_t frame, int32_t tolerance)
{
    const KXSnapLocation* best = nullptr;
    // Starting from the tolerance makes the limit inclusive, and a negative tolerance finds
    // nothing.
    int64_t bestDistance = tolerance;
    for (const KXSnapLocation& candidate : candidates) {
        // Widened to 64 bits so that the difference of two distant frames cannot overflow.
        const int64_t distance = std::llabs(static_cast<int64_t>(candidate.frame) - frame);
        if (distance > bestDistance)
            continue;
        best = &candidate;
        bestDistance = distance;
        if (distance == 0)
            break;
    }
    return best;
}

void verticalRange(const std::vector<KXSnapLocation>& candidates, int32_t frame, float* top, float* bottom)
{
    bool any = false;
    for (const KXSnapLocation& candidate : candidates) {
        // When no candidate lies at the frame, *top and *bottom keep the caller's values.
        if (candidate.frame != frame)
            continue;
        *top = any ? std::max(*top, candidate.top) : candidate.top;
        *bottom = any ? std::min(*bottom, candidate.bottom) : candidate.bottom;
        any = true;
    }
}

bool snap(const std::vector<KXSnapLocation>& candidates, int32_t tolerance, int32_t* start, int32_t* end, float top,
          float bottom, std::vector<KXSnapLine>* lines)
{
    // Taken before either end moves, because the other end is rebuilt from it.
    const int64_t length = end ? static_cast<int64_t>(*end) - *start : 0;
    const KXSnapLocation* a = findNear(candidates, *start, tolerance);
    const KXSnapLocation* b = end ? findNear(candidates, *end, tolerance) : nullptr;
    if (a && b) {
        // For a drag of 100 to 200 with candidates at 103 and 201 the distances are 3 and 1, so
        // the start's candidate is dropped and the result is 101 to 201. At equal distances both
        // keep their lines and the start decides the move.
        const int64_t da = std::llabs(static_cast<int64_t>(a->frame) - *start);
        const int64_t db = std::llabs(static_cast<int64_t>(b->frame) - *end);
        if (da < db)
            b = nullptr;
        else if (da > db)
            a = nullptr;
    }
    lines->clear();
    for (const KXSnapLocation* hit : {a, b}) {
        if (!hit)
            continue;
        float rangeTop = hit->top, rangeBottom = hit->bottom;
        verticalRange(candidates, hit->frame, &rangeTop, &rangeBottom);
        // The line is stretched to cover the dragged item's own extent as well as the candidates'.
        lines->push_back({hit->frame, std::max(rangeTop, top), std::min(rangeBottom, bottom)});
    }
    if (a) {
        *start = a->frame;
        if (end)
            *end = static_cast<int32_t>(a->frame + length);
    } else if (b) {
        *end = b->frame;
        *start = static_cast<int32_t>(b->frame - length);
    }
    return a || b;
}

} // namespace KXSnapping
