// The chapter pane at scale: 99 chapters spread over a timeline of 1,000
// and then 10,000 clips. The table's refresh asks the row count and, for
// each row, its number, title and time code. Timed as the pane answers
// them now, from the kept list (checked against the clip lists at every
// answer), beside the same questions each answered by building the list
// anew, and beside one build of the list. Reports medians and the ratios.
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXChapterReference.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/tests/ShellNeighboursDouble.h"

#include "core/RKClip.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMTableView.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXShellServices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// An odd count leaves a true middle: sorted, 15 times have index 7 with seven on either side.
constexpr int kRuns = 15;
constexpr int kChapters = 99;

// Answers with a fixed 25 frames a second and ignores movie updates, so no movie work enters the
// times.
class BenchMedia : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return 25.0; }
    void updateMainMovie() override {}
};

class BenchNeighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
};

// Times each run on its own and takes the middle one, so a few slow runs don't shift the result.
// The work runs kRuns times, and whatever it adds up outside itself adds up over all of them.
double medianMs(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Replaces the project's clips, so the second size doesn't grow out of the first. The clip count
// must be at least kChapters, or the spacing becomes 0 and the remainder below divides by it.
void makeTimeline(int clips)
{
    _RKProject* project = RKGetProject();
    RKDisposeClipList(&project->timelineClips);
    // Rounded down, so the spacing yields one chapter too many: 1,000 clips give 10 and 100
    // multiples, 10,000 give 101 and again 100. The count in made stops at 99, the last on clip
    // 980 or 9898.
    const int every = clips / kChapters;
    int made = 0;
    for (int i = 0; i < clips; ++i) {
        _RKClip* clip = RKCreateClip(1, true);
        clip->inPoint = 0;
        clip->outPoint = 50;
        if (i % every == 0 && made < kChapters) {
            clip->chapterMarkers->addObject(KXChapterMarker::chapterMarkerAtLocation(10, LMString::string("c").get()));
            ++made;
        }
        RKAppendClip(&project->timelineClips, clip);
    }
}

} // namespace

int main()
{
    LMApplication::sharedApplication();
    // The services are installed by address, so they are declared before the controller and the
    // columns, which are destroyed first.
    BenchMedia media;
    KXShellServices shell;
    KXTimelineCoreServices core;
    BenchNeighbours neighbours;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    KXInstallNeighbourServices(&shellNeighbours);
    RKInstallMediaLayerServices(&media);
    RKInstallShellServices(&shell);
    RKInstallTimelineServices(&core);
    KXInstallTimelineNeighbours(&neighbours);
    RKSetProjectOpen(1);
    auto controller = LMMake<KXChapterMarkerController>();
    std::vector<LMRef<LMTableColumn>> columns;
    for (const char* identifier : {"number", "title", "time"})
        columns.push_back(LMMake<LMTableColumn>(identifier));

    std::printf("chapter pane refresh, %d chapters (median of %d runs)\n", kChapters, kRuns);
    std::printf("%8s %16s %14s %14s %10s\n", "clips", "rebuilding ms", "kept list ms", "one list ms",
                "speed-up");
    for (int clips : {1000, 10000}) {
        makeTimeline(clips);
        // Summed over the timed work and tested at the end, so the results are used.
        size_t answers = 0;
        // Work done once for a new timeline falls in the first run, which the median leaves out.
        const double refresh = medianMs([&] {
            const int32_t rows = controller->numberOfRowsInTableView(nullptr);
            for (int32_t row = 0; row < rows; ++row)
                for (const LMRef<LMTableColumn>& column : columns)
                    answers += controller->objectValueForTableColumn(nullptr, column.get(), row) ? 1 : 0;
        });
        // One build for the row count and one for each cell: 99 rows of three columns make 298
        // builds a run.
        const double rebuilding = medianMs([&] {
            const auto rows = KXChapterReference::createChapterReferenceArrayForProject()->count();
            for (size_t row = 0; row < rows; ++row)
                for (size_t column = 0; column < columns.size(); ++column) {
                    // Held by name so that the array outlives the reference read from it.
                    LMRef<LMMutableArray> fresh = KXChapterReference::createChapterReferenceArrayForProject();
                    answers += KXChapterReferenceAt(fresh.get(), row)->chapterMarker() ? 1 : 0;
                }
        });
        const double once = medianMs([&] { answers += KXChapterReference::createChapterReferenceArrayForProject()->count(); });
        std::printf("%8d %16.3f %14.3f %14.3f %10.1f\n", clips, rebuilding, refresh, once,
                    refresh > 0 ? rebuilding / refresh : 0.0);
        if (answers == 0)
            std::printf("no answers\n");
    }
    // The loop leaves its last timeline in place, as makeTimeline disposes only of the one before.
    RKDisposeClipList(&RKGetProject()->timelineClips);
    RKSetProjectOpen(0);
    return 0;
}
