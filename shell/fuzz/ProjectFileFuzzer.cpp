// Feeds arbitrary bytes to the project-file reader: the property list is
// read and turned into the current project. Refusals are ordinary answers;
// whatever is accepted must leave lists that can be written again.
#include "core/RKProject.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/KXProject.h"
#include "shell/tests/ClipCellDouble.h"
#include "shell/tests/FormatNamesDouble.h"
#include "shell/tests/ProjectServiceDoubles.h"
#include "shell/tests/ProjectTestSupport.h"

#include <cstdint>
#include <string_view>

namespace {

struct Services {
    ShellTest::FormatNamesDouble names;
    ShellTest::ProjectShellDouble shell;
    ShellTest::ProjectMediaDouble media;
    ShellTest::ProjectNeighboursDouble others;
    ShellTest::ClipCellDouble cells;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Services* services = new Services;
    (void)services;
    _RKProject* project = RKGetProject();
    ShellTest::clearProject(project);
    try {
        LMRef<LMObject> root = LMPropertyList::fromXML(std::string_view(reinterpret_cast<const char*>(data), size)).toObject();
        if (KXProject::initWithPropertyList(root.get(), project))
            LMPropertyList::fromObject(KXProject::objectAsPropertyList(project).get()).toXML();
    } catch (const LMException&) {
    }
    ShellTest::clearProject(project);
    return 0;
}
