#pragma once
// What the shell's tests share: a private home (HOME and XDG_* point into a
// temporary folder made before the first test and removed after the last),
// and a double of the editing core and media layer answers.
#include "shell/KXNeighbourServices.h"
#include "testsupport/FileBytes.h"
#include "testsupport/ToolRunner.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ShellTest {

inline LMRef<LMString> S(std::string_view text)
{
    return LMString::string(text);
}

// The temporary home of this test process.
const std::filesystem::path& home();
// A fresh empty folder inside the temporary home.
std::filesystem::path freshFolder(const std::string& name);
using torvel::testsupport::Lines;
using torvel::testsupport::RunTool;
using torvel::testsupport::WriteFileText;

// The ten video formats by stored name, and the core's byte-size text as
// the double answers it.
class NeighbourDouble : public KXNeighbourServices {
public:
    NeighbourDouble() { KXInstallNeighbourServices(this); }
    ~NeighbourDouble() override { KXInstallNeighbourServices(nullptr); }

    KXProjectListHeads heads;
    bool capturing = false;
    bool fastMachine = true;
    bool midSpeedMachine = true;
    bool rkFastMachine = true;
    bool fieldBlending = true;
    KXByteSizeText byteSize{"1.50", "MB"};
    std::vector<std::pair<int32_t, int32_t>> timecodeCalls;

    KXProjectListHeads currentProjectListHeads() override { return heads; }
    bool isCapturing() override { return capturing; }
    KXByteSizeText RKFormatByteSize(double) override { return byteSize; }
    bool KXIsFastMachine() override { return fastMachine; }
    bool RKIsMidSpeedMachine() override { return midSpeedMachine; }
    bool RKIsFastMachine() override { return rkFastMachine; }
    bool KXFieldBlendingSupported() override { return fieldBlending; }
    int32_t formatIdForXmlName(std::string_view name) override;
    LMRef<LMString> xmlNameForFormatId(int32_t formatId) override;
    // The sizes of the format table: DV, widescreen DV, HDV and the rest.
    LMSize frameSizeForFormatId(int32_t formatId) override
    {
        switch (formatId) {
        case 2: case 6: return {720, 576};
        case 3: return {640, 480};
        case 4: case 9: return {1280, 720};
        case 7: case 10: return {1440, 1080};
        case 8: return {640, 480};
        default: return {720, 480};
        }
    }
    std::string framesToTimecode(int32_t frames, int32_t flags) override
    {
        timecodeCalls.emplace_back(frames, flags);
        return "0:01:12";
    }
};

} // namespace ShellTest
