// The clip shelf in a pane of the main window's width with 1000, 3000 and
// 10000 colour clips: the full rebuild from the shelf list (every clip
// already placed, and every clip unplaced so that each takes the first free
// slot) and a reflow of the grid, beside the bare track's reflow of as many
// cells; per clip, none of them may grow with the count. Then a rubber band
// over 2000 cells, selecting all and none again. Reports medians in ms,
// the time per clip in µs and the ratios.
#include "timeline/DMClipShelf.h"
#include "timeline/KXCellRepository.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/tests/ManualTrackClock.h"
#include "timeline/tests/ShellNeighboursDouble.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXShellServices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// An odd count makes the element at index 7 / 2 = 3 of the sorted times the true middle, with
// three runs on either side, so one slow run cannot shift the result.
constexpr int kRuns = 7;

class BenchMedia : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return 25.0; }
    // The operands are doubles because 4 / 3 in integers would give 1.
    double getDisplayAspectRatio() override { return 4.0 / 3.0; }
    void updateMainMovie() override {}
};

class BenchNeighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
};

// Only work is timed; prepare runs before each clock start, so a state that work uses up can be
// restored for every run without counting towards the result.
double medianMs(const std::function<void()>& prepare, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Expects an empty shelf, since the per-clip figures divide by count; main disposes of the list at
// the end of each round to keep this true.
void fillShelf(int count)
{
    _RKProject* project = RKGetProject();
    _RKListBaseItem* tail = nullptr;
    for (int i = 0; i < count; ++i) {
        _RKClip* clip = RKCreateClip(1, true);
        clip->kind = kRKBlackClip;
        clip->clipFlags |= kRKClipIsFullColorClip;
        clip->outPoint = 50;
        RKAppendListItemAfterTail(reinterpret_cast<_RKListBaseItem**>(&project->shelfClips),
                                  reinterpret_cast<_RKListBaseItem*>(clip), &tail);
    }
}

// A shelf position of -1, -1 marks a clip as unplaced. The next rebuild gives it a slot again, so
// this has to run before each timed rebuild and not just once.
void unplaceAll()
{
    for (_RKClip* c = RKGetProject()->shelfClips; c; c = static_cast<_RKClip*>(c->next))
        c->shelfX = c->shelfY = -1;
}

} // namespace

int main()
{
    LMApplication::sharedApplication();
    // The services are installed by address, so these locals must outlive all use of them; main
    // takes them out of the registries before they go out of scope.
    BenchMedia media;
    KXShellServices shell;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    BenchNeighbours neighbours;
    KXTimelineCoreServices core;
    RKInstallMediaLayerServices(&media);
    RKInstallShellServices(&shell);
    RKInstallTimelineServices(&core);
    KXInstallNeighbourServices(&shellNeighbours);
    KXInstallTimelineNeighbours(&neighbours);
    RKSetProjectOpen(1);

    timelinetest::ManualTrackClock clock;
    const LMRect pane = LMMakeRect(0, 0, 318, 460);
    for (const int count : {1000, 3000, 10000}) {
        fillShelf(count);
        LMRef<LMView> container = LMMake<LMView>(pane);
        LMRef<DMClipShelf> shelf = LMMake<DMClipShelf>(pane, clock);
        container->addSubview(shelf.get());
        shelf->addTrackNow();
        KXClipShelfTrack* track = shelf->clipTrack();
        // An untimed rebuild first, so that the first timed run below starts from the same settled
        // shelf as the later ones.
        track->updateContents();
        const double placed = medianMs([] {}, [&] { track->updateContents(); });
        const double unplaced = medianMs(unplaceAll, [&] { track->updateContents(); });
        const double reflow = medianMs([] {}, [&] { track->reflowWithAnimation(false); });
        // The yardstick is a plain track with as many plain cells and no shelf around it; the
        // vector keeps a reference to each cell while it is measured.
        LMRef<DynamicTrack> bare = LMMake<DynamicTrack>(clock);
        std::vector<LMRef<DynamicTrackCell>> cells;
        for (int i = 0; i < count; ++i) {
            cells.push_back(LMMake<DynamicTrackCell>());
            bare->addCell(cells.back().get());
        }
        const double bareReflow = medianMs([] {}, [&] { bare->reflowWithAnimation(false); });
        // Milliseconds times 1000 over the count gives microseconds a clip: 6 ms for 3000 clips is
        // 2 µs. A bare reflow too short to measure prints a ratio of 0 instead of dividing by
        // zero.
        std::printf("%5d clips: rebuild placed %8.2f ms (%.2f us a clip), unplaced %8.2f ms (%.2f us a clip); "
                    "reflow %7.2f ms (%.2f us a clip); bare track reflow %6.2f ms; reflow ratio %.1f\n",
                    count, placed, placed * 1000 / count, unplaced, unplaced * 1000 / count, reflow,
                    reflow * 1000 / count, bareReflow, bareReflow > 0 ? reflow / bareReflow : 0.0);

        // The 1000 round has no cell 1999, so the band needs one of the larger counts.
        if (count == 3000) {
            // A rubber band over the first 2000 cells, then over none.
            const LMRect last = track->cellTargetRect(track->cellAtIndex(1999));
            // The band starts at y 0, so its height is also its lower edge: one point short of the
            // bottom of the 2000th cell, which reaches that cell's row but not the next.
            const LMRect band = LMMakeRect(0, 0, pane.size.width, LMMaxY(last) - 1);
            // Deselecting before each run makes every timed pass select the cells anew.
            const double select = medianMs(
                [&] { RKDeselectAllListItems(RKGetProject()->shelfClips); },
                [&] { shelf->marqueeOverlay()->selectCellsInRect(band, false, nullptr); });
            // The band spans the pane's full width and may take in cells beyond the 2000th in the
            // last row, so the selection is counted, not assumed.
            int selected = 0;
            for (_RKClip* c = RKGetProject()->shelfClips; c; c = static_cast<_RKClip*>(c->next))
                selected += c->selected ? 1 : 0;
            // Nothing is restored between runs: only the first pass can find a selection to clear,
            // so the median stands for passes that change nothing.
            const double none = medianMs([] {}, [&] { shelf->marqueeOverlay()->selectCellsInRect(LMZeroRect, false, nullptr); });
            std::printf("rubber band over %d of %d cells: select %.2f ms, unchanged pass %.2f ms\n", selected, count,
                        select, none);
        }
        // The views go before the clips they show, and the cell repository is reset last so that
        // the next count starts afresh. The plain pointer track must not be used from here on.
        shelf = nullptr;
        container = nullptr;
        RKDisposeClipList(&RKGetProject()->shelfClips);
        KXCellRepository::freeCellsAndResetRepository();
    }

    // The project is closed while the services can still answer; they are then removed in the
    // reverse order of their installation.
    RKSetProjectOpen(0);
    KXInstallTimelineNeighbours(nullptr);
    KXInstallNeighbourServices(nullptr);
    RKInstallTimelineServices(nullptr);
    RKInstallShellServices(nullptr);
    RKInstallMediaLayerServices(nullptr);
    return 0;
}
