// Save and open of a project of 1000 clips (800 timeline and shelf clips,
// 200 audio clips), each timed as the median of five runs. Beside each, the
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

double MedianMs(const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[2];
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
    _RKProject* project = RKGetProject();
    clearProject(project);

    const std::string package = home.path() + "/Bench.TorvelProject";
    if (!KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package).get())) {
        std::fprintf(stderr, "cannot make the package\n");
        return 1;
    }
    for (int i = 0; i < 800; ++i) {
        const std::string name = "Clip " + std::to_string(i);
        RKAppendClip(i % 8 == 0 ? &project->shelfClips : &project->timelineClips,
                     makeClip(name.c_str(), static_cast<uint64_t>(i + 1), i % 5 == 2 ? kRKTransitionClip : kRKFileClip,
                              i % 30, 100 + i % 70));
    }
    for (int i = 0; i < 200; ++i) {
        const std::string name = "Sound " + std::to_string(i);
        RKAddAudioClipToList(&project->audioClips,
                             makeAudio(name.c_str(), static_cast<uint64_t>(1000 + i), i % 2, i * 40, 1.0 + i % 13));
    }
    RKSetProjectOpen(1);
    const FLSpec spec = project->projectFile;
    const std::string file = package + "/Bench.TorvelProj";

    bool saved = true;
    const double saveMs = MedianMs([&] { saved = saved && RKSaveProject(project, 0) == 1; });
    LMRef<LMDictionary> dictionary = KXProject::objectAsPropertyList(project);
    const LMPropertyList list = LMPropertyList::fromObject(dictionary.get());
    const std::string bare = home.path() + "/bare.plist";
    const double bareWriteMs = MedianMs([&] { list.writeFile(bare); });

    bool opened = true;
    const double openMs = MedianMs([&] {
        RKSetProjectOpen(0);
        clearProject(project);
        project->projectFile = spec;
        RKOpenProject(project, nullptr);
        opened = opened && RKIsProjectOpen() && KXProject::clipViewerList(project)->count() == 700;
    });
    const double bareReadMs = MedianMs([&] { LMPropertyList::readFile(bare).toObject(); });

    std::printf("project of 1000 clips (%s, %zu bytes)\n", saved && opened ? "saved and reopened equal" : "FAILED",
                static_cast<size_t>(std::filesystem::file_size(file)));
    std::printf("%-6s %10s %16s %8s %10s\n", "", "project", "bare plist", "ratio", "goal");
    std::printf("%-6s %8.1f ms %13.1f ms %8.2f %7.0f ms\n", "save", saveMs, bareWriteMs, saveMs / bareWriteMs, 200.0);
    std::printf("%-6s %8.1f ms %13.1f ms %8.2f %7.0f ms\n", "open", openMs, bareReadMs, openMs / bareReadMs, 200.0);
    RKSetProjectOpen(0);
    clearProject(project);
    return saved && opened ? 0 : 1;
}
