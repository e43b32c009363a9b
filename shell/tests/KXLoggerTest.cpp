/*
 * Exercises the shell's record log through its public calls: each test builds a logger on a folder
 * of its own, adds records, and checks what printing or saving then gives back. The constructor's
 * second argument is the permission to log at all; under that permission, a setting stored in the
 * user defaults decides whether the log starts switched on. That setting outlives a single logger,
 * so the fixture removes it before each test. Printed text is captured and cut into lines, so the
 * expected strings fix the layout: an empty line, a separator, then one line per record.
 */
#include "shell/KXLogger.h"
#include "shell/tests/ShellTestSupport.h"

#include "platform/loom/foundation/LMUserDefaults.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ShellTest::S;

// What print writes, read back through a temporary stream.
std::string printed(KXLogger& log)
{
    std::FILE* stream = std::tmpfile();
    log.print(stream);
    // The same stream goes from writing to reading, and C asks for a flush or a repositioning
    // between the two; the rewind also brings the position back to the first byte.
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    // A count of 0 at the end of the stream ends the loop; the last, shorter block is added by its
    // real length n.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, stream))
        text.append(buffer, n);
    std::fclose(stream);
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty element, so the text of one printed record gives three lines,
    // and empty text gives none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class KXLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder "logs" is only named here, so a test can see whether the logger makes it.
        mFolder = ShellTest::freshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) / "logs";
        LMUserDefaults::standardUserDefaults().removeObjectForKey(KXLogger::kEnabledKey);
    }
    fs::path mFolder;
};

TEST_F(KXLoggerTest, RingWrapsAtOneThousand)
{
    KXLogger log(S(mFolder.string()).get(), true);
    log.enable(true);
    ASSERT_TRUE(log.enabled());
    EXPECT_TRUE(fs::is_directory(mFolder)); // made when switched on
    log.setContextEnabled(true, 3);
    // Exactly 1000 records take the next slot from 0 round to 0 again, so the slot alone can't
    // tell a full ring from an empty one; wrapped() does.
    for (int i = 0; i < 1000; ++i)
        log.log(S("r" + std::to_string(i)).get(), nullptr, 3);
    EXPECT_EQ(log.nextSlot(), 0u);
    EXPECT_TRUE(log.wrapped());
    // A wrapped ring whose next slot is 0 prints 0 to 999 in order.
    std::vector<std::string> lines = linesOf(printed(log));
    // 1000 records plus the empty line and the separator.
    ASSERT_EQ(lines.size(), 1002u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "- - -");
    EXPECT_EQ(lines[2], "    0,  3, r0 ");
    // The first five characters are the number column; the comparison starts after it.
    EXPECT_EQ(lines[1001].substr(5), ",  3, r999 ");

    // The 1001st record goes over r0 in slot 0, so the next slot becomes 1 while the count stays
    // at 1000.
    log.log(S("r1000").get(), nullptr, 3);
    EXPECT_EQ(log.nextSlot(), 1u);
    EXPECT_EQ(log.recordCount(), 1000u);
    lines = linesOf(printed(log));
    ASSERT_EQ(lines.size(), 1002u);
    EXPECT_EQ(lines[2], "    0,  3, r1 "); // the oldest is now the second record
    EXPECT_EQ(lines[1001].substr(5), ",  3, r1000 ");
}

TEST_F(KXLoggerTest, ContextsFilterOnlyWhenPrinting)
{
    KXLogger log(S(mFolder.string()).get(), true);
    log.enable(true);
    LMRef<LMString> object = S("the object");
    log.log(S("first").get(), object.get(), 1);
    log.log(S("hidden").get(), nullptr, 2);
    // A null text must leave no line, although its context is switched on below.
    log.log(nullptr, nullptr, 1);
    log.log(S("third").get(), nullptr, 1);

    // Every context off: nothing at all, not even the separator.
    EXPECT_EQ(printed(log), "");

    // Switching a context on twice must store it once; the count of 1 at the end, after context 1
    // is switched off, would otherwise be 2.
    log.setContextEnabled(true, 1);
    log.setContextEnabled(true, 1);
    // Starts at 99 so that the 0 expected below must have been written by the call.
    uint32_t index = 99;
    EXPECT_TRUE(log.getContextEnabled(1, &index));
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(log.getContextEnabled(2, nullptr));
    std::vector<std::string> lines = linesOf(printed(log));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "- - -");
    EXPECT_EQ(lines[2], "    0,  1, first, the object");
    EXPECT_EQ(lines[3].substr(5), ",  1, third ");

    // The record logged under context 2 before that context was on now appears: 4 lines become 5.
    log.setContextEnabled(true, 2);
    EXPECT_EQ(linesOf(printed(log)).size(), 5u);
    log.setContextEnabled(false, 1);
    EXPECT_EQ(log.getEnabledContexts()->count(), 1u);
}

