#pragma once
// The shell's neighbour services as the timeline's tests and benchmarks
// need them: the current project's list heads, an idle, fast machine and
// no format names or time codes.
#include "core/RKProject.h"
#include "shell/KXNeighbourServices.h"

namespace timelinetest {

class ShellNeighboursDouble : public KXNeighbourServices {
public:
    KXProjectListHeads currentProjectListHeads() override
    {
        _RKProject* project = RKGetProject();
        return {&project->timelineClips, &project->shelfClips, &project->audioClips};
    }
    bool isCapturing() override { return false; }
    KXByteSizeText RKFormatByteSize(double) override { return {"0", "KB"}; }
    bool KXIsFastMachine() override { return true; }
    bool RKIsMidSpeedMachine() override { return true; }
    bool RKIsFastMachine() override { return true; }
    bool KXFieldBlendingSupported() override { return true; }
    int32_t formatIdForXmlName(std::string_view) override { return 0; }
    LMRef<LMString> xmlNameForFormatId(int32_t) override { return nullptr; }
    LMSize frameSizeForFormatId(int32_t) override { return {720, 576}; }
    std::string framesToTimecode(int32_t, int32_t) override { return "0:00:00"; }
};

} // namespace timelinetest
