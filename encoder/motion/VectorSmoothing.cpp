#include "encoder/motion/VectorSmoothing.h"

#include <cstddef>

#include "encoder/kernels/KernelTables.h"
#include "encoder/motion/StripAccess.h"
#include "encoder/predict/Prediction.h"

namespace M2V {

namespace {

constexpr uint32_t kNoCandidateYet = 9999999;

struct Choice {
    bool found = false;
    int dx = 0, dy = 0;
    uint8_t reference = 0;
    uint32_t sad = kNoCandidateYet;
};

// The best of the macroblock's own vector and its four neighbours'
// displacements (own, left, right, above, below, each as it stands now; a
// later one only when strictly better). Candidates whose block or
// interpolation would leave the picture are not tried. field < 0 for frame
// vectors.
template <typename Record>
Choice BestCandidate(const MotionJobArgs& a, const Record* records, VectorFieldOf<Record> f,
                     const uint8_t* referenceLuma, int field, int m, int r) {
    const int C = static_cast<int>(a.mbPerRow), W = static_cast<int>(a.width), H = static_cast<int>(a.height);
    const int xLimit = 2 * (W - 17), yLimit = 2 * (H - 17);
    const uint8_t* current = MacroblockLumaStrip(a.currentLuma, m, r, H);
    const int neighbours[5][2] = {{m, r}, {m - 1, r}, {m + 1, r}, {m, r - 1}, {m, r + 1}};
    Choice best;
    for (const auto& nb : neighbours) {
        const Record& c = records[static_cast<size_t>(nb[1]) * C + nb[0]];
        const int dx = c.*f.x - 32 * nb[0], dy = c.*f.y - 32 * nb[1];
        const int x = 32 * m + dx, y = 32 * r + dy;
        if (x < 0 || x > xLimit || y < 0 || y > yLimit) continue;
        alignas(16) uint8_t prediction[256];
        uint32_t sad;
        uint8_t reference = 0;
        if (field < 0) {
            PredictLuma(16 * m, 16 * r, dx, dy, referenceLuma, prediction, 0, 0, 0, H);
            sad = ActiveKernels().pixel.sad16x16(current, prediction);
        } else {
            // The field prediction fills every other line, as the current
            // field's lines lie in the macroblock.
            reference = c.*f.reference;
            PredictLuma(16 * m, 16 * r, dx, dy, referenceLuma + 16 * reference, prediction, 0, 0, 1, H);
            sad = ActiveKernels().motion.sadStrip16(current + 16 * field, 32, prediction, 32, 0, 0, kAllLines, 8);
        }
        if (sad < best.sad) best = {true, dx, dy, reference, sad};
    }
    return best;
}

template <typename Record>
void Store(Record& rec, VectorFieldOf<Record> f, const Choice& c, int m, int r) {
    rec.*f.x = static_cast<uint16_t>(32 * m + c.dx);
    rec.*f.y = static_cast<uint16_t>(32 * r + c.dy);
    if (f.reference) rec.*f.reference = c.reference;
}

// Inner macroblocks of the band: rows r0 + 1 .. r0 + n - 3, columns
// 1 .. C - 2, so a band writes no row that a neighbouring band reads.
template <typename Visit>
void ForInnerMacroblocks(const MotionJobArgs& a, Visit&& visit) {
    const int C = static_cast<int>(a.mbPerRow), r0 = static_cast<int>(a.firstRow), n = static_cast<int>(a.rowCount);
    for (int r = r0 + 1; r <= r0 + n - 3; ++r)
        for (int m = 1; m <= C - 2; ++m) visit(m, r);
}

template <typename Record>
void Smooth(const MotionJobArgs& a, Record* records, VectorFieldOf<Record> f, const uint8_t* referenceLuma,
            int field) {
    const int C = static_cast<int>(a.mbPerRow);
    ForInnerMacroblocks(a, [&](int m, int r) {
        const Choice c = BestCandidate(a, records, f, referenceLuma, field, m, r);
        if (!c.found) return;
        Record& rec = records[static_cast<size_t>(r) * C + m];
        Store(rec, f, c, m, r);
        rec.*f.cost = c.sad;
    });
}

// The two fields of one B direction share one cost, the sum of their SADs.
// Each field reads only its own vectors, so smoothing both in one pass
// gives what two passes give; a macroblock where either field has no
// candidate inside the picture keeps both fields as searched, so the shared
// cost stays the sum of the vectors it stands for.
void SmoothFieldPair(const MotionJobArgs& a, VectorFieldOf<BMotionRecord> top, VectorFieldOf<BMotionRecord> bottom,
                     const uint8_t* referenceLuma) {
    const int C = static_cast<int>(a.mbPerRow);
    ForInnerMacroblocks(a, [&](int m, int r) {
        const Choice t = BestCandidate(a, a.bRecords, top, referenceLuma, 0, m, r);
        const Choice b = BestCandidate(a, a.bRecords, bottom, referenceLuma, 1, m, r);
        if (!t.found || !b.found) return;
        BMotionRecord& rec = a.bRecords[static_cast<size_t>(r) * C + m];
        Store(rec, top, t, m, r);
        Store(rec, bottom, b, m, r);
        rec.*top.cost = t.sad + b.sad;
    });
}

}  // namespace

template <typename Record>
void SmoothFrameVectors(const MotionJobArgs& a, Record* records, VectorFieldOf<Record> f,
                        const uint8_t* referenceLuma) {
    Smooth(a, records, f, referenceLuma, -1);
}

template <typename Record>
void SmoothFieldVectors(const MotionJobArgs& a, Record* records, VectorFieldOf<Record> f,
                        const uint8_t* referenceLuma, int currentField) {
    Smooth(a, records, f, referenceLuma, currentField);
}

template void SmoothFrameVectors(const MotionJobArgs&, PMotionRecord*, VectorFieldOf<PMotionRecord>, const uint8_t*);
template void SmoothFrameVectors(const MotionJobArgs&, BMotionRecord*, VectorFieldOf<BMotionRecord>, const uint8_t*);
template void SmoothFieldVectors(const MotionJobArgs&, PMotionRecord*, VectorFieldOf<PMotionRecord>, const uint8_t*,
                                 int);

void SmoothPMotion(const MotionJobArgs& a) {
    using R = PMotionRecord;
    SmoothFrameVectors<R>(a, a.pRecords, {&R::frameX, &R::frameY, &R::frameCost}, a.pastLuma);
    if (!a.fieldP) return;
    SmoothFieldVectors<R>(a, a.pRecords, {&R::topX, &R::topY, &R::topCost, &R::topReference}, a.pastLuma, 0);
    SmoothFieldVectors<R>(a, a.pRecords, {&R::bottomX, &R::bottomY, &R::bottomCost, &R::bottomReference},
                          a.pastLuma, 1);
}

void SmoothBMotion(const MotionJobArgs& a) {
    using R = BMotionRecord;
    // Without a past anchor the forward vectors stay unused: smoothing them
    // would give them real costs against a picture the decoder never has.
    const bool forward = a.noPastAnchor == 0;
    SmoothFrameVectors<R>(a, a.bRecords, {&R::backwardX, &R::backwardY, &R::backwardFrameCost}, a.futureLuma);
    if (forward)
        SmoothFrameVectors<R>(a, a.bRecords, {&R::forwardX, &R::forwardY, &R::forwardFrameCost}, a.pastLuma);
    if (!a.fieldB) return;
    if (forward)
        SmoothFieldPair(a, {&R::forwardTopX, &R::forwardTopY, &R::forwardFieldCost, &R::forwardTopReference},
                        {&R::forwardBottomX, &R::forwardBottomY, &R::forwardFieldCost, &R::forwardBottomReference},
                        a.pastLuma);
    SmoothFieldPair(a, {&R::backwardTopX, &R::backwardTopY, &R::backwardFieldCost, &R::backwardTopReference},
                    {&R::backwardBottomX, &R::backwardBottomY, &R::backwardFieldCost, &R::backwardBottomReference},
                    a.futureLuma);
}

}  // namespace M2V
