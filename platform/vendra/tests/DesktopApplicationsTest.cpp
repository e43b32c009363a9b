/*
 * Checks how Exec lines are split and filled, and how codes, identifiers and URLs follow the
 * desktop's mailto default. The second part runs on a private desktop: the fixture points the XDG
 * variables at a temporary folder and puts them back afterwards. It asks the real xdg-mime, so
 * that program must be installed.
 */
#include "platform/flint/FourCharCode.h"
#include "platform/vendra/OtherApplicationUtil.h"
#include "platform/vendra/VDDesktop.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

TEST(DesktopEntries, ExecLinesTakeArgumentsAsElements)
{
    struct Case {
        const char* exec;
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    // The "sh -c" case reads, without the C++ escapes, sh -c "echo \"$1\"" %u: the quoted part
    // becomes one word with its inner quotes kept, and "$(id)" arrives as plain text in an element
    // of its own. In the case before it no code takes the argument, so "x" is added at the end.
    const Case cases[] = {
        {"mailer %u", {"mailto:a?subject=x y"}, {"mailer", "mailto:a?subject=x y"}},
        {"mailer --compose %U --x", {"a", "b c"}, {"mailer", "--compose", "a", "b c", "--x"}},
        {"mailer %f", {}, {"mailer"}},
        {"mailer --file=%f", {"/t/a b"}, {"mailer", "--file=/t/a b"}},
        {"\"/opt/my mail/run\" -i %i %c %k 100%%", {"x"}, {"/opt/my mail/run", "-i", "100%", "x"}},
        {"sh -c \"echo \\\"$1\\\"\" %u", {"$(id)"}, {"sh", "-c", "echo \"$1\"", "$(id)"}},
        {"mailer \"unclosed", {"x"}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VDExecArguments(c.exec, c.arguments), c.expected) << c.exec;
}

// A desktop of the test's own: its data and configuration folders, entries
// in them, and the mailto default set through xdg-mime.
class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"};
        // Unset and empty variables are both saved as empty text, which TearDown takes as the sign
        // to unset them. Both methods must list the names in the same order, since the values are
        // matched by index.
        for (int i = 0; i < 3; ++i)
            saved[i] = std::getenv(names[i]) ? std::getenv(names[i]) : "";
        std::filesystem::create_directories(folder / "data/applications");
        std::filesystem::create_directories(folder / "config");
        std::filesystem::create_directories(folder / "system");
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (folder / "system").c_str(), 1);
        // The first code names one entry; the second names one that is not installed and then
        // falls back on the mailto default.
        ASSERT_TRUE(WriteFileText(folder / "table", "# test table\nCSOm eudora.desktop\nemal missing.desktop "
                                                    "default:x-scheme-handler/mailto\n"));
        OtherApplicationUtil::setCreatorTablePath(folder / "table");
    }
    void TearDown() override
    {
        // Without this, later tests in the same process would look for a table in a folder that
        // belonged to this one.
        OtherApplicationUtil::setCreatorTablePath("");
        const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"};
        for (int i = 0; i < 3; ++i) {
            if (saved[i].empty())
                ::unsetenv(names[i]);
            else
                ::setenv(names[i], saved[i].c_str(), 1);
        }
    }
    // The extra lines land in the "[Desktop Entry]" group because they come last. A failed
    // assertion here leaves only this helper; the test itself goes on.
    void entry(const std::string& id, const std::string& extra = "")
    {
        ASSERT_TRUE(WriteFileText(folder / ("data/applications/" + id),
                                  "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=true %u\n" + extra));
    }
    void setDefault(const std::string& id)
    {
        // This is the file in the configuration folder where xdg-mime looks up the user's
        // defaults.
        WriteFileText(folder / "config/mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/mailto=" + id + "\n");
    }
    TempFolder folder{"vendra-desktop"};
    std::array<std::string, 3> saved;
};

TEST_F(DesktopFixture, MailCreatorFollowsTheDesktopDefault)
{
    // No default: no mail creator, and no application for either code.
    EXPECT_EQ(OtherApplicationUtil::creatorForDefaultMailClient(), 0u);
    EXPECT_FALSE(OtherApplicationUtil::doesAppExistWithCreator(FourCC("emal")));

    entry("stubmail.desktop");
    setDefault("stubmail.desktop");
    // The checks below lean on this answer, so the test stops here if xdg-mime gives another.
    ASSERT_EQ(VDDefaultApplicationForType("x-scheme-handler/mailto"), "stubmail.desktop");
    // No line lists stubmail.desktop by name, so the code comes from the line with the "default:"
    // entry.
    EXPECT_EQ(OtherApplicationUtil::creatorForDefaultMailClient(), FourCC("emal"));
    // The line's first entry, missing.desktop, is passed over because no file has that name.
    EXPECT_EQ(OtherApplicationUtil::desktopEntryForCreator(FourCC("emal")), "stubmail.desktop");
    EXPECT_FALSE(OtherApplicationUtil::doesAppExistWithCreator(FourCC("CSOm")));
    EXPECT_EQ(OtherApplicationUtil::urlForDefaultAppWhichHandlesURL("mailto:someone@example.com"),
              folder / "data/applications/stubmail.desktop");

    // A default the table lists by name gives that code; a hidden entry
    // is not there.
    entry("eudora.desktop");
    setDefault("eudora.desktop");
    // The "emal" line would match through its default as well, but the name comes first.
    EXPECT_EQ(OtherApplicationUtil::creatorForDefaultMailClient(), FourCC("CSOm"));
    entry("eudora.desktop", "Hidden=true\n");
    // The handler must be an installed, shown entry before the table is even read.
    EXPECT_EQ(OtherApplicationUtil::creatorForDefaultMailClient(), 0u);
    // The slash alone rules this identifier out, before any folder is searched.
    EXPECT_FALSE(VDDesktopEntryPath("../applications/eudora.desktop"));
}
