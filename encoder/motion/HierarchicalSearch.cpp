/*
 * Finds motion vectors in two stages: a search of 4x4 blocks in decimated pictures, then a
 * refinement on the full luma down to half samples. The coarse functions store match positions,
 * not displacements, and the refinement reads them for the same rows, so the coarse pass of a band
 * has to come first. Work is split into bands of macroblock rows, and results go to caller-owned
 * arrays. The P and B functions fill one record per macroblock; the frame ones reset the field
 * costs, so they must run before the field ones on the same rows.
 */
#include "encoder/motion/HierarchicalSearch.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "encoder/intake/PictureIntake.h"
#include "encoder/kernels/KernelTables.h"
#include "encoder/motion/StripAccess.h"

namespace M2V {

namespace {

// Starting cost of a lane; a position must be strictly cheaper to be recorded. A 4x4 SAD is at
// most 4080, whose weighted cost reaches this value only from a distance of 398 on.
constexpr uint32_t kLaneStartCost = 409600;
// Below this SAD against the co-located coarse block a macroblock is static.
constexpr uint32_t kStaticSad = 6;
// A macroblock after one whose coarse cost exceeded this is searched fully.
constexpr uint32_t kFullSearchCost = 250;
// Above this same-parity cost the opposite parity is tried too.
constexpr uint32_t kCrossParityCost = 699;

// Holds a position in some uses and a displacement in others; the two must not be mixed without
// adding the block's own position.
struct Position {
    int x = 0, y = 0;
};

// Both ends are inclusive. In the coarse searches y counts from the first row of the window, x
// from the left edge of the picture.
struct Ranges {
    int xlo, xhi, ylo, yhi;
};

// y is relative to the window, so callers add the window's top row. cost is the distance-weighted
// value, not the bare SAD.
struct LaneMatch {
    int x, y;
    uint32_t cost;
};

// For 5, 9, 7 this is min(9, max(5, 7)) = 7. The comparison is unsigned, so a negative position
// cast to uint16_t would rank as the largest.
uint16_t Median3(uint16_t a, uint16_t b, uint16_t c) {
    return std::min(std::max(a, b), std::max(std::min(a, b), c));
}

// Keeps a narrowed range non-empty when a predictor lies far outside the
// window (it cannot for a well-formed vector field, but the planes are input).
void Narrow(int& lo, int& hi, int centre, int half, int rangeLo, int rangeHi) {
    lo = std::max(rangeLo, centre - half);
    hi = std::min(rangeHi, centre + half);
    // Centre 50 with half 9 in a range of 0 to 40 gives 41 to 40, which collapses to the single
    // position 40.
    if (lo > hi) lo = hi = std::clamp(centre, rangeLo, rangeHi);
}

// The exhaustive coarse search of a window: rows top to bottom, four
// consecutive x positions per group, each lane keeping its own best (strictly
// cheaper replaces, so among equal costs the first position in that order
// stays). Lanes left of the range read the samples of the range start and
// lanes right of it those of the range end; their weight counts from the
// lane's own position. Cost = SAD + ((SAD x distance) >> 2), the distance
// from the predictor (px, py) in coarse samples.
//
// The range's whole groups of eight positions go through the slot kernel in
// one call; the rest of each row, and the lanes outside the range, are taken
// here. As every lane keeps the first of its cheapest positions, the two
// parts join by cost, then row, then position.
LaneMatch LaneSearch(const MotionKernels& k, const uint8_t* block, ptrdiff_t blockStride,
                     const uint8_t* window, ptrdiff_t windowStride, const Ranges& r, int px, int py) {
    uint32_t best[4] = {kLaneStartCost, kLaneStartCost, kLaneStartCost, kLaneStartCost};
    int bestX[4] = {r.xlo, r.xlo, r.xlo, r.xlo}, bestY[4] = {r.ylo, r.ylo, r.ylo, r.ylo};
    // Lanes follow x modulo 4, counted from the aligned start. For a range of 5 to 18, first is 4,
    // last is 16, one group covers 5 to 12 and rest is 13; positions 4 and 19 lie outside and
    // borrow the samples of 5 and 18.
    const int first = r.xlo & ~3, last = r.xhi & ~3;
    const int groups = (r.xhi - r.xlo + 1) / 8;
    const int rest = r.xlo + 8 * groups;  // the first position after the groups
    uint32_t dy = 0;
    int y = r.ylo;
    // Reads y and dy by reference, so both must be set for the row before the first call. A SAD of
    // 100 at distance 6 costs 100 + (600 >> 2) = 250, so a far match must be clearly better to
    // win.
    auto consider = [&](int position, uint32_t sad) {
        const int l = (position - first) & 3;
        const uint32_t distance = static_cast<uint32_t>(std::abs(position - px)) + dy;
        const uint32_t cost = sad + ((sad * distance) >> 2);
        if (cost < best[l]) {
            best[l] = cost;
            bestX[l] = position;
            bestY[l] = y;
        }
    };
    for (; y <= r.yhi; ++y) {
        const uint8_t* line = window + y * windowStride;
        dy = static_cast<uint32_t>(std::abs(y - py));
        // Lanes left of the range read the samples of the range start.
        if (first < r.xlo) {
            const uint32_t start = k.sad4x4(block, blockStride, line + r.xlo, windowStride);
            for (int q = first; q < r.xlo; ++q) consider(q, start);
        }
        uint32_t sad[8];
        // The range end's SAD, from the row's last call (which always ends there).
        uint32_t atEnd = 0;
        // When the groups fill the range exactly, no call in this row reaches the range end, and
        // its SAD has to be computed separately below.
        const bool endSeen = rest <= r.xhi;
        for (int p = rest; p <= r.xhi;) {
            int from = p, count;
            if (p + 7 <= r.xhi) {
                k.sad4x4x8(block, blockStride, line + p, windowStride, sad);
                count = 8;
            } else if (r.xhi - 3 >= r.xlo) {
                // The last four positions of the range (from p when there are
                // four left); those already seen are skipped.
                from = std::min(p, r.xhi - 3);
                // In the range 5 to 18 the first call covers 13 to 16 and the second 15 to 18,
                // where only 17 and 18 are new. Starting the last call further left keeps its
                // reads inside the range's own samples.
                k.sad4x4x4(block, blockStride, line + from, windowStride, sad);
                count = 4;
            } else {
                sad[0] = k.sad4x4(block, blockStride, line + p, windowStride);
                count = 1;
            }
            for (; p < from + count; ++p) consider(p, sad[p - from]);
            if (from + count - 1 == r.xhi) atEnd = sad[count - 1];
        }
        // Lanes right of it, those of the range end.
        if (r.xhi + 1 <= last + 3) {
            const uint32_t end = endSeen ? atEnd : k.sad4x4(block, blockStride, line + r.xhi, windowStride);
            for (int q = r.xhi + 1; q <= last + 3; ++q) consider(q, end);
        }
    }
    if (groups > 0) {
        SlotBests slots;
        // The costs start at the same limit as the lanes, so a slot still at that value has no
        // usable position and is skipped below.
        for (int s = 0; s < 8; ++s) slots.cost[s] = kLaneStartCost, slots.x[s] = slots.y[s] = 0;
        k.sad4x4Slots(block, blockStride, window, windowStride, r.xlo, groups, r.ylo, r.yhi, px, py, &slots);
        for (int s = 0; s < 8; ++s) {
            if (slots.cost[s] >= kLaneStartCost) continue;  // nothing cheaper than the start
            // Slots are eight positions apart, lanes four, so slots s and s + 4 share a lane. With
            // xlo = 5 and first = 4, slots 0 and 4 both belong to lane 1.
            const int l = (r.xlo + s - first) & 3;
            // The groups were searched after the row remainders, so on equal cost the position
            // must be compared explicitly to keep the first in row order.
            const bool earlier = slots.y[s] < bestY[l] || (slots.y[s] == bestY[l] && slots.x[s] < bestX[l]);
            if (slots.cost[s] < best[l] || (slots.cost[s] == best[l] && earlier)) {
                best[l] = slots.cost[s];
                bestX[l] = slots.x[s];
                bestY[l] = slots.y[s];
            }
        }
    }
    int lane = 0;
    // Between lanes a tie goes to the lower lane, not to the earlier position, so the result
    // depends on the four-lane layout.
    for (int l = 1; l < 4; ++l)
        if (best[l] < best[lane]) lane = l;
    // A winning lane outside the range carries its own position, though its samples came from the
    // range edge; the clamp returns the position actually compared.
    return {std::clamp(bestX[lane], r.xlo, r.xhi), bestY[lane], best[lane]};
}


}  // namespace

void CoarseFrameSearch(int r0, int n, const uint8_t* current, const uint8_t* reference, int rangeX,
                       int rangeY, int coarseHeight, CoarseVector* out, int macroblocksPerRow) {
    const MotionKernels& k = ActiveKernels().motion;
    const int C = macroblocksPerRow;
    const ptrdiff_t stride = DecimatedStride(16 * C);
    const int pitch = CoarseVectorPitch(C);
    const int ry = std::min(rangeY, 14);
    // Displacements (match minus own position) of the previous row of this call.
    std::vector<Position> above(static_cast<size_t>(C)), here(static_cast<size_t>(C));
    for (int i = 0; i < n; ++i) {
        const int r = r0 + i;
        // The window covers up to ry rows either side of the block, cut at the picture, and ownY
        // is the block's own row in it. For r = 5 and ry = 14, top is 6 and ownY is 14.
        const int top = std::max(4 * r - ry, 0);
        const int bottom = std::min(4 * r + ry, coarseHeight - 4);
        const int ymax = std::max(bottom - top, 0);
        const int ownY = 4 * r - top;
        uint32_t previousCost = 10000;
        Position running;
        for (int m = 0; m < C; ++m) {
            const int x = 4 * m;
            const int xmin = std::max(x - rangeX, 0), xmax = std::max(std::min(x + rangeX, 4 * C - 4), xmin);
            const bool full = previousCost > kFullSearchCost || m < 2;
            Position predictor = running;
            if (full) {
                // A full search weighs distance from the block's own position, so a poor neighbour
                // does not pull the result.
                predictor = {x, ownY};
            } else if (i > 0 && m > 3) {
                // The row above is stored as displacements, so the macroblock's own position is
                // added before taking the median with the left neighbour. The test is on i, not r:
                // the first row of a call has no row above, so how rows are divided into calls can
                // change the vectors.
                const Position& al = above[static_cast<size_t>(m - 1)];
                const Position& a = above[static_cast<size_t>(m)];
                predictor.x = Median3(static_cast<uint16_t>(running.x), static_cast<uint16_t>(x + al.x),
                                      static_cast<uint16_t>(x + a.x));
                predictor.y = Median3(static_cast<uint16_t>(running.y), static_cast<uint16_t>(ownY + al.y),
                                      static_cast<uint16_t>(ownY + a.y));
            }

            const uint8_t* block = current + 4 * r * stride + x;
            CoarseVector& result = out[static_cast<size_t>(r) * pitch + m];
            if (k.sad4x4(block, stride, reference + 4 * r * stride + x, stride) < kStaticSad) {
                // The marker tells the refinement to skip this macroblock. A previous cost of 0
                // allows the next one a narrow search, and the predictor continues with no motion.
                result = kStaticCoarseVector;
                previousCost = 0;
                running = {x + 4, ownY};
                here[static_cast<size_t>(m)] = {0, 0};
                continue;
            }
            Ranges ranges{xmin, xmax, 0, ymax};
            // Near the left edge the whole window is searched even when not forced, though still
            // weighted from the predictor. With 45 macroblocks per row the limit is 46 / 4 = 11,
            // so narrowing starts at m = 3, where x is 12.
            if (!full && x > (C + C % 4) / 4) {
                Narrow(ranges.xlo, ranges.xhi, predictor.x, 9, xmin, xmax);
                Narrow(ranges.ylo, ranges.yhi, predictor.y, 5, 0, ymax);
            }
            const LaneMatch match =
                LaneSearch(k, block, stride, reference + top * stride, stride, ranges, predictor.x, predictor.y);
            result = {static_cast<uint16_t>(match.x), static_cast<uint16_t>(top + match.y)};
            previousCost = match.cost;
            // Moving the match one block to the right predicts the same displacement for the next
            // macroblock.
            running = {match.x + 4, match.y};
            // Stored relative to the block because top differs between rows; a window row could
            // not be reused by the next one.
            here[static_cast<size_t>(m)] = {match.x - x, top + match.y - 4 * r};
        }
        // here needs no clearing after the swap, since each macroblock of the next row writes its
        // entry on both paths.
        std::swap(above, here);
    }
}

void CoarseFieldSearch(int r0, int n, const uint8_t* current, const uint8_t* reference, int rangeX,
                       int fieldRangeY, int fieldHeight, bool bothParities, CoarseFieldVectors* out,
                       int macroblocksPerRow) {
    const MotionKernels& k = ActiveKernels().motion;
    const int C = macroblocksPerRow;
    const ptrdiff_t stride = DecimatedStride(16 * C);
    const int ry = std::min(fieldRangeY, 5);
    // Entry [s] compares the current field kCurrent[s] with reference field kReference[s].
    static constexpr int kCurrent[4] = {0, 0, 1, 1}, kReference[4] = {0, 1, 0, 1};
    // The same-parity pairs 0 and 3 come first, so with bothParities off exactly those are written
    // and entries 1 and 2 stay untouched. The cross refinement reads 1 and 2 and therefore needs a
    // coarse pass with bothParities on.
    const int order[4] = {0, 3, 1, 2};
    const int searches = bothParities ? 4 : 2;
    for (int i = 0; i < n; ++i) {
        const int r = r0 + i;
        CoarseFieldVectors* row = out + static_cast<size_t>(r) * C;
        if (fieldHeight < 4) {
            // A picture of one macroblock row has no 4-row field block: no motion.
            for (int m = 0; m < C; ++m)
                for (CoarseVector& v : row[m].match) v = {static_cast<uint16_t>(4 * m), static_cast<uint16_t>(2 * r)};
            continue;
        }
        const int c = r == 0 ? 0 : (2 * r == fieldHeight - 2 ? 2 * r - 2 : 2 * r - 1);
        const int top = std::max(c - ry, 0);
        const int ymax = std::max(std::min(c + ry, fieldHeight - 4) - top, 0);
        // Each entry keeps its own predictor, restarted in every row, so unlike the frame search
        // the result does not depend on how rows are split into calls.
        Position running[4];
        for (Position& p : running) p = {0, c - top};
        for (int m = 0; m < C; ++m) {
            const int x = 4 * m;
            const int xmin = std::max(x - rangeX, 0), xmax = std::max(std::min(x + rangeX, 4 * C - 4), xmin);
            for (int s = 0; s < searches; ++s) {
                const int e = order[s];
                const uint8_t* block = current + (2 * c + kCurrent[e]) * stride + x;
                const uint8_t* window = reference + (2 * top + kReference[e]) * stride;
                Ranges ranges{0, 0, 0, ymax};
                Narrow(ranges.xlo, ranges.xhi, running[e].x, 5, xmin, xmax);
                const LaneMatch match =
                    LaneSearch(k, block, 2 * stride, window, 2 * stride, ranges, running[e].x, running[e].y);
                row[m].match[e] = {static_cast<uint16_t>(match.x), static_cast<uint16_t>(top + match.y - c + 2 * r)};
                running[e] = {match.x + 4, match.y};
            }
        }
    }
}

FrameRefinement RefineFrameVector(const uint8_t* currentLuma, const uint8_t* referenceLuma, int width,
                                  int height, int column, int row, CoarseVector coarse) {
    const MotionKernels& k = ActiveKernels().motion;
    const StripPlane ref = FramePlane(referenceLuma, width, height);
    const uint8_t* block = MacroblockLumaStrip(currentLuma, column, row, height);
    // The centre keeps the 5x5 grid and the half-sample step inside the picture.
    int cx = 4 * coarse.x, cy = 4 * coarse.y;
    // The grid reaches 2 samples out and the half-sample step 1 more, so the centre needs 3
    // samples on each side. Centres are multiples of 4, so in a picture wide enough just the two
    // edge values have to move.
    if (cx == 0) cx = 3;
    else if (cx == width - 16) cx = width - 19;
    if (cy == 0) cy = 3;
    else if (cy == height - 16) cy = height - 19;
    if (cx >= 3 && cy >= 3 && cx + 19 <= width && cy + 19 <= height) {
        // The grid and the half-sample step around any of its positions
        // read the 22 x 22 samples from (cx - 3, cy - 3): one raster copy.
        constexpr ptrdiff_t kPitch = 32;
        alignas(32) uint8_t window[kPitch * 22] = {};
        CopyStripWindow(ref, cx - 3, cy - 3, 22, 22, window, kPitch);
        uint32_t sads[25];
        // The window starts at (cx - 3, cy - 3), so one line and one sample in is the grid's first
        // position, (cx - 2, cy - 2). Index 12 of the 25 is the centre.
        k.sad16Grid5(block, window + kPitch + 1, kPitch, sads);
        int bi = 0;
        for (int c = 1; c < 25; ++c)
            if (sads[c] < sads[bi]) bi = c;
        const int bx = cx - 2 + bi % 5, by = cy - 2 + bi / 5;
        // The pointer passed is one line and one sample before the best position, leaving room for
        // the half steps up and left. For the centre it is window + 2 * kPitch + 2, the sample (cx
        // - 1, cy - 1).
        const HalfPelMatch half =
            HalfPelSearchIn(k, block, 16, window + (by - cy + 2) * kPitch + (bx - cx + 2), kPitch, 16,
                            HalfPelInside(bx, by, width - 16, height - 16, kHalfPelAll));
        return {static_cast<uint16_t>(2 * bx + half.dx), static_cast<uint16_t>(2 * by + half.dy), half.sad};
    }
    Position best;
    uint32_t bestSad = 0;
    bool first = true;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            // Only a picture narrower or shorter than 22 samples needs the clamp.
            const int x = std::clamp(cx + i, 0, width - 16), y = std::clamp(cy + j, 0, height - 16);
            const uint32_t sad = StripSad(k, block, 16, ref, x, y, kAllLines, 16);
            // Clamping can visit a position more than once; the strict comparison keeps the first.
            if (first || sad < bestSad) {
                best = {x, y};
                bestSad = sad;
                first = false;
            }
        }
    const HalfPelMatch half =
        HalfPelSearch(k, block, 16, ref, best.x, best.y, 16,
                      HalfPelInside(best.x, best.y, width - 16, height - 16, kHalfPelAll));
    return {static_cast<uint16_t>(2 * best.x + half.dx), static_cast<uint16_t>(2 * best.y + half.dy), half.sad};
}

