/*
 * Finds the motion vectors of a band directly at full resolution, for P and B pictures, frame and
 * field. For each macroblock a job builds a SearchLimits, lets a descent with halving steps find a
 * whole-sample match on a subset of the lines, refines that to half samples and writes the result
 * into the picture's record. Frame jobs must run before field jobs, which read or replace what the
 * frame jobs stored. Predictors come from the left neighbour in the same macroblock row and never
 * cross rows, so the split into bands does not change the vectors.
 */
#include "encoder/motion/SixStepSearch.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "encoder/kernels/KernelTables.h"

namespace M2V {

namespace {

// A B search that starts this close to a match stops at once.
constexpr uint32_t kStaticZeroSad = 32;
// Compared with the unscaled subset SAD, so the same limit applies to eight frame lines and to six
// field lines.
constexpr uint32_t kGoodPredictionSad = 96;
// From a first step of 16 this gives 16, 8, 4, 2, 1, which adds up to the B range of 31. The
// vertical field steps run 8, 4, 2, 1, 0, so the last one moves only sideways.
constexpr int kBSteps = 5;

// Position is absolute in the reference plane. The plain sad serves the early exits and the
// reported costs, while the distance-weighted cost only ranks candidates within one search.
struct Candidate {
    int x = 0, y = 0;
    uint32_t sad = 0, cost = 0;
};

// Evaluates candidates of one search: clamped into the window, subset SAD,
// cost = SAD + ((SAD x distance from the predicted position) >> 4).
class CandidateCost {
public:
    // The window is the search range cut to the picture: at x = 16 with range 63 it runs from 0 to
    // 79 if maxX allows. Narrowing also keeps it within one range of the predictor: x = 160, range
    // 31 and predictor 20 give 149 to 191. A predictor no longer than the range leaves the block's
    // own position inside, which SearchB needs for its zero candidate.
    CandidateCost(const SearchLimits& l, const uint8_t* lines, int lineCount, int predictorX, int predictorY,
                  bool narrowToPredictor)
        : limits_(l), lines_(lines), lineCount_(lineCount), kernels_(ActiveKernels().motion),
          centreX_(l.x + predictorX), centreY_(l.y + predictorY) {
        lowX_ = std::max(l.x - l.rangeX, 0);
        lowY_ = std::max(l.y - l.rangeY, 0);
        highX_ = std::min(l.x + l.rangeX, int{l.maxX});
        highY_ = std::min(l.y + l.rangeY, int{l.maxY});
        if (narrowToPredictor) {
            const int lx = std::max(lowX_, centreX_ - l.rangeX), hx = std::min(highX_, centreX_ + l.rangeX);
            const int ly = std::max(lowY_, centreY_ - l.rangeY), hy = std::min(highY_, centreY_ + l.rangeY);
            // A predictor beyond the range cannot narrow the window to nothing.
            if (lx <= hx && ly <= hy) {
                lowX_ = lx, highX_ = hx, lowY_ = ly, highY_ = hy;
            }
        }
    }

    // The returned position is the clamped one, so it may differ from the one asked for, and
    // several requests at a border can yield the same candidate. A SAD of 160 at distance 5 costs
    // 160 + (800 >> 4) = 210; at distance 16 the cost doubles. A SAD of 0 costs nothing at any
    // distance.
    Candidate operator()(int x, int y) const {
        Candidate c;
        c.x = std::clamp(x, lowX_, highX_);
        c.y = std::clamp(y, lowY_, highY_);
        c.sad = StripSad(kernels_, limits_.current, limits_.currentPitch, limits_.reference, c.x, c.y, lines_,
                         lineCount_);
        const uint32_t distance = static_cast<uint32_t>(std::abs(c.x - centreX_) + std::abs(c.y - centreY_));
        c.cost = c.sad + ((c.sad * distance) >> 4);
        return c;
    }

