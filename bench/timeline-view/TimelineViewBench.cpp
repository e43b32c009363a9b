// A timeline of 1000 colour clips (with a transition every 50 clips and a
// gap every 100) in a view of the main window's size. Times drawing the
// visible rectangle into an offscreen image at zoom 1 and at zoom 48
// (scrolled to the middle), beside filling that rectangle with the
// background alone, and a reflow of the 1000 cells in the timeline layout
// beside the bare track's reflow of as many cells. Reports medians in ms
// and the ratios.
#include "bench/timeline-view/TimelineBenchServices.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"
#include "timeline/tests/ManualTrackClock.h"

#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMGraphicsContext.h"
#include "platform/loom/views/LMImage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kClips = 1000;
constexpr int kRuns = 30;

double medianMs(const std::function<void()>& work)
{
    return timelinebench::medianMs(kRuns, work);
}

} // namespace

int main()
{
    timelinebench::Services services;

    _RKProject* project = RKGetProject();
    _RKListBaseItem* tail = nullptr;
    for (int i = 0; i < kClips; ++i) {
        _RKClip* clip = RKCreateClip(1, true);
        clip->kind = i % 50 == 25 ? kRKTransitionClip : kRKBlackClip;
        if (clip->kind == kRKBlackClip && i % 100 != 60)
            clip->clipFlags |= kRKClipIsFullColorClip;
        clip->framesTakenBefore = clip->framesTakenAfter = clip->kind == kRKTransitionClip ? 5 : 0;
        clip->outPoint = clip->kind == kRKTransitionClip ? 10 : 25 + (i * 37) % 100;
        RKAppendListItemAfterTail(reinterpret_cast<_RKListBaseItem**>(&project->timelineClips),
                              reinterpret_cast<_RKListBaseItem*>(clip), &tail);
    }
    RKSetProjectOpen(1);

    timelinetest::ManualTrackClock clock;
    const LMRect visible = LMMakeRect(0, 0, 996, 134);
    LMRef<LMView> container = LMMake<LMView>(visible);
    LMRef<KXTimelineView> view = LMMake<KXTimelineView>(visible, clock);
    container->addSubview(view.get());
    view->videoTrack()->updateContents();
    view->setMode(KXTimelineMode, false);
    view->tracksDidChangeAdjustFrame();

    LMRef<LMImage> image = LMImage::imageWithSize(visible.size);
    auto drawVisible = [&] {
        const LMRect shown = view->visibleRect();
        image->lockFocus();
        LMGraphicsContext::currentContext()->translate(-shown.origin.x, -shown.origin.y);
        view->drawRect(shown);
        image->unlockFocus();
    };
    auto fillOnly = [&] {
        image->lockFocus();
        LMColor::colorWithCalibratedWhite(194.0f / 255.0f, 1.0f)->setFill();
        LMRectFill(LMMakeRect(0, 0, visible.size.width, visible.size.height));
        image->unlockFocus();
    };

    const double fill = medianMs(fillOnly);
    for (const float zoom : {1.0f, 48.0f}) {
        view->setZoom(zoom, false, nullptr);
        view->scrollPoint(LMMakePoint(view->frame().size.width / 2, 0));
        const double draw = medianMs(drawVisible);
        std::printf("draw visible rect, %d clips, zoom %g: median %.3f ms a frame; fill alone %.3f ms; ratio %.1f\n",
                    kClips, zoom, draw, fill, fill > 0 ? draw / fill : 0.0);
    }

    const double reflow = medianMs([&] { view->videoTrack()->reflowWithAnimation(false); });
    LMRef<DynamicTrack> bare = LMMake<DynamicTrack>(clock);
    std::vector<LMRef<DynamicTrackCell>> cells;
    for (int i = 0; i < kClips; ++i) {
        cells.push_back(LMMake<DynamicTrackCell>());
        bare->addCell(cells.back().get());
    }
    const double bareReflow = medianMs([&] { bare->reflowWithAnimation(false); });
    std::printf("reflow of %d cells: median %.3f ms; bare track %.3f ms; ratio %.1f\n", kClips, reflow, bareReflow,
                bareReflow > 0 ? reflow / bareReflow : 0.0);

    // The view goes before the services: the locals made after them end first.
    return 0;
}
