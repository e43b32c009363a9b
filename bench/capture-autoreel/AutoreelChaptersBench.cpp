// The automatic movie's chapter step at scale: a clip the project had, then
// 1,000 and then 10,000 captured scenes of four seconds. Timed as the maker takes the step now
// (the movie's chapters read once from the project's chapter list, each
// scene's start counted along the list) beside the step as it was taken
// before (each scene's start found from the list's head and the timeline's
// chapters gathered anew for each scene). Both make the same chapters,
// checked; each run starts from the scenes without chapters. Reports
// medians and the ratio.
#include "capture/autoreel/KXAutoreelMaker.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXShellServices.h"
#include "timeline/KXChapterMarker.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXChapterReference.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/tests/ShellNeighboursDouble.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// 100 frames at 25 a second make the four-second scene. It is also well over the one-second gap
// that chapters need, so spacing alone refuses no scene after another.
constexpr int32_t kSceneFrames = 100;
// Serves both as the frame rate the doubles report and as the least distance, one second, in the
// older way's test.
constexpr int32_t kFramesPerSecond = 25;

// Answers the frame rate with a constant and leaves the main movie alone, so no media work enters
// the timings.
class BenchMedia : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return kFramesPerSecond; }
    void updateMainMovie() override {}
};

class BenchNeighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
};

// The program's side of the chapter step (its chapters as the program reads
// and makes them); the rest of a run is not taken here.
class BenchHost final : public KXAutoreelHost {
public:
    // The overrides from here to chapterFrames keep no state: they do nothing or return a fixed
    // answer. Within this host, only chapterFrames and addChapter do work that can show in the
    // timings.
    double secondsSinceStartup() override { return 0; }
    uint32_t ticks() override { return 0; }
    void sleepMilliseconds(int) override {}
    std::optional<KXAutoreelChoices> runSetupPanel() override { return std::nullopt; }
    std::string randomTransition(const KXAutoreelChoices&) override { return {}; }
    void showProgress(bool, bool, bool) override {}
    void setStage(KXAutoreelStage) override {}
    void setUpperText(const std::string&) override {}
    void setLowerText(const std::string&) override {}
    void processEvents() override {}
    bool cancelRequested() override { return false; }
    void closeProgress() override {}
    bool isInCameraMode() override { return false; }
    void setCameraMode(bool) override {}
    bool hasCurrentDeck() override { return false; }
    int32_t cameraState() override { return 0; }
    std::string currentTimeCode() override { return {}; }
    uint32_t previewFrameCount() override { return 0; }
    void cameraStop() override {}
    void cameraReverse() override {}
    void cameraPlay() override {}
    void toggleCapture() override {}
    bool captureRecording() override { return false; }
    bool captureIdle() override { return true; }
    bool importsToTimeline() override { return true; }
    void setImportToTimeline(bool) override {}
    bool saveProject() override { return true; }
    double freeBytes() override { return 0; }
    double bytesPerSecond() override { return 0; }
    double frameRate() override { return kFramesPerSecond; }
    void beep() override {}
    bool runAlert(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return true;
    }
    void log(const std::string&) override {}
    void showFailure(const RKException&) override {}
    void selectClipsTab() override {}
    void showClipViewer() override {}
    void showTimeline() override {}
    void deselectEverything() override {}
    void setPlayHead(int32_t, uint32_t) override {}
    void updateMainMovie() override {}
    bool hasPlugin(const std::string&) override { return false; }
    void applyTitle(const std::string&, const std::string&, int32_t) override {}
    void applyTransition(const std::string&, const std::string&, float) override {}
    bool rendersInProgress() override { return false; }
    int64_t timelineMovieMilliseconds() override { return 0; }
    void importSongs(const std::vector<KXAutoreelSong>&) override {}
    void fadeOutAudioClip(int32_t) override {}
    void beginVolumeDrag(bool) override {}
    void dragVolume(float) override {}
    void endVolumeDrag(float) override {}
    bool sendToDiscAuthoring(std::function<int32_t()>) override { return false; }