    // One step around best: the cross group, then the diagonal group. Inside
    // a group the first of equal costs wins (1 against 2, 3 against 4, then
    // the two winners); a group winner replaces best when not dearer.
    void step(Candidate& best, int sx, int sy) const {
        static constexpr int kGroups[2][4][2] = {{{-1, 0}, {0, -1}, {1, 0}, {0, 1}},
                                                 {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        // The centre is fixed before the groups run, so the diagonal candidates lie around the old
        // position even when the cross group has already moved best.
        const int cx = best.x, cy = best.y;
        for (const auto& group : kGroups) {
            Candidate c[4];
            for (int i = 0; i < 4; ++i) c[i] = (*this)(cx + group[i][0] * sx, cy + group[i][1] * sy);
            const Candidate& a = c[1].cost < c[0].cost ? c[1] : c[0];
            const Candidate& b = c[3].cost < c[2].cost ? c[3] : c[2];
            const Candidate& winner = b.cost < a.cost ? b : a;
            // Equality moves best too: when every candidate costs the same, a step ends on the
            // first diagonal, (-sx, -sy), as far as the window allows.
            if (winner.cost <= best.cost) best = winner;
        }
    }

private:
    // Held by reference, so the limits must outlive this object; the search functions take them
    // from their caller and use the object only locally.
    const SearchLimits& limits_;
    const uint8_t* lines_;
    int lineCount_;
    const MotionKernels& kernels_;
    int centreX_, centreY_;
    int lowX_ = 0, lowY_ = 0, highX_ = 0, highY_ = 0;
};

// The descent starts at the block's own position. The predictor is not tried as a candidate; it
// only sets the point from which distance is charged. Six steps from 32 reach 32 + 16 + 8 + 4 + 2
// + 1 = 63, the P range, and vertical field steps from 16 reach 31.
StepMatch SearchP(const SearchLimits& l, const SixStepContext& context, const uint8_t* lines, int count,
                  bool field) {
    const CandidateCost cost(l, lines, count, l.predictorX, l.predictorY, false);
    Candidate best = cost(l.x, l.y);
    StepMatch match;
    match.zeroSad = best.sad;
    int sx = l.firstStepX, sy = l.firstStepY;
    for (int i = 0; i < context.steps; ++i) {
        cost.step(best, sx, sy);
        sx >>= 1;
        sy >>= 1;
    }
    // Scaling makes the subset SAD stand for sixteen lines: eight frame lines count double, six
    // field lines are multiplied by 174763 / 65536, about 16 / 6, with rounding, so 600 becomes
    // 1600.
    match.x = best.x;
    match.y = best.y;
    // A field block's six-line SAD scaled to sixteen lines.
    match.scaledCost = field ? static_cast<uint32_t>((uint64_t{best.sad} * 174763 + 32768) >> 16) : 2 * best.sad;
    return match;
}

// Three outcomes: stay at the zero position if it matches closely enough, take the predicted
// position if its own SAD is low enough, or descend from zero in five steps.
StepMatch SearchB(const SearchLimits& l, const uint8_t* lines, int count) {
    int px = l.predictorX, py = l.predictorY;
    // A zero predictor would make both first candidates the same point. The substitute also moves
    // the centre for distance, so the zero position is then charged for a distance of 5.
    if (px == 0 && py == 0) px = 2, py = 3;
    const CandidateCost cost(l, lines, count, px, py, true);
    const Candidate zero = cost(l.x, l.y);
    const Candidate predicted = cost(l.x + px, l.y + py);
    Candidate best = zero;
    if (zero.sad >= kStaticZeroSad) {
        if (predicted.sad < kGoodPredictionSad) {
            best = predicted;
        } else {
            int sx = l.firstStepX, sy = l.firstStepY;
            for (int i = 0; i < kBSteps; ++i) {
                cost.step(best, sx, sy);
                // The predicted position first competes after the step of 2, so if it wins, the
                // final step of 1 still searches around it.
                if (sx < 4 && predicted.cost < best.cost) best = predicted;
                sx >>= 1;
                sy >>= 1;
            }
        }
    }
    // Among the jobs below only SixStepFrameB uses zeroSad and scaledCost, where eight of sixteen
    // lines explain the factor 2; SearchFieldB takes just the position.
    StepMatch match;
    match.x = best.x;
    match.y = best.y;
    match.zeroSad = zero.sad;
    match.scaledCost = 2 * best.sad;
    return match;
}


// Whole samples relative to the macroblock's own position. The default of zero doubles as "no
// predictor".
struct Displacement {
    int x = 0, y = 0;
};

}  // namespace

StepMatch SixStepSearch(const SearchLimits& l, const SixStepContext& context) {
    return SearchP(l, context, kFrameSubsetLines, 8, false);
}

StepMatch SixStepSearchField(const SearchLimits& l, const SixStepContext& context) {
    return SearchP(l, context, kFieldSubsetLines, 6, true);
}

// The context is ignored, so its step count has no effect on B searches; they take kBSteps steps.
StepMatch SixStepSearchB(const SearchLimits& l, const SixStepContext&) { return SearchB(l, kFrameSubsetLines, 8); }

StepMatch SixStepSearchFieldB(const SearchLimits& l, const SixStepContext&) {
    return SearchB(l, kFieldSubsetLines, 6);
}

HalfPelMatch HalfPelRefineEdge(const SearchLimits& l, int x, int y) {
    return HalfPelSearch(ActiveKernels().motion, l.current, l.currentPitch, l.reference, x, y, 16,
                         HalfPelInside(x, y, l.maxX, l.maxY, kHalfPelAll));
}

// Only horizontal half-sample neighbours are allowed, which is why the field vectors below use dx
// and drop dy.
HalfPelMatch HalfPelRefineFieldEdge(const SearchLimits& l, int x, int y) {
    return HalfPelSearch(ActiveKernels().motion, l.current, l.currentPitch, l.reference, x, y, 8,
                         HalfPelInside(x, y, l.maxX, l.maxY, kHalfPelHorizontal));
}

namespace {

// Signed copies of the unsigned arguments, so that differences such as s.x - 16 * m can go
// negative.
struct Band {
    int r0, n, C, W, H;
    explicit Band(const MotionJobArgs& a)
        : r0(static_cast<int>(a.firstRow)), n(static_cast<int>(a.rowCount)), C(static_cast<int>(a.mbPerRow)),
          W(static_cast<int>(a.width)), H(static_cast<int>(a.height)) {}
};

// Positions are whole samples, and the maxima are the last places where a 16x16 block still fits:
// width 720 gives maxX 704. Callers pair range and first step so that the halving steps add up to
// the range, 63 with 32 and 31 with 16.
SearchLimits FrameLimits(const Band& b, const uint8_t* currentLuma, const uint8_t* referenceLuma, int m, int r,
                         int range, int firstStep, Displacement predictor) {
    SearchLimits l;
    l.rangeX = l.rangeY = static_cast<uint16_t>(range);
    l.x = static_cast<uint16_t>(16 * m);
    l.y = static_cast<uint16_t>(16 * r);
    l.maxX = static_cast<uint16_t>(b.W - 16);
    l.maxY = static_cast<uint16_t>(b.H - 16);
    l.reference = FramePlane(referenceLuma, b.W, b.H);
    l.current = MacroblockLumaStrip(currentLuma, m, r, b.H);
    l.currentPitch = 16;
    l.firstStepX = l.firstStepY = static_cast<uint16_t>(firstStep);
    l.predictorX = static_cast<int16_t>(predictor.x);
    l.predictorY = static_cast<int16_t>(predictor.y);
    return l;
}

// currentField and referenceField: 0 top, 1 bottom.
SearchLimits FieldLimits(const Band& b, const uint8_t* currentLuma, const uint8_t* referenceLuma, int m, int r,
                         int currentField, int referenceField, int rangeX, int rangeY, int stepX, int stepY,
                         Displacement predictor) {
    SearchLimits l;
    l.rangeX = static_cast<uint16_t>(rangeX);
    l.rangeY = static_cast<uint16_t>(rangeY);
    l.x = static_cast<uint16_t>(16 * m);
    l.y = static_cast<uint16_t>(8 * r);
    l.maxX = static_cast<uint16_t>(b.W - 16);
    l.maxY = static_cast<uint16_t>((b.H - 16) / 2);
    l.reference = FieldPlane(referenceLuma, b.W, b.H, referenceField);
    // The bottom field starts one 16-byte line into the strip, and the pitch of 32 then skips the
    // other field's lines.
    l.current = MacroblockLumaStrip(currentLuma, m, r, b.H) + 16 * currentField;
    l.currentPitch = 32;
    l.firstStepX = static_cast<uint16_t>(stepX);
    l.firstStepY = static_cast<uint16_t>(stepY);
    l.predictorX = static_cast<int16_t>(predictor.x);
    l.predictorY = static_cast<int16_t>(predictor.y);
    return l;
}

struct FieldVector {
    uint16_t x, y;  // half samples, quarter field lines
    uint32_t cost;  // 16x8 SAD
    uint8_t reference;
    Displacement whole;  // whole-sample displacement (field lines)
};

FieldVector SearchFieldP(const SearchLimits& l, const SixStepContext& context, uint8_t reference) {
    const StepMatch s = SixStepSearchField(l, context);
    const HalfPelMatch h = HalfPelRefineFieldEdge(l, s.x, s.y);
    // The displacement leaves out the half-sample offset, because the next search's predictor is
    // in whole samples.
    return {static_cast<uint16_t>(2 * s.x + h.dx), static_cast<uint16_t>(4 * s.y), h.sad, reference,
            {s.x - l.x, s.y - l.y}};
}

// The displacement stays zero, since the B field job carries no predictor from one macroblock to
// the next.
FieldVector SearchFieldB(const SearchLimits& l, const SixStepContext& context, uint8_t reference) {
    const StepMatch s = SixStepSearchFieldB(l, context);
    const HalfPelMatch h = HalfPelRefineFieldEdge(l, s.x, s.y);
    return {static_cast<uint16_t>(2 * s.x + h.dx), static_cast<uint16_t>(4 * s.y), h.sad, reference, {}};
}

// Only P jobs with a positive picture flag get the raised T0; B jobs use the table's value.
SixStepContext ContextFor(const MotionJobArgs& a, bool pJob) {
    return {MotionThresholdsFor(*a.motionParams, a.quantiserScale, pJob && a.pictureFlag > 0), 6};
}

}  // namespace

// Each band row keeps its own predictor slot, so walking down the columns still predicts a
// macroblock from its left neighbour; the first column starts from zero.
void SixStepFrameP(const MotionJobArgs& a) {
    const Band b(a);
    const SixStepContext context = ContextFor(a, true);
    std::vector<Displacement> predictors(static_cast<size_t>(std::max(b.n, 0)));
    // Column by column, so the reference strips of one column stay in cache.
    for (int m = 0; m < b.C; ++m)
        for (int i = 0; i < b.n; ++i) {
            const int r = b.r0 + i;
            const SearchLimits l = FrameLimits(b, a.currentLuma, a.pastLuma, m, r, 63, 32, predictors[i]);
            const StepMatch s = SixStepSearch(l, context);
            const HalfPelMatch h = HalfPelRefineEdge(l, s.x, s.y);
            PMotionRecord& rec = a.pRecords[static_cast<size_t>(r) * b.C + m];
            // For column 2, a match at x = 37 with dx = -1 stores 73, which is 9 half samples
            // beyond the macroblock's own 64.
            rec.frameX = static_cast<uint16_t>(2 * s.x + h.dx);
            rec.frameY = static_cast<uint16_t>(2 * s.y + h.dy);
            rec.frameCost = h.sad;
            // The zero-displacement SAD of the eight-line subset plus a quarter: 400 is stored as
            // 500.
            rec.zeroCost = s.zeroSad + (s.zeroSad >> 2);
            // Marks the field vectors as absent until the field job replaces the costs, which it
            // does not do when fieldP is off.
            rec.topCost = rec.bottomCost = kSixStepNoCost;
            // One test settles two things: a match below T0 predicts the next macroblock and needs
            // no field search, while a poorer one resets the predictor and asks for field vectors.
            const bool good = h.sad < context.thresholds.t0;
            predictors[i] = good ? Displacement{s.x - 16 * m, s.y - 16 * r} : Displacement{};
            rec.fieldSearch = good ? 0 : 1;
        }
}

void SixStepFieldP(const MotionJobArgs& a) {
    if (!a.fieldP) return;
    const Band b(a);
    const SixStepContext context = ContextFor(a, true);
    for (int r = b.r0; r < b.r0 + b.n; ++r) {
        // Restarted for each row and kept separately for each current field, in field lines
        // vertically.
        Displacement running[2];  // top slot, bottom slot
        for (int m = 0; m < b.C; ++m) {
            PMotionRecord& rec = a.pRecords[static_cast<size_t>(r) * b.C + m];
            if (rec.fieldSearch == 0) {
                rec.topCost = rec.bottomCost = kHierarchicalNoCost;
                // Skipped macroblocks still feed the predictor. Half frame lines divided by 4 are
                // field lines: in row 2, frameY 76 gives 19 - 16 = 3, half of the 6-line frame
                // displacement.
                running[0] = running[1] = {(rec.frameX >> 1) - 16 * m, (rec.frameY >> 2) - 8 * r};
                continue;
            }
            // Each slot holds the vector of its own current field; with both
            // parities the opposite reference field takes the slot only when
            // strictly cheaper.
            FieldVector slots[2];
            for (int field = 0; field < 2; ++field) {
                const Displacement p{running[field].x, running[field].y >> 1};
                slots[field] = SearchFieldP(
                    FieldLimits(b, a.currentLuma, a.pastLuma, m, r, field, field, 63, 31, 32, 16, p), context,
                    static_cast<uint8_t>(field));
                if (a.bothParitiesP) {
                    const FieldVector other = SearchFieldP(
                        FieldLimits(b, a.currentLuma, a.pastLuma, m, r, field, 1 - field, 63, 31, 32, 16, p),
                        context, static_cast<uint8_t>(1 - field));
                    if (other.cost < slots[field].cost) slots[field] = other;
                }
                // The winner's displacement is carried on whichever reference field it came from
                // and however high its cost.
                running[field] = slots[field].whole;
            }
            // fieldSearch stays 1 here, so it now says that the record holds field vectors.
            rec.topX = slots[0].x;
            rec.topY = slots[0].y;
            rec.topCost = slots[0].cost;
            rec.topReference = slots[0].reference;
            rec.bottomX = slots[1].x;
            rec.bottomY = slots[1].y;
            rec.bottomCost = slots[1].cost;
            rec.bottomReference = slots[1].reference;
        }
    }
}

// Searches the future anchor, then the past one, with a separate predictor per row for each. The
// scaled costs of both results then decide which predictors the next macroblock inherits.
void SixStepFrameB(const MotionJobArgs& a) {
    const Band b(a);
    const SixStepContext context = ContextFor(a, false);
    const MotionThresholds& t = context.thresholds;
    // Per band row: the future anchor's predictor, then the past anchor's.
    std::vector<Displacement> future(static_cast<size_t>(std::max(b.n, 0))), past(future.size());
    for (int m = 0; m < b.C; ++m)
        for (int i = 0; i < b.n; ++i) {
            const int r = b.r0 + i;
            BMotionRecord& rec = a.bRecords[static_cast<size_t>(r) * b.C + m];
            // One anchor: its vector and cost, and the displacement its
            // predictor may take (zero after the static shortcut).
            struct Result {
                uint32_t scaledCost;
                Displacement displacement;
            };
            auto search = [&](const uint8_t* luma, Displacement predictor, uint16_t& x, uint16_t& y,
                              uint32_t& cost) {
                const SearchLimits l = FrameLimits(b, a.currentLuma, luma, m, r, 31, 16, predictor);
                const StepMatch s = SixStepSearchB(l, context);
                // The static shortcut: a zero SAD of 80 counts as 100 and must lie below T1. The
                // record then gets the macroblock's own position at cost 0, but the returned
                // scaled cost is still that of the search's best match.
                if (s.zeroSad + (s.zeroSad >> 2) < t.t1) {
                    x = static_cast<uint16_t>(32 * m);
                    y = static_cast<uint16_t>(32 * r);
                    cost = 0;
                    return Result{s.scaledCost, {}};
                }
                const HalfPelMatch h = HalfPelRefineEdge(l, s.x, s.y);
                x = static_cast<uint16_t>(2 * s.x + h.dx);
                y = static_cast<uint16_t>(2 * s.y + h.dy);
                cost = h.sad;
                return Result{s.scaledCost, {s.x - 16 * m, s.y - 16 * r}};
            };
            const Result c1 = search(a.futureLuma, future[i], rec.backwardX, rec.backwardY, rec.backwardFrameCost);
            // Set before the early continue below, so the field costs are marked absent with or
            // without a past anchor.
            rec.forwardFieldCost = rec.backwardFieldCost = kSixStepNoCost;
            if (a.noPastAnchor) {
                // The forward vector gets a defined position, and the cost marker shows that no
                // search stands behind it.
                rec.forwardX = static_cast<uint16_t>(32 * m);
                rec.forwardY = static_cast<uint16_t>(32 * r);
                rec.forwardFrameCost = kSixStepNoCost;
                future[i] = (c1.scaledCost < t.t2 || c1.scaledCost < t.t0) ? c1.displacement : Displacement{};
                past[i] = {};
                continue;
            }
            const Result c2 = search(a.pastLuma, past[i], rec.forwardX, rec.forwardY, rec.forwardFrameCost);
            // If either cost is below T2, only the cheaper anchor's predictor is renewed, the past
            // one on a tie, and the other keeps its older value. With T2 = 100, costs of 50
            // (future) and 80 (past) renew only the future predictor. Otherwise each cost below T0
            // renews its own predictor, and if neither is, both are reset.
            if (c1.scaledCost < t.t2 || c2.scaledCost < t.t2) {
                if (c2.scaledCost <= c1.scaledCost) past[i] = c2.displacement;
                else future[i] = c1.displacement;
            } else if (c1.scaledCost < t.t0 && c2.scaledCost < t.t0) {
                future[i] = c1.displacement;
                past[i] = c2.displacement;
            } else if (c1.scaledCost < t.t0) {
                future[i] = c1.displacement;
            } else if (c2.scaledCost < t.t0) {
                past[i] = c2.displacement;
            } else {
                future[i] = past[i] = {};
            }
        }
}

// Unlike the P field job this searches every macroblock, whatever its frame match. With no
// predictor carried along, the order of the loops does not affect the results.
void SixStepFieldB(const MotionJobArgs& a) {
    if (!a.fieldB) return;
    const Band b(a);
    const SixStepContext context = ContextFor(a, false);
    for (int m = 0; m < b.C; ++m)
        for (int r = b.r0; r < b.r0 + b.n; ++r) {
            BMotionRecord& rec = a.bRecords[static_cast<size_t>(r) * b.C + m];
            // Both fields of one anchor: each against the same-parity field,
            // and with both parities the other field, which wins only when
            // strictly cheaper.
            auto search = [&](const uint8_t* luma, FieldVector out[2]) {
                for (int field = 0; field < 2; ++field) {
                    out[field] = SearchFieldB(
                        FieldLimits(b, a.currentLuma, luma, m, r, field, field, 31, 15, 16, 8, {}), context,
                        static_cast<uint8_t>(field));
                    if (a.bothParitiesB) {
                        const FieldVector other = SearchFieldB(
                            FieldLimits(b, a.currentLuma, luma, m, r, field, 1 - field, 31, 15, 16, 8, {}),
                            context, static_cast<uint8_t>(1 - field));
                        if (other.cost < out[field].cost) out[field] = other;
                    }
                }
                // Two 16x8 blocks cover the whole macroblock, so the sum is on the same scale as a
                // 16x16 frame cost.
                return out[0].cost + out[1].cost;
            };
            FieldVector backward[2];
            rec.backwardFieldCost = search(a.futureLuma, backward);
            rec.backwardTopX = backward[0].x;
            rec.backwardTopY = backward[0].y;
            rec.backwardTopReference = backward[0].reference;
            rec.backwardBottomX = backward[1].x;
            rec.backwardBottomY = backward[1].y;
            rec.backwardBottomReference = backward[1].reference;
            // The forward field vectors and references are left as they were, so only the cost
            // marker tells a reader not to use them.
            if (a.noPastAnchor) {
                rec.forwardFieldCost = kSixStepNoCost;
                continue;
            }
            FieldVector forward[2];
            rec.forwardFieldCost = search(a.pastLuma, forward);
            rec.forwardTopX = forward[0].x;
            rec.forwardTopY = forward[0].y;
            rec.forwardTopReference = forward[0].reference;
            rec.forwardBottomX = forward[1].x;
            rec.forwardBottomY = forward[1].y;
            rec.forwardBottomReference = forward[1].reference;
        }
}

}  // namespace M2V