void RefineFrameVectorsP(const MotionJobArgs& a) {
    const int C = static_cast<int>(a.mbPerRow), pitch = CoarseVectorPitch(C);
    for (int r = static_cast<int>(a.firstRow); r < static_cast<int>(a.firstRow + a.rowCount); ++r)
        for (int m = 0; m < C; ++m) {
            PMotionRecord& rec = a.pRecords[static_cast<size_t>(r) * C + m];
            const CoarseVector coarse = a.coarseVectorsP[static_cast<size_t>(r) * pitch + m];
            // Clears the field costs, which RefineFieldVectorsP fills in later; running this after
            // it would discard them.
            rec.topCost = rec.bottomCost = kHierarchicalNoCost;
            if (coarse.x == kStaticCoarseVector.x && coarse.y == kStaticCoarseVector.y) {
                // The macroblock's own position in half samples, 2 * 16 * m, so the vector means
                // no motion. The fixed costs 1 and 0 stand in for a measurement, as no luma is
                // read here.
                rec.frameX = static_cast<uint16_t>(32 * m);
                rec.frameY = static_cast<uint16_t>(32 * r);
                rec.frameCost = 1;
                rec.zeroCost = 0;
                continue;
            }
            const FrameRefinement f = RefineFrameVector(a.currentLuma, a.pastLuma, static_cast<int>(a.width),
                                                        static_cast<int>(a.height), m, r, coarse);
            rec.frameX = f.x;
            rec.frameY = f.y;
            rec.frameCost = f.cost;
            rec.zeroCost = kHierarchicalNoCost;
        }
}

