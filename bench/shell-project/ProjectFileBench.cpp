// Save and open of projects of 1,000, 10,000 and 100,000 clips (four in
// five timeline and shelf clips, the rest audio clips), each timed as the
// median of five, three and one runs. Beside each, the
// bare property-list work on the same dictionary (XML written to a file, or
// read from it and made into objects): what the project conversion, the
// backup copy and the open's own steps add on top is the ratio.
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKUndo.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/KXProject.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/FormatNamesDouble.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace ShellTest;

double MedianMs(int runs, const std::function<void()>& work)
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


struct Sizes {
    bool ok = true;
    size_t bytes = 0;
    double saveMs = 0, bareWriteMs = 0, openMs = 0, bareReadMs = 0;
};

// A project of `clips` records (four in five video clips, one in eight of
// them on the shelf; the rest audio clips), saved and reopened.
Sizes benchProject(const std::string& folder, int clips)
{
    _RKProject* project = RKGetProject();
    RKSetProjectOpen(0);
    clearProject(project);
    Sizes sizes;
    const std::string name = "Bench" + std::to_string(clips);
    const std::string package = folder + "/" + name + ".TorvelProject";
    if (!KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package).get())) {
        std::fprintf(stderr, "cannot make the package\n");
        sizes.ok = false;
        return sizes;
    }
    const int videoClips = clips / 5 * 4;
    int onTimeline = 0;
    for (int i = 0; i < videoClips; ++i) {
        const std::string clipName = "Clip " + std::to_string(i);
        onTimeline += i % 8 == 0 ? 0 : 1;
        RKAppendClip(i % 8 == 0 ? &project->shelfClips : &project->timelineClips,
                     makeClip(clipName.c_str(), static_cast<uint64_t>(i + 1),
                              i % 5 == 2 ? kRKTransitionClip : kRKFileClip, i % 30, 100 + i % 70));
    }
    for (int i = 0; i < clips - videoClips; ++i) {
        const std::string clipName = "Sound " + std::to_string(i);
        RKAddAudioClipToList(&project->audioClips, makeAudio(clipName.c_str(), static_cast<uint64_t>(clips + i), i % 2,
                                                             i * 40, 1.0 + i % 13));
    }
    RKSetProjectOpen(1);
    const FLSpec spec = project->projectFile;
    const std::string file = package + "/" + name + ".TorvelProj";
    const int runs = clips > 10000 ? 1 : clips > 1000 ? 3 : 5;

    sizes.saveMs = MedianMs(runs, [&] { sizes.ok = sizes.ok && RKSaveProject(project, 0) == 1; });
    LMRef<LMDictionary> dictionary = KXProject::objectAsPropertyList(project);
    const LMPropertyList list = LMPropertyList::fromObject(dictionary.get());
    const std::string bare = folder + "/bare.plist";
    sizes.bareWriteMs = MedianMs(runs, [&] { list.writeFile(bare); });
    sizes.openMs = MedianMs(runs, [&] {
        RKSetProjectOpen(0);
        clearProject(project);
        project->projectFile = spec;
        RKOpenProject(project, nullptr);
        sizes.ok = sizes.ok && RKIsProjectOpen() &&
                   KXProject::clipViewerList(project)->count() == static_cast<size_t>(onTimeline);
    });
    sizes.bareReadMs = MedianMs(runs, [&] { LMPropertyList::readFile(bare).toObject(); });
    sizes.bytes = static_cast<size_t>(std::filesystem::file_size(file));
    RKSetProjectOpen(0);
    clearProject(project);
    return sizes;
}

} // namespace

int main()
{
    torvel::testsupport::TempFolder home("torvel-project-bench");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    FormatNamesDouble names;
    ProjectDocumentShellDouble shell;
    ProjectDocumentMediaDouble media;
    ProjectNeighboursDouble others;
    ClipCellDouble cells;
    clearProject(RKGetProject());

    bool ok = true;
    std::printf("%-8s %12s %6s %10s %10s %6s %10s %10s %6s\n", "clips", "bytes", "", "save", "bare", "ratio", "open",
                "bare", "ratio");
    for (int clips : {1000, 10000, 100000}) {
        const Sizes s = benchProject(home.path(), clips);
        ok = ok && s.ok;
        std::printf("%-8d %12zu %6s %7.1f ms %7.1f ms %6.2f %7.1f ms %7.1f ms %6.2f\n", clips, s.bytes,
                    s.ok ? "" : "FAILED", s.saveMs, s.bareWriteMs, s.saveMs / s.bareWriteMs, s.openMs, s.bareReadMs,
                    s.openMs / s.bareReadMs);
    }
    std::printf("goal: save and open of 1000 clips under 200 ms each, and every ratio the same at every size\n");
    return ok ? 0 : 1;
}
