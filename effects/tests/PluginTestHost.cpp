/*
 * Stands in for the program around the plug-in host. While a PluginTestServices object lives, the
 * core's media, shell and timeline calls go to it. MakePluginBundle writes a bundle to disk around
 * a copy of a built plug-in; once that is open as an LMBundle, ScriptEcho sets how the plug-in
 * answers and the log functions read what it recorded. Both reach it through exported functions
 * looked up by name, so the script goes in before the run and the log is read after.
 */
#include "effects/tests/PluginTestHost.h"

#include "core/RKServiceRegistry.h"
#include "media/RKDVDrawPort.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/loom/foundation/LMPropertyList.h"

#include <fstream>

namespace fs = std::filesystem;

PluginTestServices::PluginTestServices()
{
    RKInstallMediaLayerServices(this);
    RKInstallShellServices(this);
    RKInstallTimelineServices(this);
}

PluginTestServices::~PluginTestServices()
{
    // Clears the pointers so that the core does not keep a destroyed object. Earlier services are
    // not put back, so two of these must not overlap.
    RKInstallMediaLayerServices(nullptr);
    RKInstallShellServices(nullptr);
    RKInstallTimelineServices(nullptr);
}

Ptr PluginTestServices::newColorDVFrame(uint8_t format, const RGBColor* colour)
{
    return reinterpret_cast<Ptr>(RKNewColorDVFrame(format, colour));
}

fs::path EchoPlugInPath() { return TORVEL_ECHO_PLUGIN; }

fs::path MakePluginBundle(const fs::path& folder, const PluginBundleSpec& spec, const fs::path& plugin)
{
    const fs::path bundle = folder / (spec.name + ".bundle");
    fs::create_directories(bundle / "Resources");
    fs::copy_file(plugin, bundle / "Echo.so", fs::copy_options::overwrite_existing);
    // The executable's name must match the copy made above, or the bundle's code cannot be found.
    LMPropertyList::Dictionary info{{"LCBundleExecutable", "Echo.so"},
                                    {"LCBundleIdentifier", "org.torvel.test." + spec.name},
                                    {"LCBundlePackageType", spec.packageType},
                                    {"LCBundleSignature", spec.creator}};
    LMPropertyList(info).writeFile(bundle / "Info.plist");
    auto array = [](const std::vector<std::string>& names) {
        LMPropertyList::Array out;
        for (const auto& n : names)
            out.emplace_back(n);
        return LMPropertyList(out);
    };
    // An empty list writes no file at all, which differs from a file with an empty array.
    if (!spec.menuNames.empty())
        LMPropertyList(LMPropertyList::Dictionary{{"menuName", array(spec.menuNames)}})
            .writeFile(bundle / "Resources" / "EnumeratedStrings.plist");
    if (!spec.programmerNames.empty())
        LMPropertyList(LMPropertyList::Dictionary{{"programmerName", array(spec.programmerNames)}})
            .writeFile(bundle / "Resources" / "nonLocEnumStrings.plist");
    std::ofstream conf(bundle / "EchoPlugIn.conf");
    for (const auto& line : spec.table)
        conf << line << "\n";
    return bundle;
}

void ScriptEcho(LMBundle* bundle, const EchoScript& script)
{
    // The compiler cannot check this cast; the signature must match the plug-in's export.
    auto* set = reinterpret_cast<void (*)(const EchoScript*)>(bundle->functionPointerForName("EchoPlugInScript"));
    // Leaves this function only; the calling test goes on.
    ASSERT_NE(nullptr, set);
    set(&script);
}

const EchoLog& EchoLogOf(LMBundle* bundle)
{
    auto* get = reinterpret_cast<const EchoLog* (*)()>(bundle->functionPointerForName("EchoPlugInLog"));
    return *get();
}

std::vector<int> EchoMessages(LMBundle* bundle)
{
    // Copied out, so later messages do not alter the result.
    const EchoLog& log = EchoLogOf(bundle);
    return std::vector<int>(log.messages, log.messages + log.count);
}

std::unique_ptr<_PluginRec> NewPluginRecord(LMBundle* bundle, std::int16_t index, std::uint8_t kind)
{
    auto record = std::make_unique<_PluginRec>();
    record->bundle = bundle;
    record->index = index;
    record->kind = kind;
    record->itemType = kRKPluginItem;
    record->programmerName = LMMake<LMString>("Echo " + std::to_string(index));
    record->menuName = record->programmerName;
    // Resolved at once, so the record can be called without a separate loading step.
    record->entry = reinterpret_cast<RKPluginMain>(bundle->functionPointerForName("main"));
    return record;
}