void RefineFrameVectorsB(const MotionJobArgs& a) {
    const int C = static_cast<int>(a.mbPerRow), pitch = CoarseVectorPitch(C);
    const int W = static_cast<int>(a.width), H = static_cast<int>(a.height);
    for (int r = static_cast<int>(a.firstRow); r < static_cast<int>(a.firstRow + a.rowCount); ++r)
        for (int m = 0; m < C; ++m) {
            BMotionRecord& rec = a.bRecords[static_cast<size_t>(r) * C + m];
            // RefineFieldVectorsB replaces these later, so it has to follow this function for the
            // same rows.
            rec.forwardFieldCost = rec.backwardFieldCost = kHierarchicalNoCost;
            auto refine = [&](int anchor, const uint8_t* luma, uint16_t& x, uint16_t& y, uint32_t& cost) {
                const CoarseVector coarse = a.coarseVectorsB[anchor][static_cast<size_t>(r) * pitch + m];
                if (coarse.x == kStaticCoarseVector.x && coarse.y == kStaticCoarseVector.y) {
                    x = static_cast<uint16_t>(32 * m);
                    y = static_cast<uint16_t>(32 * r);
                    cost = 1;
                    return;
                }
                const FrameRefinement f = RefineFrameVector(a.currentLuma, luma, W, H, m, r, coarse);
                x = f.x;
                y = f.y;
                cost = f.cost;
            };
            // Without a past anchor neither its luma nor its coarse vectors are read; the forward
            // vector is the own position and the cost rules it out.
            if (a.noPastAnchor) {
                rec.forwardX = static_cast<uint16_t>(32 * m);
                rec.forwardY = static_cast<uint16_t>(32 * r);
                rec.forwardFrameCost = kHierarchicalNoCost;
            } else {
                refine(0, a.pastLuma, rec.forwardX, rec.forwardY, rec.forwardFrameCost);
            }
            refine(1, a.futureLuma, rec.backwardX, rec.backwardY, rec.backwardFrameCost);
        }
}

