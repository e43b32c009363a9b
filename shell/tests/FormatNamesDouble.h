#pragma once
// The shell's neighbour services without a test framework, for the fuzzer
// and the benchmark: two DV formats by stored name, a fast machine.
#include "shell/KXNeighbourServices.h"

namespace ShellTest {

class FormatNamesDouble : public KXNeighbourServices {
public:
    FormatNamesDouble() { KXInstallNeighbourServices(this); }
    ~FormatNamesDouble() override { KXInstallNeighbourServices(nullptr); }

    KXProjectListHeads currentProjectListHeads() override { return {}; }
    bool isCapturing() override { return false; }
    KXByteSizeText RKFormatByteSize(double) override { return {}; }
    bool KXIsFastMachine() override { return true; }
    bool RKIsMidSpeedMachine() override { return true; }
    bool RKIsFastMachine() override { return true; }
    bool KXFieldBlendingSupported() override { return true; }
    int32_t formatIdForXmlName(std::string_view name) override { return name == "DV-PAL" ? 2 : name == "DV-NTSC"; }
    LMRef<LMString> xmlNameForFormatId(int32_t id) override { return LMString::string(id == 2 ? "DV-PAL" : "DV-NTSC"); }
    LMSize frameSizeForFormatId(int32_t) override { return {720, 576}; }
    std::string framesToTimecode(int32_t, int32_t) override { return {}; }
};

} // namespace ShellTest
