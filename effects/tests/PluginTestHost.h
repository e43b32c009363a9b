#pragma once
// What the plug-in host's tests (and the tests of plug-ins built on it)
// stand on: the neighbours' entry points answered for a DV format and a
// play head, bundles made in a folder around a copy of a built plug-in, and
// the echo plug-in's script and log.
#include "core/RKMediaLayerServices.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "effects/RKPluginRecords.h"
#include "effects/tests/plugin/EchoProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class LMBundle;

struct PluginTestServices : RKMediaLayerServices, RKShellServices, RKTimelineServices {
    std::uint8_t formatId = 1; // 1 DV-NTSC, 2 DV-PAL
    std::int32_t playHead = 0;
    bool Pal() const { return formatId == 2 || formatId == 6; }
    int32_t KXGetVideoWidth() override { return 720; }
    int32_t KXGetVideoHeight() override { return Pal() ? 576 : 480; }
    uint8_t KXGetVideoFormatId() override { return formatId; }
    int16_t getPixelWidth() override { return Pal() ? 59 : 10; }
    int16_t getPixelHeight() override { return Pal() ? 54 : 11; }
    // The project's codec: DV of the format unless a test names another.
    uint32_t codec = 0;
    uint32_t KXGetVideoCodecType() override { return codec ? codec : Pal() ? 0x64766370 /* dvcp */ : 0x64766320 /* dvc */; }
    double KXGetVideoFrameRate() override { return Pal() ? 25.0 : 30000.0 / 1001.0; }
    int32_t KXGetFrameBufferSize() override { return Pal() ? 144000 : 120000; }
    void KXSetWidescreenBitIfNecessary(void*) override {} // both formats are 4:3
    int32_t KXGetPlayHead() override { return playHead; }
    bool KXApplicationRunning() override { return true; }
    // Localized strings by key; a key the table lacks answers itself.
    std::map<std::string, std::string> strings;
    LMRef<LMString> localizedString(const char* key) override
    {
        const auto it = strings.find(key);
        return LMMake<LMString>(it != strings.end() ? it->second : std::string(key));
    }
    // Entries of enumerated string tables ("table index"); without any the
    // service is missing, as before the program installs it.
    std::map<std::string, std::string> enumerated;
    LMRef<LMString> localizedStringFromEnumeration(const char* table, int32_t index) override
    {
        if (enumerated.empty())
            return RKShellServices::localizedStringFromEnumeration(table, index);
        const auto it = enumerated.find(std::string(table) + " " + std::to_string(index));
        return it != enumerated.end() ? LMMake<LMString>(it->second) : nullptr;
    }
    uint8_t KXPrefsDefaultVideoFormat() override { return formatId; }
    // Black and colour clips' frames, made by the DV layer.
    Ptr newColorDVFrame(uint8_t format, const RGBColor* colour) override;
    // Installs itself for the core; uninstalls when it goes.
    PluginTestServices();
    ~PluginTestServices() override;
};

// A plug-in bundle: its package type and creator, the names its property
// lists give each index, and the echo plug-in's table lines.
struct PluginBundleSpec {
    std::string name;               // "<name>.bundle"
    std::string packageType = "fltr";
    std::string creator = "Qlmk";
    std::vector<std::string> menuNames;
    std::vector<std::string> programmerNames;
    std::vector<std::string> table; // "index kind result group"
};
// Makes the bundle in folder around a copy of the shared object at plugin.
std::filesystem::path MakePluginBundle(const std::filesystem::path& folder, const PluginBundleSpec& spec,
                                       const std::filesystem::path& plugin);

// The echo plug-in (effects/tests/plugin) as tests drive it.
struct EchoScript {
    int32_t results[10];
    int32_t movePointTo;
    uint32_t extraFlags;
    int32_t titleFrames;
    EchoProbe* probe;
    int32_t lengths[3];
    int32_t lengthsSet;
    int32_t noOverlap;
    int32_t handBackFrames;
};
struct EchoLog {
    int32_t count;
    uint8_t messages[64];
    int32_t frameOffsets[64];
    int16_t indexes[64];
};
void ScriptEcho(LMBundle* bundle, const EchoScript& script);
const EchoLog& EchoLogOf(LMBundle* bundle);
std::vector<int> EchoMessages(LMBundle* bundle);
// The built echo plug-in.
std::filesystem::path EchoPlugInPath();
// A record for index of the bundle, as discovery would make it (not listed).
std::unique_ptr<_PluginRec> NewPluginRecord(LMBundle* bundle, std::int16_t index, std::uint8_t kind);