namespace {

struct FieldMatch {
    uint16_t x, y;  // half samples, quarter field lines
    uint32_t cost;
};

// Cross descent over the 5x5 grid less its corners around the centre, then
// the half-sample step: nine positions when allowed and the coarse row lies
// inside the field, else horizontal only.
FieldMatch RefineOneField(const MotionKernels& k, const uint8_t* block, const StripPlane& ref,
                          CoarseVector coarse, bool nineAllowed) {
    const int W = ref.width, Hf = ref.lines;
    int cx = 4 * coarse.x, cy = 4 * coarse.y;
    if (cx == 0) cx = 3;
    else if (cx == W - 16) cx = W - 19;
    // Taken before cy is moved. An edge row gets no vertical half step, so moving it by 2 lines
    // covers the grid, while x needs 3.
    const bool edgeRow = cy == 0 || cy == Hf - 8;
    if (cy == 0) cy = 2;
    else if (cy == Hf - 8) cy = Hf - 10;
    // Visited positions of the 7x7 table around the centre; its border and
    // the corners of the inner 5x5 are never chosen.
    bool visited[7][7] = {};
    // Marking the border as visited also bounds the indexing: the centre stays within 2 of the
    // middle, so a neighbour's index stays between 0 and 6.
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 7; ++i)
            visited[j][i] = i == 0 || i == 6 || j == 0 || j == 6 || ((i == 1 || i == 5) && (j == 1 || j == 5));
    auto sadAt = [&](int i, int j) {
        visited[j + 3][i + 3] = true;
        const int x = std::clamp(cx + i, 0, W - 16), y = std::clamp(cy + j, 0, Hf - 8);
        return StripSad(k, block, 32, ref, x, y, kAllLines, 8);
    };
    Position centre;
    uint32_t best = sadAt(0, 0);
    static constexpr int kSteps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (;;) {
        // Each round compares the unvisited neighbours of one centre and moves to the cheapest. It
        // moves only on a strict gain and costs no position twice, so the loop ends after at most
        // 21 positions.
        Position next = centre;
        for (const auto& s : kSteps) {
            const int i = centre.x + s[0], j = centre.y + s[1];
            if (visited[j + 3][i + 3]) continue;
            const uint32_t sad = sadAt(i, j);
            if (sad < best) {
                best = sad;
                next = {i, j};
            }
        }
        if (next.x == centre.x && next.y == centre.y) break;
        centre = next;
    }
    // sadAt compared clamped positions, so the winner is clamped the same way before its vector is
    // formed.
    const int bx = std::clamp(cx + centre.x, 0, W - 16), by = std::clamp(cy + centre.y, 0, Hf - 8);
    const uint32_t candidates = nineAllowed && !edgeRow ? kHalfPelAll : kHalfPelHorizontal;
    const HalfPelMatch half =
        HalfPelSearch(k, block, 32, ref, bx, by, 8, HalfPelInside(bx, by, W - 16, Hf - 8, candidates));
    // y has four steps per field line, so a half-line step counts 2: by = 10 with dy = -1 gives
    // 38.
    return {static_cast<uint16_t>(2 * bx + half.dx), static_cast<uint16_t>(4 * by + 2 * half.dy), half.sad};
}

