#pragma once
// What the timeline benchmarks stand on: the media layer, effects and
// neighbour services answered without work, installed with the shell's and
// the core's own for as long as the object lives, and the median of timed
// runs.
#include "timeline/KXCellRepository.h"
#include "timeline/KXTimelineCoreServices.h"
#include "timeline/KXTimelineNeighbours.h"
#include "timeline/tests/ShellNeighboursDouble.h"

#include "core/RKClip.h"
#include "core/RKEffectsServices.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/views/LMApplication.h"
#include "shell/KXNeighbourServices.h"
#include "shell/KXShellServices.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace timelinebench {

class Media : public RKMediaLayerServices {
public:
    double KXGetVideoFrameRate() override { return 25.0; }
    double getDisplayAspectRatio() override { return 4.0 / 3.0; }
    void updateMainMovie() override {}
    void rebuildTimelineMovieFromProject(_RKProject*) override {}
};

class Effects : public RKEffectsServices {
public:
    _PluginRec* RKGetEffectPlugin(RKEffectRecord*) override { return nullptr; }
};

class Neighbours : public KXTimelineNeighbours {
public:
    bool isLaunching() override { return false; }
};

// The services a timeline view needs, installed on construction; at the
// end the project is closed, its timeline and the cells let go and the
// services taken away.
struct Services {
    Services()
    {
        LMApplication::sharedApplication();
        RKInstallMediaLayerServices(&media);
        RKInstallEffectsServices(&effects);
        RKInstallShellServices(&shell);
        RKInstallTimelineServices(&core);
        KXInstallNeighbourServices(&shellNeighbours);
        KXInstallTimelineNeighbours(&neighbours);
    }
    ~Services()
    {
        RKSetProjectOpen(0);
        RKDisposeClipList(&RKGetProject()->timelineClips);
        KXCellRepository::freeCellsAndResetRepository();
        KXInstallTimelineNeighbours(nullptr);
        KXInstallNeighbourServices(nullptr);
        RKInstallTimelineServices(nullptr);
        RKInstallShellServices(nullptr);
        RKInstallEffectsServices(nullptr);
        RKInstallMediaLayerServices(nullptr);
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;
    Media media;
    Effects effects;
    KXShellServices shell;
    timelinetest::ShellNeighboursDouble shellNeighbours;
    Neighbours neighbours;
    KXTimelineCoreServices core;
};

// The median time of runs calls of work, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace timelinebench
