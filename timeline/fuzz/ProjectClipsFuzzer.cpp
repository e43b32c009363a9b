// Feeds arbitrary bytes to the project-file reader with the timeline's own
// clip cells: every clip record is read by its cell (media files resolved in
// a package of its own, plug-ins and settings, nested lists), and whatever
// is accepted is written again. Refusals are ordinary answers.
#include "timeline/KXCellRepository.h"
#include "timeline/tests/RecordServices.h"

#include "core/RKException.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/KXProject.h"
#include "shell/tests/ProjectTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// The package goes with the process.
std::filesystem::path gFolder;

void removeFolder()
{
    std::error_code error;
    std::filesystem::remove_all(gFolder, error);
}

struct Services {
    timelinetest::RecordServices services;

    Services()
    {
        char folder[] = "/tmp/torvel-clips-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        gFolder = folder;
        std::atexit(removeFolder);
        const std::filesystem::path package = std::filesystem::path(folder) / "Fuzz.TorvelProject";
        if (!KXProject::createProjectInDirectory(LMURL::fileURLWithPath(package.string()).get()))
            std::abort();
        std::filesystem::create_directories(package / "Media" / "Beach");
        for (const char* name : {"Beach.dv", "Still.dv", "Title.dv", "Cross.dv", "Blur.dv", "Song.aiff",
                                 "Beach/Sunset.dv"})
            std::ofstream(package / "Media" / name) << name;
        for (auto [name, kind] : {std::pair{"Scrolling Title", 101}, std::pair{"Cross Dissolve", 103},
                                  std::pair{"Blur", 105}})
            timelinetest::addPlugin(name, static_cast<uint8_t>(kind));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Services* services = new Services;
    (void)services;
    _RKProject* project = RKGetProject();
    ShellTest::clearProject(project);
    try {
        LMRef<LMObject> root =
            LMPropertyList::fromXML(std::string_view(reinterpret_cast<const char*>(data), size)).toObject();
        if (KXProject::initWithPropertyList(root.get(), project))
            LMPropertyList::fromObject(KXProject::objectAsPropertyList(project).get()).toXML();
    } catch (const LMException&) {
    } catch (const RKException&) {
    }
    ShellTest::clearProject(project);
    KXCellRepository::freeCellsAndResetRepository();
    return 0;
}