TEST_F(KXLoggerTest, SwitchingOffKeepsRecordsAndTheSettingFollows)
{
    KXLogger log(S(mFolder.string()).get(), true);
    log.setContextEnabled(true, 0);
    log.enable(true);
    EXPECT_EQ(LMUserDefaults::standardUserDefaults().stringForKey(KXLogger::kEnabledKey)->utf8(), "lenabled");
    log.log(S("kept").get(), nullptr, 0);
    log.enable(false);
    EXPECT_EQ(LMUserDefaults::standardUserDefaults().stringForKey(KXLogger::kEnabledKey)->utf8(), "ldisabled");
    log.log(S("ignored").get(), nullptr, 0);
    EXPECT_EQ(printed(log), "");
    log.enable(true);
    // The empty line, the separator and "kept"; a stored "ignored" would make four.
    EXPECT_EQ(linesOf(printed(log)).size(), 3u);

    // A new log reads the stored setting.
    KXLogger second(S(mFolder.string()).get(), true);
    EXPECT_TRUE(second.enabled());
}

TEST_F(KXLoggerTest, WithoutPermissionEverythingIsIgnored)
{
    // The stored setting says on, so only the missing permission can hold this log off.
    LMUserDefaults::standardUserDefaults().setObject(S("lenabled").get(), KXLogger::kEnabledKey);
    KXLogger log(S(mFolder.string()).get(), false);
    EXPECT_FALSE(log.enabled());
    log.enable(true);
    EXPECT_FALSE(log.enabled());
    EXPECT_FALSE(fs::exists(mFolder));
    EXPECT_EQ(LMUserDefaults::standardUserDefaults().stringForKey(KXLogger::kEnabledKey)->utf8(), "lenabled");

    // A folder that cannot be made: stays off and says so.
    ShellTest::WriteFileText(mFolder.parent_path() / "blocker", "");
    // The parent is a plain file, so the folder can't be made. The setting still says on, so the
    // constructor tries, fails and stores the off value.
    KXLogger blocked(S((mFolder.parent_path() / "blocker" / "logs").string()).get(), true);
    EXPECT_FALSE(blocked.enabled());
    EXPECT_EQ(LMUserDefaults::standardUserDefaults().stringForKey(KXLogger::kEnabledKey)->utf8(), "ldisabled");
}

TEST_F(KXLoggerTest, SaveAppendsToADatedFileAndClears)
{
    KXLogger log(S(mFolder.string()).get(), true);
    log.enable(true);
    log.setContextEnabled(true, 4);
    log.log(S("one").get(), nullptr, 4);
    log.save();
    log.log(S("two").get(), nullptr, 4);
    log.save();
    EXPECT_EQ(log.recordCount(), 0u);
    std::string all;
    size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(mFolder)) {
        ++files;
        // With a start position of 0, rfind answers 0 only when the name begins with "log ".
        EXPECT_EQ(entry.path().filename().string().rfind("log ", 0), 0u);
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Both saves went in (one file when they fell in the same second).
    EXPECT_LE(files, 2u);
    EXPECT_NE(all.find(", one "), std::string::npos);
    EXPECT_NE(all.find(", two "), std::string::npos);

    // A file that cannot be opened keeps the records.
    log.log(S("three").get(), nullptr, 4);
    fs::permissions(mFolder, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser can write despite the mode bits, so the check runs only where the folder
    // really refuses writing.
    if (::access(mFolder.c_str(), W_OK) != 0) {
        log.save();
        EXPECT_EQ(log.recordCount(), 1u);
    }
    fs::permissions(mFolder, fs::perms::owner_all);
}

TEST_F(KXLoggerTest, DebugFolderDecidesDeveloperFeatures)
{
    fs::remove_all(ShellTest::home() / "magiclogfolder");
    EXPECT_EQ(KXLogger::debugLogFolder()->utf8(), (ShellTest::home() / "magiclogfolder").string());
    // The path is answered whether or not the folder exists, and presence is looked up at each
    // call: false here, true after the folder is made.
    EXPECT_FALSE(KXLogger::isDebugLogFolderPresent());
    fs::create_directories(ShellTest::home() / "magiclogfolder");
    EXPECT_TRUE(KXLogger::isDebugLogFolderPresent());
    fs::remove_all(ShellTest::home() / "magiclogfolder");
}

} // namespace
