// Snapping at scale: a timeline of 1,000 and then 10,000 clips, each with a
// chapter marker and a bookmark, in a view of the main window's size. Times
// the collection of one drag's candidates as the view makes it now (one
// walk over the list for the clips' starts and one for the chapters'),
// beside the same candidates found by asking the core for each clip's start
// and each marker's place (every question walks the list from its head),
// and 200 positions of a drag snapped against the collected candidates.
// Reports medians in ms and the ratio.
#include "bench/timeline-view/TimelineBenchServices.h"
#include "timeline/KXBookmark.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/tests/ManualTrackClock.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKProject.h"
#include "shell/KXPreferences.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 9;

void makeTimeline(int clips)
{
    _RKProject* project = RKGetProject();
    RKDisposeClipList(&project->timelineClips);
    if (project->bookmarks) {
        project->bookmarks->release();
        project->bookmarks = nullptr;
    }
    project->bookmarks = LMMutableArray::array().detach();
    _RKListBaseItem* tail = nullptr;
    int64_t start = 0;
    for (int i = 0; i < clips; ++i) {
        _RKClip* clip = RKCreateClip(1, true);
        clip->kind = kRKBlackClip;
        clip->clipFlags |= kRKClipIsFullColorClip;
        clip->outPoint = 25 + (i * 37) % 100;
        clip->chapterMarkers->addObject(KXChapterMarker::chapterMarkerAtLocation(10, LMString::string("c").get()));
        project->bookmarks->addObject(KXBookmark::createBookmarkAtLocation(static_cast<int32_t>(start + 20)));
        start += clip->outPoint;
        RKAppendListItemAfterTail(reinterpret_cast<_RKListBaseItem**>(&project->timelineClips),
                                  reinterpret_cast<_RKListBaseItem*>(clip), &tail);
    }
}

// The candidates as found by asking the core for every start: the clips'
// edges, the markers' places and the bookmarks, each clip's start walked
// from the list's head.
size_t collectAskingTheCore(KXTimelineVideoTrack* track)
{
    _RKProject* project = RKGetProject();
    std::vector<KXSnapLocation> found;
    found.push_back({0, 0, 0});
    for (size_t i = 0; i < track->numberOfCells(); ++i) {
        _RKClip* clip = track->cellAtIndex(i)->rkClip();
        const auto start = static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, clip, 0));
        found.push_back({start, 0, 0});
        found.push_back({static_cast<int32_t>(start + RKGetClipPlaybackDuration(clip)), 0, 0});
    }
    for (_RKListBaseItem* item = project->timelineClips; item; item = item->next) {
        auto* clip = static_cast<_RKClip*>(item);
        for (size_t m = 0; clip->chapterMarkers && m < clip->chapterMarkers->count(); ++m) {
            const int32_t played = KXChapterMarkerController::getLocationOfMarker(
                static_cast<KXChapterMarker*>(clip->chapterMarkers->objectAtIndex(m)), clip);
            found.push_back({static_cast<int32_t>(RKGetClipStartFrame(project->timelineClips, clip, played)), 0, 0});
        }
    }
    for (const LMRef<LMObject>& bookmark : *project->bookmarks)
        found.push_back({static_cast<KXBookmark*>(bookmark.get())->location(), 0, 0});
    return found.size();
}

} // namespace

int main()
{
    timelinebench::Services services;
    KXPreferences::setEnableTimelineSnapping(true);
    RKSetProjectOpen(1);
    timelinetest::ManualTrackClock clock;
    const LMRect visible = LMMakeRect(0, 0, 996, 134);
    LMRef<LMView> container = LMMake<LMView>(visible);
    LMRef<KXTimelineView> view = LMMake<KXTimelineView>(visible, clock);
    container->addSubview(view.get());

    std::printf("snap candidates of one drag, a chapter and a bookmark per clip (median of %d runs)\n", kRuns);
    std::printf("%8s %12s %18s %10s %18s\n", "clips", "collect ms", "asking core ms", "ratio", "200 snaps ms");
    for (int clips : {1000, 10000}) {
        makeTimeline(clips);
        view->videoTrack()->updateContents();
        view->setMode(KXTimelineMode, false);
        view->tracksDidChangeAdjustFrame();
        view->playHeadOverlay()->turnOnGhostPlayHeadAtFrame(100);
        size_t count = 0;
        const double collect = timelinebench::medianMs(kRuns, [&] {
            view->collectSnapLocations(true, true, true, true, true, nullptr);
            count += view->snapLocations().size();
            view->disposeSnapLocations();
        });
        const double asking = timelinebench::medianMs(kRuns, [&] { count += collectAskingTheCore(view->videoTrack()); });
        view->collectSnapLocations(true, true, true, true, true, nullptr);
        const double snaps = timelinebench::medianMs(kRuns, [&] {
            for (int32_t step = 0; step < 200; ++step) {
                int32_t start = step * 37;
                int32_t end = start + 60;
                count += view->snapWithStartFrame(&start, &end, 100, 0) ? 1 : 0;
            }
        });
        view->disposeSnapLocations();
        view->playHeadOverlay()->turnOffGhostPlayHead();
        std::printf("%8d %12.3f %18.3f %10.1f %18.3f\n", clips, collect, asking, collect > 0 ? asking / collect : 0.0,
                    snaps);
        if (count == 0)
            std::printf("no candidates\n");
    }
    RKGetProject()->bookmarks->release();
    RKGetProject()->bookmarks = nullptr;
    return 0;
}
