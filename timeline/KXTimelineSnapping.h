#pragma once
// Snapping of dragged edges on the timeline: the points of interest
// (the movie start, clip edges, audio clip edges, bookmarks) collected once
// when a drag starts, and the capture of a dragged start or end frame by
// the nearest of them within five points on the screen.
#include <cstdint>
#include <vector>

// A candidate: a frame and the vertical extent (view coordinates, y up)
// of what it belongs to.
struct KXSnapLocation {
    int32_t frame = 0;
    float top = 0.0f;
    float bottom = 0.0f;
};

// A snap line the view shows while an edge sits on a candidate.
struct KXSnapLine {
    int32_t frame = 0;
    float top = 0.0f;
    float bottom = 0.0f;
    bool operator==(const KXSnapLine&) const = default;
};

namespace KXSnapping {

// Five points in frames at this scale, halves rounded away from zero.
int32_t toleranceForPixelsPerFrame(float pixelsPerFrame);
// The candidate nearest to the frame within the tolerance, visiting in
// order: a later candidate at the same distance wins, the first exact hit
// ends the search. Null when none lies within.
const KXSnapLocation* findNear(const std::vector<KXSnapLocation>& candidates, int32_t frame, int32_t tolerance);
// The largest top and smallest bottom of the candidates at the frame.
void verticalRange(const std::vector<KXSnapLocation>& candidates, int32_t frame, float* top, float* bottom);
// Moves *start (and *end, keeping the length) onto the candidate that
// captures the nearer end; the start wins at equal distances. The lines
// to show replace *lines. True when the frames were moved.
bool snap(const std::vector<KXSnapLocation>& candidates, int32_t tolerance, int32_t* start, int32_t* end, float top,
          float bottom, std::vector<KXSnapLine>* lines);

} // namespace KXSnapping