void RefineBand(int r0, int n, const uint8_t* currentLuma, const uint8_t* referenceLuma,
                const CoarseFieldVectors* coarse, FieldSearchResult* out, int height, int width,
                bool cross) {
    const MotionKernels& k = ActiveKernels().motion;
    const int C = width / 16;
    const StripPlane refTop = FieldPlane(referenceLuma, width, height, 0);
    const StripPlane refBottom = FieldPlane(referenceLuma, width, height, 1);
    for (int r = r0; r < r0 + n; ++r)
        for (int m = 0; m < C; ++m) {
            const size_t mb = static_cast<size_t>(r) * C + m;
            const CoarseFieldVectors& cv = coarse[mb];
            const uint8_t* top = MacroblockLumaStrip(currentLuma, m, r, height);
            // Strip lines are 16 samples apart, so the bottom field starts one line down, and the
            // field refinement steps by 32.
            const uint8_t* bottom = top + 16;
            // Only the both-parity refinement takes the nine-position step.
            FieldMatch t = RefineOneField(k, top, refTop, cv.match[0], cross);
            FieldMatch b = RefineOneField(k, bottom, refBottom, cv.match[3], cross);
            uint8_t topRef = 0, bottomRef = 1;
            // One expensive field is enough to try the opposite parity for both. On equal cost the
            // bottom field keeps its own parity while the top field switches, so the two
            // comparisons are not interchangeable.
            if (cross && (t.cost > kCrossParityCost || b.cost > kCrossParityCost)) {
                const FieldMatch bt = RefineOneField(k, bottom, refTop, cv.match[2], true);
                if (bt.cost < b.cost) {
                    b = bt;
                    bottomRef = 0;
                }
                const FieldMatch tb = RefineOneField(k, top, refBottom, cv.match[1], true);
                if (tb.cost <= t.cost) {
                    t = tb;
                    topRef = 1;
                }
            }
            // A 16x8 SAD is at most 128 * 255 = 32640, so the costs fit 16 bits.
            out[mb] = {t.x, t.y, static_cast<uint16_t>(t.cost), b.x, b.y, static_cast<uint16_t>(b.cost),
                       topRef, bottomRef, {0, 0}};
        }
}

}  // namespace

