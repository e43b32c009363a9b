// The timeline's overlays at scale. A timeline of 500 colour clips of 20
// volume markers each, all visible at zoom 1 in a view of the main window's
// size: the visible rectangle drawn with the envelopes shown beside the
// same redraw with them hidden, and 200 presses hit-tested against the
// envelope under them beside finding the cell alone. Then a timeline of
// 1000 clips: a move of the play head with the timeline view, its play-head
// overlay and the audio tracks observing, beside the same move observed by
// no one; and one clip's envelope of 1,000 and 10,000 flat ramps removed at
// the end of a volume gesture. Reports medians and the ratios.
#include "bench/timeline-view/TimelineBenchServices.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXClipCell.h"
#include "timeline/KXMarker.h"
#include "timeline/KXMarkerCell.h"
#include "timeline/KXMarkerOverlay.h"
#include "timeline/KXPlayHeadMgr.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/tests/ManualTrackClock.h"

#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"
#include "shell/KXPreferences.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRuns = 30;
constexpr int kEnvelopeClips = 500;
constexpr int kMarkersPerClip = 20;
constexpr int kBroadcastClips = 1000;
constexpr int kPresses = 200;
constexpr int kMoves = 200;

double medianMs(const std::function<void()>& work)
{
    return timelinebench::medianMs(kRuns, work);
}

void makeTimeline(int clips)
{
    _RKProject* project = RKGetProject();
    RKDisposeClipList(&project->timelineClips);
    _RKListBaseItem* tail = nullptr;
    for (int i = 0; i < clips; ++i) {
        _RKClip* clip = RKCreateClip(1, true);
        clip->kind = kRKBlackClip;
        clip->clipFlags |= kRKClipIsFullColorClip;
        clip->outPoint = 60 + (i * 37) % 100;
        RKAppendListItemAfterTail(reinterpret_cast<_RKListBaseItem**>(&project->timelineClips),
                                  reinterpret_cast<_RKListBaseItem*>(clip), &tail);
    }
}

double ratio(double a, double b)
{
    return b > 0 ? a / b : 0.0;
}

} // namespace

