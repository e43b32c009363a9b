// Discovery over a fixture tree of bundles made around the echo plug-in:
// package types and creators, the "Loom" rule, groups, duplicates, nested
// folders, refusals, the built-in speed effect, legacy names, positions, and
// the transition tests.
#include "effects/tests/PluginTestHost.h"

#include "core/RKClip.h"
#include "core/RKListItem.h"
#include "effects/RKPluginFrames.h"
#include "effects/KXFrameworkEffects.h"
#include "effects/RKPluginLists.h"
#include "platform/loom/foundation/LMBundle.h"
#include "testsupport/TempFolder.h"

#include <cstdlib>
#include <fstream>

namespace {

using torvel::testsupport::TempFolder;

// The records that came from bundles under root (and those without a
// bundle), leaving out what the application's own plug-in folder adds; a
// header stays when one of its members does.
std::vector<std::string> MenuNamesUnder(_PluginRec* list, const std::filesystem::path& root)
{
    auto kept = [&](const _PluginRec* r) {
        return !r->bundle || r->bundle->bundlePath().string().rfind(root.string(), 0) == 0;
    };
    std::vector<std::string> names;
    for (auto* r = list; r; r = static_cast<_PluginRec*>(r->next)) {
        bool keep = !r->isGroupHeader && kept(r);
        for (auto* m = list; r->isGroupHeader && m; m = static_cast<_PluginRec*>(m->next))
            keep = keep || (m->groupHeader == r && !m->isGroupHeader && kept(m));
        if (keep)
            names.push_back((r->isGroupHeader ? "header " : "") + r->menuName->utf8());
    }
    return names;
}

std::int16_t PositionOf(_PluginRec* list, const _PluginRec* record)
{
    std::int16_t position = 0;
    for (auto* r = list; r; r = static_cast<_PluginRec*>(r->next), ++position)
        if (r == record)
            return position;
    return -1;
}

TEST(PluginLists, DiscoveryOverAFixtureTree)
{
    TempFolder data("torvel-plugin-tree");
    const std::filesystem::path root = std::filesystem::path(data.path()) / "Torvel" / "Plug-Ins";
    std::filesystem::create_directories(root / "More");
    const auto echo = EchoPlugInPath();
    auto make = [&](const std::filesystem::path& folder, PluginBundleSpec spec) { MakePluginBundle(folder, spec, echo); };
    make(root, {"Stylize", "fltr", "Qlmk", {"B", "C", "A"}, {"pB", "pC", "pA"},
                {"1 105 0 Stylize", "2 105 0 Stylize", "3 105 0 Stylize"}});
    make(root, {"Wrong", "fltr", "XXXX", {"Wrong creator"}, {"pWrong"}, {"1 105 0"}});
    make(root, {"Loomish", "fltr", "Qlmk", {"First", "Second"}, {"pFirst", "LoomSecond"}, {"1 105 0", "2 105 0"}});
    make(root, {"Solo", "fltr", "Qlmk", {"Sharpen"}, {"pSharpen"}, {"1 105 0"}});
    make(root, {"Twice", "fltr", "Qlmk", {"Sharpen again"}, {"pSharpen"}, {"1 105 0"}});
    make(root, {"Old", "fltr", "Qlmk", {"Old"}, {"pOld"}, {"1 105 10"}});
    make(root, {"Kindless", "fltr", "Qlmk", {"Kindless"}, {"pKindless"}, {"1 0 0"}});
    make(root / "More", {"Nested", "fltr", "Qlmk", {"Nested"}, {"pNested"}, {"1 105 0"}});
    make(root / "Stylize.bundle", {"Inner", "fltr", "Qlmk", {"Inner"}, {"pInner"}, {"1 105 0"}});
    make(root, {"Moves", "tran", "Qlmk", {"Push", "Cross Dissolve Fast"}, {"Push", "Cross Dissolve Fast"},
                {"1 102 0", "2 103 0"}});
    make(root, {"Titles", "titl", "Qlmk", {"Centered Title"}, {"Centered Title"}, {"1 101 0"}});
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    PluginTestServices services;
    services.strings["Fast_Slow_Reverse"] = "Fast/Slow/Reverse";
    services.strings["KestrelEffectsGroup"] = "Video Effects";
    RKBuildPluginLists();
    RKBuildPluginLists(); // once per run
    unsetenv("XDG_DATA_HOME");

    // The application's own plug-ins (the built-in bundles) are listed too;
    // only the fixture's are looked at here. The framework's effects have a
    // group of their own (one of them has a plug-in's name).
    EXPECT_EQ((std::vector<std::string>{"Fast/Slow/Reverse", "First", "Nested", "Sharpen", "header Stylize", "A",
                                        "B", "C", "header Video Effects", "Blur", "Brightness and Contrast",
                                        "Edge Detection", "Sharpen"}),
              MenuNamesUnder(gRKEffectPlugins, root));
    EXPECT_EQ((std::vector<std::string>{"Cross Dissolve Fast", "Push"}), MenuNamesUnder(gRKTransitionPlugins, root));
    EXPECT_EQ((std::vector<std::string>{"Centered Title"}), MenuNamesUnder(gRKTitlePlugins, root));

    _PluginRec* speed = RKFindPluginByName("Fast_Slow_Reverse");
    ASSERT_NE(nullptr, speed);
    EXPECT_TRUE(RKIsPluginLoaded(speed));
    EXPECT_FALSE(RKUsesDVFramesDirectly(speed)) << "the speed effect draws its frames even in a DV project";
    EXPECT_TRUE(RKUsesDVFramesDirectly(RKFindPluginByName("pA")));
    EXPECT_EQ(kRKPluginKindEffect, speed->kind);
    EXPECT_EQ(nullptr, speed->entry);
    EXPECT_FALSE(RKIsPluginLoaded(RKFindPluginByName("pA")));
    // The framework's effects are built in, the plug-in of the same name is
    // not.
    _PluginRec* edges = RKFindPluginByName("Edge Detection");
    ASSERT_NE(nullptr, edges);
    EXPECT_TRUE(RKIsPluginLoaded(edges));
    EXPECT_TRUE(KXIsFrameworkEffectPlugin(edges));
    EXPECT_EQ(kRKPluginKindEffect, edges->kind);
    EXPECT_FALSE(KXIsFrameworkEffectPlugin(speed));
    EXPECT_FALSE(KXIsFrameworkEffectPlugin(RKFindPluginByName("pSharpen")));
    EXPECT_FALSE(RKIsPluginLoaded(RKFindPluginByName("pSharpen")));
    // The parameter dialog for a selected entry that is no framework effect
    // is not shown: the container comes back empty.
    for (_PluginRec* entry : {RKFindPluginByName("pA"), speed}) {
        RKDeselectAllListItems(gRKEffectPlugins);
        entry->selected = 1;
        KSAtomContainer container = nullptr;
        ASSERT_EQ(noErr, KSNewAtomContainer(&container));
        EXPECT_EQ(noErr, KXRunEffectParameterDialog(&container));
        EXPECT_EQ(0, KSCountChildrenOfType(container, kParentAtomIsContainer, kEffectWhatAtom));
        KSDisposeAtomContainer(container);
        entry->selected = 0;
    }
    _PluginRec* a = RKFindPluginByName("pA");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(3, a->index);
    EXPECT_EQ("Stylize", a->groupName->utf8());
    ASSERT_NE(nullptr, a->groupHeader);
    EXPECT_EQ(kRKPluginItem, a->groupHeader->itemType);

    struct Lookup {
        const char* name;
        const char* found; // programmer name, or null
    };
    // Found by programmer name (the built-in titles may answer "Centered Title").
    for (const Lookup& l : {Lookup{"Cross Dissolve", "Cross Dissolve Fast"}, Lookup{"Title Fade", "Centered Title"},
                            Lookup{"Cross Dissolve 2", nullptr}, Lookup{"pInner", nullptr},
                            Lookup{"pWrong", nullptr}, Lookup{"LoomSecond", nullptr}, Lookup{"pOld", nullptr},
                            Lookup{"pKindless", nullptr}, Lookup{"pNested", "pNested"}}) {
        SCOPED_TRACE(l.name);
        _PluginRec* r = RKFindPluginByName(l.name);
        if (!l.found) {
            EXPECT_EQ(nullptr, r);
            continue;
        }
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(l.found, r->programmerName->utf8());
    }
    // Positions count every record, headers included, and the kind must match.
    EXPECT_EQ(nullptr, RKGetPluginByKindAndIndex(kRKPluginKindTransitionAtStart, 0)) << "a kind 103 plug-in there";
    EXPECT_EQ(RKFindPluginByName("Cross Dissolve Fast"), RKGetPluginByKindAndIndex(kRKPluginKindTransitionBetween, 0));
    EXPECT_EQ(RKFindPluginByName("Push"),
              RKGetPluginByKindAndIndex(kRKPluginKindTransitionAtStart,
                                        PositionOf(gRKTransitionPlugins, RKFindPluginByName("Push"))));
    EXPECT_EQ(nullptr, RKGetPluginByKindAndIndex(kRKPluginKindTransitionBetween,
                                                 PositionOf(gRKTransitionPlugins, RKFindPluginByName("Push"))));
    EXPECT_EQ(RKFindPluginByName("pA"), RKGetPluginByKindAndIndex(kRKPluginKindEffect, 5));
    EXPECT_EQ(nullptr, RKGetPluginByKindAndIndex(99, 0));

    // Transition clips and their neighbours.
    struct Need {
        const char* plugin;
        std::uint8_t reversed;
        bool before, after;
    };
    for (const Need& n : {Need{"Push", 0, false, true}, Need{"Push", 1, true, false},
                          Need{"Cross Dissolve Fast", 0, true, true}}) {
        SCOPED_TRACE(std::string(n.plugin) + (n.reversed ? " reversed" : ""));
        RKEffectRecord effect;
        effect.plugin = RKFindPluginByName(n.plugin);
        _RKClip clip{};
        clip.effect = &effect;
        clip.reverseDirection = n.reversed;
        EXPECT_EQ(n.before, RKTransitionNeedsClipBefore(&clip));
        EXPECT_EQ(n.after, RKTransitionNeedsClipAfter(&clip));
        clip.effect = nullptr;
    }
    _RKClip plain{};
    plain.framesTakenAfter = 3;
    EXPECT_FALSE(RKTransitionNeedsClipBefore(&plain));
    EXPECT_TRUE(RKTransitionNeedsClipAfter(&plain));
    EXPECT_FALSE(RKTransitionNeedsClipBefore(nullptr));
}

// A user's plug-in folder holds whatever was put there: links that loop or
// lead nowhere, a file named like a bundle, odd names. None of them stops
// the scan; the bundles around them are still found.
TEST(PluginLists, ScanGoesOnPastLoopingLinksAndOddEntries)
{
    TempFolder data("torvel-plugin-hostile");
    namespace fs = std::filesystem;
    const fs::path root = fs::path(data.path()) / "Plug-Ins";
    fs::create_directories(root / "Deeper");
    const auto echo = EchoPlugInPath();
    MakePluginBundle(root / "Deeper", {"Deep", "fltr", "Qlmk", {"Deep"}, {"pHostileDeep"}, {"1 105 0"}}, echo);
    MakePluginBundle(root, {"Zed; $(x) \"q\"", "fltr", "Qlmk", {"Zed"}, {"pHostileZed"}, {"1 105 0"}}, echo);
    fs::create_symlink("Loop.bundle", root / "Loop.bundle");
    fs::create_symlink("Cycle", root / "Cycle");
    fs::create_symlink("Again", root / "Deeper" / "Again");
    fs::create_symlink("nowhere", root / "Gone.bundle");
    std::ofstream(root / "File.bundle") << "not a bundle";
    PluginTestServices services;
    ASSERT_NO_THROW(RKScanPluginFolder(root));
    auto listed = [](const char* name) {
        for (auto* r = gRKEffectPlugins; r; r = static_cast<_PluginRec*>(r->next))
            if (r->programmerName && r->programmerName->utf8() == name)
                return true;
        return false;
    };
    EXPECT_TRUE(listed("pHostileZed"));
    EXPECT_TRUE(listed("pHostileDeep"));
}

// A bundle whose code does not load (here not code at all) is left out
// with a line in the log naming it and why; the scan goes on.
TEST(PluginLists, ABundleWhoseCodeWillNotLoadIsLoggedAndLeftOut)
{
    TempFolder data("torvel-plugin-broken");
    namespace fs = std::filesystem;
    const fs::path root = fs::path(data.path()) / "Plug-Ins";
    fs::create_directories(root);
    const auto echo = EchoPlugInPath();
    const fs::path broken =
        MakePluginBundle(root, {"Broken", "fltr", "Qlmk", {"Broken"}, {"pBrokenCode"}, {"1 105 0"}}, echo);
    std::ofstream(broken / "Echo.so", std::ios::trunc) << "not code";
    MakePluginBundle(root, {"Whole", "fltr", "Qlmk", {"Whole"}, {"pWholeCode"}, {"1 105 0"}}, echo);
    PluginTestServices services;
    ::testing::internal::CaptureStderr();
    ASSERT_NO_THROW(RKScanPluginFolder(root));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Broken.bundle cannot be loaded"), std::string::npos) << log;
    EXPECT_NE(log.find("Echo.so"), std::string::npos) << log;
    auto listed = [](const char* name) {
        for (auto* r = gRKEffectPlugins; r; r = static_cast<_PluginRec*>(r->next))
            if (r->programmerName && r->programmerName->utf8() == name)
                return true;
        return false;
    };
    EXPECT_FALSE(listed("pBrokenCode"));
    EXPECT_TRUE(listed("pWholeCode"));
}

} // namespace