void RefineFieldVectors(int r0, int n, const uint8_t* currentLuma, const uint8_t* referenceLuma,
                        const CoarseFieldVectors* coarse, FieldSearchResult* out, int height, int width) {
    RefineBand(r0, n, currentLuma, referenceLuma, coarse, out, height, width, false);
}

// coarse must come from a CoarseFieldSearch with bothParities set, since entries 1 and 2 may be
// read.
void RefineFieldVectorsCross(int r0, int n, const uint8_t* currentLuma, const uint8_t* referenceLuma,
                             const CoarseFieldVectors* coarse, FieldSearchResult* out, int height,
                             int width) {
    RefineBand(r0, n, currentLuma, referenceLuma, coarse, out, height, width, true);
}

void RefineFieldVectorsP(const MotionJobArgs& a) {
    const int r0 = static_cast<int>(a.firstRow), n = static_cast<int>(a.rowCount);
    const int C = static_cast<int>(a.mbPerRow), W = static_cast<int>(a.width), H = static_cast<int>(a.height);
    if (a.bothParitiesP)
        RefineFieldVectorsCross(r0, n, a.currentLuma, a.pastLuma, a.coarseFieldP, a.fieldResultP, H, W);
    else
        RefineFieldVectors(r0, n, a.currentLuma, a.pastLuma, a.coarseFieldP, a.fieldResultP, H, W);
    // The costs copied here replace the no-cost values that RefineFrameVectorsP left in the
    // records.
    for (int r = r0; r < r0 + n; ++r)
        for (int m = 0; m < C; ++m) {
            const size_t mb = static_cast<size_t>(r) * C + m;
            const FieldSearchResult& f = a.fieldResultP[mb];
            PMotionRecord& rec = a.pRecords[mb];
            rec.topX = f.topX;
            rec.topY = f.topY;
            rec.topCost = f.topCost;
            rec.bottomX = f.bottomX;
            rec.bottomY = f.bottomY;
            rec.bottomCost = f.bottomCost;
            rec.topReference = f.topReference;
            rec.bottomReference = f.bottomReference;
            rec.fieldSearch = 1;
        }
}

