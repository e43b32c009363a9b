#pragma once
// The window tests' project: one of the fixture projects read into the
// core's project record, and the lists emptied again afterwards.
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "shell/KXProject.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace windowtest {

// Reads timeline/tests/fixtures/<name> (under TORVEL_SOURCE_DIR when it is
// set) into the current project; the caller opens it.
inline void readFixtureProject(const std::string& name)
{
    const char* root = std::getenv("TORVEL_SOURCE_DIR");
    const std::filesystem::path fixture =
        std::filesystem::path(root ? root : TORVEL_TIMELINE_SOURCE_ROOT) / "timeline/tests/fixtures" / name;
    LMRef<LMObject> plist = LMPropertyList::readFile(fixture).toObject();
    KXProject::initWithPropertyList(plist.get(), RKGetProject());
}

// The project closed and its clip lists freed.
inline void closeFixtureProject()
{
    RKSetProjectOpen(0);
    RKDisposeClipList(&RKGetProject()->timelineClips);
    RKDisposeClipList(&RKGetProject()->shelfClips);
}

} // namespace windowtest