int main()
{
    timelinebench::Services services;
    RKSetProjectOpen(1);

    makeTimeline(kEnvelopeClips);
    timelinetest::ManualTrackClock clock;
    const LMRect visible = LMMakeRect(0, 0, 996, 134);
    LMRef<LMView> container = LMMake<LMView>(visible);
    LMRef<KXTimelineView> view = LMMake<KXTimelineView>(visible, clock);
    container->addSubview(view.get());
    view->videoTrack()->updateContents();
    view->setMode(KXTimelineMode, false);
    view->tracksDidChangeAdjustFrame();
    view->setZoom(1.0f, false, nullptr);
    KXTimelineVideoTrack* track = view->videoTrack();
    for (size_t i = 0; i < track->numberOfCells(); ++i) {
        LMMutableArray* markers = KXMarkerCell::markerArrayFromCell(KXMarkerCell::clipCellOf(track->cellAtIndex(i)));
        const int32_t length = KXMarkerCell::frameCountForCell(KXMarkerCell::clipCellOf(track->cellAtIndex(i)));
        for (int m = 0; markers && m < kMarkersPerClip; ++m)
            markers->addObject(LMMake<KXMarker>(length * (m + 1) / (kMarkersPerClip + 1),
                                                0.25f + 0.05f * static_cast<float>(m % 20), 0));
    }

    LMRef<LMImage> image = LMImage::imageWithSize(visible.size);
    auto drawVisible = [&] {
        const LMRect shown = view->visibleRect();
        image->lockFocus();
        LMGraphicsContext::currentContext()->translate(-shown.origin.x, -shown.origin.y);
        view->drawRect(shown);
        image->unlockFocus();
    };
    KXPreferences::setEditVolumeLevels(false);
    const double plain = medianMs(drawVisible);
    KXPreferences::setEditVolumeLevels(true);
    const double envelopes = medianMs(drawVisible);
    std::printf("redraw, %d visible clips of %d markers: median %.3f ms with envelopes, %.3f ms without; ratio %.1f\n",
                kEnvelopeClips, kMarkersPerClip, envelopes, plain, ratio(envelopes, plain));

    // Presses spread over the video row: the cell under each, then its
    // envelope's marker within reach.
    const LMRect row = track->occupiedRect();
    std::vector<LMPoint> presses;
    for (int i = 0; i < kPresses; ++i)
        presses.push_back(LMMakePoint(row.origin.x + row.size.width * (static_cast<float>(i) + 0.5f) / kPresses,
                                      row.origin.y + row.size.height * static_cast<float>(i % 7) / 7.0f));
    int64_t found = 0;
    const double lookup = medianMs([&] {
        for (LMPoint p : presses)
            found += track->cellBeneathPoint(p) != nullptr;
    });
    const double hits = medianMs([&] {
        for (LMPoint p : presses) {
            KXClipCell* cell = KXMarkerCell::clipCellOf(track->cellBeneathPoint(p));
            KXMarkerOverlay* overlay = cell ? KXMarkerCell::overlayOf(cell) : nullptr;
            if (!overlay)
                continue;
            LMRef<LMMutableArray> adjusted = overlay->adjustedMarkers();
            int64_t index = -1;
            found += overlay->findMarkerInArray(adjusted.get(), p, KXMarkerOverlay::kHandleHitDistance, &index);
        }
    });
    std::printf("hit test, %d presses: median %.3f ms with envelopes, %.3f ms finding the cell alone; ratio %.1f (%lld)\n",
                kPresses, hits, lookup, ratio(hits, lookup), static_cast<long long>(found % 2));

    // The play-head broadcast at 1000 clips.
    view = nullptr;
    container = nullptr;
    KXCellRepository::freeCellsAndResetRepository();
    makeTimeline(kBroadcastClips);
    container = LMMake<LMView>(visible);
    view = LMMake<KXTimelineView>(visible, clock);
    container->addSubview(view.get());
    view->awakeFromLayout();
    view->videoTrack()->updateContents();
    view->setMode(KXTimelineMode, false);
    view->tracksDidChangeAdjustFrame();
    const int32_t length = RKGetMovieLength(true);
    int32_t frame = 0;
    auto moves = [&] {
        for (int i = 0; i < kMoves; ++i) {
            frame = (frame + 997) % std::max(1, length);
            KXPlayHeadMgr::setPlayHead(frame, nullptr, 0);
        }
    };
    const double observed = medianMs(moves);
    KXPlayHeadMgr::removeObserver(view.get());
    KXPlayHeadMgr::removeObserver(view->playHeadOverlay());
    KXPlayHeadMgr::removeObserver(view->voiceTrack());
    KXPlayHeadMgr::removeObserver(view->musicTrack());
    const double alone = medianMs(moves);
    std::printf("play head, %d clips: median %.4f ms a move observed, %.4f ms told to no one; ratio %.1f\n",
                kBroadcastClips, observed / kMoves, alone / kMoves, ratio(observed, alone));

    // One clip whose envelope (say, from a damaged file) holds thousands of
    // flat ramps, all removed as a volume gesture ends: at 1,000 and 10,000
    // markers, beside filling the array alone. A walk that stays linear
    // grows about tenfold.
    if (KXClipCell* first = KXMarkerCell::clipCellOf(view->videoTrack()->cellAtIndex(0))) {
        KXMarkerOverlay* overlay = KXMarkerCell::overlayOf(first);
        LMMutableArray* markers = first->volumeMarkers();
        auto fill = [&](int count) {
            markers->removeAllObjects();
            for (int m = 0; m < count; ++m)
                markers->addObject(LMMake<KXMarker>(m / 2, 0.5f, m % 2 == 0 ? kKXMarkerRampStart : 0u));
        };
        double ended[2] = {};
        double filled[2] = {};
        const int counts[2] = {1000, 10000};
        for (int k = 0; k < 2 && overlay; ++k) {
            filled[k] = medianMs([&] { fill(counts[k]); });
            ended[k] = medianMs([&] {
                fill(counts[k]);
                overlay->endSettingVolume();
            });
            std::printf("flat ramps removed, %d markers: median %.3f ms, %.3f ms filling alone; ratio %.1f\n",
                        counts[k], ended[k], filled[k], ratio(ended[k], filled[k]));
        }
        std::printf("flat ramps removed: 10,000 markers take %.1f times as long as 1,000\n",
                    ratio(ended[1] - filled[1], ended[0] - filled[0]));
        markers->removeAllObjects();
    }

    // The view goes before the services: the locals made after them end first.
    return 0;
}