void RefineFieldVectorsB(const MotionJobArgs& a) {
    const int r0 = static_cast<int>(a.firstRow), n = static_cast<int>(a.rowCount);
    const int C = static_cast<int>(a.mbPerRow), W = static_cast<int>(a.width), H = static_cast<int>(a.height);
    const uint8_t* anchors[2] = {a.pastLuma, a.futureLuma};
    // Without a past anchor the loop starts at the future one, so the entries of index 0 are
    // neither read nor written.
    for (int anchor = a.noPastAnchor ? 1 : 0; anchor < 2; ++anchor) {
        if (a.bothParitiesB)
            RefineFieldVectorsCross(r0, n, a.currentLuma, anchors[anchor], a.coarseFieldB[anchor],
                                    a.fieldResultB[anchor], H, W);
        else
            RefineFieldVectors(r0, n, a.currentLuma, anchors[anchor], a.coarseFieldB[anchor],
                               a.fieldResultB[anchor], H, W);
    }
    for (int r = r0; r < r0 + n; ++r)
        for (int m = 0; m < C; ++m) {
            const size_t mb = static_cast<size_t>(r) * C + m;
            BMotionRecord& rec = a.bRecords[mb];
            const FieldSearchResult& b = a.fieldResultB[1][mb];
            rec.backwardTopX = b.topX;
            rec.backwardTopY = b.topY;
            rec.backwardBottomX = b.bottomX;
            rec.backwardBottomY = b.bottomY;
            rec.backwardTopReference = b.topReference;
            rec.backwardBottomReference = b.bottomReference;
            // B records keep one cost for the field pair, at most 65280, where P records keep one
            // per field.
            rec.backwardFieldCost = uint32_t{b.topCost} + b.bottomCost;
            if (a.noPastAnchor) {
                rec.forwardFieldCost = kHierarchicalNoCost;
                continue;
            }
            const FieldSearchResult& f = a.fieldResultB[0][mb];
            rec.forwardTopX = f.topX;
            rec.forwardTopY = f.topY;
            rec.forwardBottomX = f.bottomX;
            rec.forwardBottomY = f.bottomY;
            rec.forwardTopReference = f.topReference;
            rec.forwardBottomReference = f.bottomReference;
            rec.forwardFieldCost = uint32_t{f.topCost} + f.bottomCost;
        }
}

}  // namespace M2V