    // Collects the project-wide frame of each chapter reference in the order the project's list
    // gives them. A null list yields an empty vector, because the loop condition tests the pointer
    // before asking for a count.
    std::vector<int32_t> chapterFrames() override
    {
        std::vector<int32_t> frames;
        LMRef<LMArray> references = KXChapterReference::chapterReferencesForProject();
        for (size_t i = 0; references && i < references->count(); ++i)
            frames.push_back(KXChapterReferenceAt(references.get(), i)->globalLocation());
        return frames;
    }
    // Puts a marker at location 0 of the clip and inserts it into the clip's own sorted array,
    // which must already exist. The older way calls this same method, so both ways create chapters
    // by the same code.
    void addChapter(_RKClip* clip, int scene) override
    {
        // Room enough for any int: "Scene " is 6 characters, the longest number 11, and the
        // terminator 1, making 18 of 32.
        char title[32];
        std::snprintf(title, sizeof title, "Scene %d", scene);
        LMRef<KXChapterMarker> marker = KXChapterMarker::chapterMarkerAtLocation(0, LMString::string(title).get());
        KXChapterMarker::addMarkerToSortedArray(marker.get(), clip->chapterMarkers);
    }
};

// The step as it was taken before: the timeline's chapters gathered for
// each scene, each scene's start found from the head of the list, and each
// place weighed against every chapter.
void chaptersRebuiltPerScene(BenchHost& host, _RKClip* firstNew)
{
    _RKClip* first = RKGetProject()->timelineClips;
    // Walks the whole timeline and returns the frame of every chapter on it. The start lookup
    // comes before the marker loop, so a clip with an empty array still pays for it; only a clip
    // with no array skips it. That repeated lookup is the cost being measured, so moving it would
    // change what the bench compares.
    auto gathered = [first] {
        std::vector<int32_t> frames;
        for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next)) {
            if (!clip->chapterMarkers)
                continue;
            const auto start = static_cast<int32_t>(RKGetClipStartFrame(first, clip, 0));
            for (size_t i = 0; i < clip->chapterMarkers->count(); ++i)
                if (KXChapterMarker* marker = KXChapterMarkerAt(clip->chapterMarkers, i))
                    frames.push_back(start + KXChapterMarkerController::getLocationOfMarker(marker, clip));
        }
        return frames;
    };
    auto allowed = [](int32_t frame, const std::vector<int32_t>& chapters) {
        // Refuses a place in the first second, and any place once 98 chapters exist: with 97 one
        // more is let in, with 98 none.
        if (frame < kFramesPerSecond || chapters.size() > 97)
            return false;
        // The distance must be more than 25 frames: beside a chapter at 500, frame 525 is refused
        // and 526 allowed. The subtraction is widened to 64 bits so that distant frames cannot
        // overflow.
        return std::none_of(chapters.begin(), chapters.end(), [frame](int32_t other) {
            return std::abs(static_cast<int64_t>(other) - frame) <= kFramesPerSecond;
        });
    };
    // Advances only when a chapter is made, so refused scenes leave no holes in the numbering.
    int scene = 1;
    for (_RKClip* clip = firstNew; clip; clip = static_cast<_RKClip*>(clip->next)) {
        const auto frame = static_cast<int32_t>(RKGetClipStartFrame(first, clip, 0));
        // The gathering is repeated here so that it sees the chapter added in the previous turn.
        // It runs before the limit is tested, and the loop does not stop at 98, so later scenes go
        // on costing a full walk.
        if (!allowed(frame, gathered()))
            continue;
        host.addChapter(clip, scene);
        ++scene;
    }
}

// Replaces the project's timeline with one older clip followed by the given number of scenes, and
// returns the older clip. The project's list still holds that clip, so the pointer is good only
// until the list is disposed of, as the next call does.
_RKClip* makeTimeline(int scenes)
{
    _RKProject* project = RKGetProject();
    // Without this the second round would append its 10,000 scenes behind the first 1,000.
    RKDisposeClipList(&project->timelineClips);
    _RKClip* before = RKCreateClip(1, true);
    before->outPoint = 500;
    RKAppendClip(&project->timelineClips, before);
    for (int i = 0; i < scenes; ++i) {
        _RKClip* clip = RKCreateClip(1, true);
        clip->inPoint = 0;
        clip->outPoint = kSceneFrames;
        RKAppendClip(&project->timelineClips, clip);
    }
    return before;
}

// Empties the marker arrays but keeps them, since addChapter inserts into the existing array. It
// expects every clip on the timeline to have one.
void clearChapters()
{
    for (_RKClip* clip = RKGetProject()->timelineClips; clip; clip = static_cast<_RKClip*>(clip->next))
        clip->chapterMarkers->removeAllObjects();
}

