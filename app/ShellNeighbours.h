#pragma once
// What the shell's utilities ask of the editing core and the media layer,
// answered by them: the current project's list heads, the capture state,
// byte sizes, the machine's speed class, and the format table and time
// codes of the media layer.
#include "shell/KXNeighbourServices.h"

class ShellNeighbours final : public KXNeighbourServices {
public:
    ShellNeighbours() { KXInstallNeighbourServices(this); }
    ~ShellNeighbours() override { KXInstallNeighbourServices(nullptr); }
    ShellNeighbours(const ShellNeighbours&) = delete;
    ShellNeighbours& operator=(const ShellNeighbours&) = delete;

    KXProjectListHeads currentProjectListHeads() override;
    bool isCapturing() override;
    KXByteSizeText RKFormatByteSize(double bytes) override;
    bool KXIsFastMachine() override;
    bool RKIsMidSpeedMachine() override;
    bool RKIsFastMachine() override;
    bool KXFieldBlendingSupported() override;
    int32_t formatIdForXmlName(std::string_view name) override;
    LMRef<LMString> xmlNameForFormatId(int32_t formatId) override;
    LMSize frameSizeForFormatId(int32_t formatId) override;
    std::string framesToTimecode(int32_t frames, int32_t flags) override;
};
