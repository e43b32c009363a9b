// The developer's Debug menu and logging contexts.
#include "shell/KXDebugFactory.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/loom/views/LMMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ShellTest::S;

// The factory's state outlives a single test, so it is reset both before and after each one.
// Whether the folder exists decides if there is a menu, so each test creates or removes it before
// first asking the factory for one.
class DebugFactoryTest : public ::testing::Test {
protected:
    fs::path folder = ShellTest::home() / "magiclogfolder";
    void SetUp() override { KXDebugFactory::resetForTesting(); }
    void TearDown() override
    {
        KXDebugFactory::resetForTesting();
        fs::remove_all(folder);
    }
    // Joins each title and tag into one string, such as "  clear 3403", so that comparing one
    // vector checks texts, tags and order together.
    static std::vector<std::string> titles(KXDynamicMenu* menu)
    {
        std::vector<std::string> found;
        for (const auto& item : menu->getMenu()->itemArray())
            found.push_back(item->title()->utf8() + " " + std::to_string(item->tag()));
        return found;
    }
};

TEST_F(DebugFactoryTest, WithoutTheFolderContextsAreNumberedButThereIsNoMenu)
{
    fs::remove_all(folder);
    EXPECT_EQ(KXDebugFactory::getDebugMenu(), nullptr);
    KXLogger* log = KXDebugFactory::getLogger();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(KXDebugFactory::registerContext(S("movie view").get()), 1u);
    // A null name adds no context and answers 0, the default context's number. The count of 2
    // below is therefore the default context and "movie view".
    EXPECT_EQ(KXDebugFactory::registerContext(nullptr), 0u);
    EXPECT_EQ(KXDebugFactory::contextCount(), 2u);
    uint32_t index = 0;
    // A newly registered context starts enabled, even without the folder.
    EXPECT_TRUE(log->getContextEnabled(1, &index));
    // The log cannot be switched on without its folder.
    log->enable(true);
    EXPECT_FALSE(log->enabled());
}

TEST_F(DebugFactoryTest, TheMenuHoldsItsItemsAndContextsStandBeforeClear)
{
    fs::create_directories(folder);
    KXDynamicMenu* menu = KXDebugFactory::getDebugMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->getMenu()->title()->utf8(), "Debug");
    // Registered after the menu was built, so its item has to be inserted into the existing menu.
    // Context 1 gets tag 3404 + 1 = 3405 and stands before "clear", although that item's tag,
    // 3403, is lower.
    EXPECT_EQ(KXDebugFactory::registerContext(S("timeline view").get()), 1u);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"KXLog Channels 0", "Logging 3400", "  show 3401", "  save 3402",
                                                      " - default context 3404", " - timeline view 3405",
                                                      "  clear 3403", "Toggle Video Standard 3451",
                                                      "Rebuild Timeline Movie 3455", "Dump gClipFiles to Log 3460"}));
    for (const auto& item : menu->getMenu()->itemArray())
        EXPECT_TRUE(item->isEnabled()) << item->title()->utf8();
    EXPECT_EQ(menu->getItem(3405)->state(), LMOnState);
    // The support library logs on no channel: there is nothing to list.
    EXPECT_EQ(menu->getItem(0)->submenu(), nullptr);
    LMMenuItem* added = KXDebugFactory::addDebugMenuItem(S("Extra").get(), nullptr, nullptr);
    ASSERT_NE(added, nullptr);
    // Added items continue the numbering of the contexts: 3404 and 3405 are taken, so this one
    // gets 3406.
    EXPECT_EQ(added->tag(), 3406);
    EXPECT_EQ(KXDebugFactory::addDebugMenuItem(nullptr, nullptr, nullptr), nullptr);
}

TEST_F(DebugFactoryTest, PicksToggleTheLogAndContextsAndTheirMarksFollowTheLog)
{
    fs::create_directories(folder);
    KXDynamicMenu* menu = KXDebugFactory::getDebugMenu();
    ASSERT_NE(menu, nullptr);
    KXLogger* log = KXDebugFactory::getLogger();
    LMMenuItem* logging = menu->getItem(KXDebugFactory::kLoggingTag);
    ASSERT_FALSE(log->enabled());
    // Were the pick to flip the mark instead, it would read on, turn it off and leave the log
    // disabled.
    logging->setState(LMOnState); // a stale mark: the log's state decides
    KXDebugFactory::handleDebugMenuPick(logging);
    EXPECT_TRUE(log->enabled());
    EXPECT_EQ(logging->state(), LMOnState);
    // The log has to be on by now for the string to be recorded; the count of 1 gives the clear
    // pick something to remove.
    KXDebugLogString("hello");
    EXPECT_EQ(log->recordCount(), 1u);
    KXDebugFactory::handleDebugMenuPick(menu->getItem(KXDebugFactory::kClearTag));
    EXPECT_EQ(log->recordCount(), 0u);
    KXDebugFactory::handleDebugMenuPick(logging);
    EXPECT_FALSE(log->enabled());
    EXPECT_EQ(logging->state(), LMOffState);

    // The log was switched off just above, so these picks show that a context and its mark toggle
    // independently of the log. The first context tag stands for context 0, the default one.
    LMMenuItem* context = menu->getItem(KXDebugFactory::kFirstContextTag);
    uint32_t index = 0;
    KXDebugFactory::handleDebugMenuPick(context);
    EXPECT_FALSE(log->getContextEnabled(0, &index));
    EXPECT_EQ(context->state(), LMOffState);
    KXDebugFactory::handleDebugMenuPick(context);
    EXPECT_TRUE(log->getContextEnabled(0, &index));
    EXPECT_EQ(context->state(), LMOnState);
}

} // namespace