// The frames of the chapters the step made, for the two ways to agree.
std::vector<int32_t> madeChapters()
{
    // Adds up durations in one pass, apart from both ways of finding a start, so the check does
    // not lean on the lookup under test. A clip counts once if it has any chapter, and its start
    // is recorded, which fits because addChapter places markers at location 0.
    std::vector<int32_t> frames;
    _RKClip* first = RKGetProject()->timelineClips;
    int64_t start = 0;
    // The order in the step matters: the current clip's duration is added before clip moves on, so
    // start is again the beginning of the clip looked at.
    for (_RKClip* clip = first; clip; start += RKGetClipPlaybackDuration(clip), clip = static_cast<_RKClip*>(clip->next))
        if (clip->chapterMarkers->count() > 0)
            frames.push_back(static_cast<int32_t>(start));
    return frames;
}

// Chapters are cleared outside the clock before each run; left in place, they would make the older
// way refuse the same scenes again. The last run's chapters stay on the timeline for madeChapters
// to read. At least one run is needed, as an empty list has no middle element.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        clearChapters();
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main()
{
    LMApplication::sharedApplication();
    BenchMedia media;
    KXShellServices shell;
    KXTimelineCoreServices core;
    BenchNeighbours neighbours;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    // The installed services are locals of main, passed by address. They must stay alive while
    // clips and the maker are in use, which is why they are declared in main itself and not in a
    // helper.
    KXInstallNeighbourServices(&shellNeighbours);
    RKInstallMediaLayerServices(&media);
    RKInstallShellServices(&shell);
    RKInstallTimelineServices(&core);
    KXInstallTimelineNeighbours(&neighbours);
    RKSetProjectOpen(1);
    BenchHost host;

    std::printf("automatic movie's chapter step, scenes of %d frames (median of the runs)\n", kSceneFrames);
    std::printf("%8s %6s %14s %6s %22s %10s\n", "scenes", "runs", "read once ms", "runs", "rebuilt per scene ms",
                "speed-up");
    // Once a round disagrees this stays false, and it decides the exit status.
    bool agree = true;
    for (int scenes : {1000, 10000}) {
        _RKClip* before = makeTimeline(scenes);
        // A new maker for each size, since makeTimeline has just disposed of the clips the
        // previous one worked with.
        KXAutoreelMaker maker(host);
        // Tells the maker which clip the new scenes follow. The older way later starts from the
        // maker's firstNewClip, so both are given the same starting point.
        maker.setInsertAfterClip(before);
        const int newRuns = 15;
        // With 10,000 scenes the older way runs once, and its "median" is simply that run.
        const int oldRuns = scenes > 1000 ? 1 : 5;
        const double once = medianMs(newRuns, [&] { maker.addChapterMarkers(); });
        // Has to be read now: the next medianMs begins by clearing these chapters.
        const std::vector<int32_t> onceChapters = madeChapters();
        // The step's own figure first: the old way takes long over many scenes.
        std::printf("%8d %6d %14.3f", scenes, newRuns, once);
        // The line has no newline yet, so it is flushed to show the first figure while the slow
        // half runs.
        std::fflush(stdout);
        const double rebuilt = medianMs(oldRuns, [&] { chaptersRebuiltPerScene(host, maker.firstNewClip()); });
        const std::vector<int32_t> rebuiltChapters = madeChapters();
        // Equal lists are not enough, as two empty ones would match too. 98 is the limit in the
        // older way's test, and both sizes offer far more scenes than that, so a correct run fills
        // it exactly.
        agree = agree && rebuiltChapters == onceChapters && onceChapters.size() == 98;
        // Older time over newer: 300 ms against 1.5 ms prints 200.0. A time of zero prints 0
        // rather than dividing.
        std::printf(" %6d %22.3f %10.1f\n", oldRuns, rebuilt, once > 0 ? rebuilt / once : 0.0);
        std::fflush(stdout);
    }
    if (!agree)
        std::printf("the two ways made different chapters\n");
    // The clips are disposed of while the installed services still exist and the project is still
    // marked open.
    RKDisposeClipList(&RKGetProject()->timelineClips);
    RKSetProjectOpen(0);
    // A nonzero status lets a script notice that the two ways disagreed, whatever the timings
    // were.
    return agree ? 0 : 1;
}
