/*
 * Checks how opened documents are recorded in the desktop's shared recently-used.xbel list, which
 * other programs write too. The fixture points XDG_DATA_HOME at a temporary folder, so
 * LMNoteRecentDocument() works on a list the test controls, and restores the variable afterwards.
 * Tests usually write a starting list, note a document and then search the resulting text for
 * entries, counts and spellings. The last test covers refusals, where the existing content must
 * stay as it was, and the creation of a list that does not exist yet.
 */
#include "platform/loom/views/LMRecentDocuments.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using torvel::testsupport::ReadFileText;
using torvel::testsupport::TempFolder;
using torvel::testsupport::WriteFileText;

// Moves on by one character after each match, so overlapping matches count as well. Callers search
// for "<bookmark " with its trailing space, which leaves out "<bookmark:application" elements.
size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class RecentDocuments : public ::testing::Test {
protected:
    TempFolder data{"recent-documents"};
    // Stays empty when the variable was not set, so TearDown can tell "unset" from "set to an
    // empty value".
    std::optional<std::string> kept;
    std::string list;
    void SetUp() override
    {
        // The value is copied into a string before setenv, since the pointer from getenv may no
        // longer be valid after the environment changes.
        if (const char* value = std::getenv("XDG_DATA_HOME"))
            kept = value;
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        list = data / "recently-used.xbel";
    }
    // Runs even when an ASSERT ends the test early, and also undoes the second XDG_DATA_HOME value
    // set in the last test.
    void TearDown() override
    {
        if (kept)
            setenv("XDG_DATA_HOME", kept->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
};

TEST_F(RecentDocuments, OpenedDocumentsJoinTheListOnceEachBesideOtherProgramsEntries)
{
    EXPECT_EQ(LMRecentDocumentsPath(), list);
    // Another program's list, with an entry of its own.
    WriteFileText(list, R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///home/u/letter.txt" added="2026-01-01T00:00:00Z" modified="2026-01-01T00:00:00Z" visited="2026-01-01T00:00:00Z">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="text/plain"/>
      <bookmark:applications><bookmark:application name="Editor" exec="&apos;editor %u&apos;" modified="2026-01-01T00:00:00Z" count="3"/></bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)");
    ASSERT_TRUE(LMNoteRecentDocument("/home/u/My Trip & Co.TorvelProject", "inode/directory", "Torvel", "torvel %u"));
    ASSERT_TRUE(LMNoteRecentDocument("/home/u/My Trip & Co.TorvelProject", "inode/directory", "Torvel", "torvel %u"));
    ASSERT_TRUE(LMNoteRecentDocument("/home/u/Old.TorvelProj", "application/x-torvel-project", "Torvel", "torvel %u"));
    const std::string text = ReadFileText(list);
    // Three entries from four sources: the editor's letter, the trip noted twice but listed once,
    // and the old project.
    EXPECT_EQ(countOf(text, "<bookmark "), 3u) << text;
    // Two encodings are stacked: spaces become %20 in the URI, while "&" is legal there and is
    // escaped as &amp; for the XML attribute.
    EXPECT_EQ(countOf(text, "href=\"file:///home/u/My%20Trip%20&amp;%20Co.TorvelProject\""), 1u) << text;
    EXPECT_NE(text.find("name=\"Torvel\" exec=\"'torvel %u'\""), std::string::npos) << text;
    EXPECT_NE(text.find("count=\"2\""), std::string::npos) << "the second open counts" << text;
    EXPECT_NE(text.find("name=\"Editor\""), std::string::npos) << text;
    EXPECT_NE(text.find("count=\"3\""), std::string::npos) << text;
    EXPECT_NE(text.find("<mime:mime-type type=\"inode/directory\""), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(list.c_str(), &info), 0);
    // Masks off the file type bits; the list names private documents, so it must end up readable
    // and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RecentDocuments, EntriesAreSpelledAsTheDesktopSpellsThemAndFoundAgain)
{
    // The href must match byte for byte, or the same file would get a second entry. In "100%
    // #1?[x]" the percent sign becomes %25, the space %20, "#" %23, "?" %3F and the brackets %5B
    // and %5D. Parentheses and signs such as "!" and "+" stay as they are, and the é is encoded
    // per UTF-8 byte as %C3%A9.
    struct Case {
        const char* path;
        const char* href; // as written in the list
    } const cases[] = {
        {"/home/u/Trip (2).TorvelProject", "file:///home/u/Trip%20(2).TorvelProject"},
        {"/home/u/a!$&'*+,;=:@b", "file:///home/u/a!$&amp;'*+,;=:@b"},
        {"/home/u/100% #1?[x]", "file:///home/u/100%25%20%231%3F%5Bx%5D"},
        {"/home/u/\"<>\\^`{|}", "file:///home/u/%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"/home/u/Café", "file:///home/u/Caf%C3%A9"},
    };
    for (const Case& c : cases) {
        // The desktop wrote the entry first: the program's open is counted
        // on it, not added beside it.
        WriteFileText(list, std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href=")") + c.href + R"(" added="2026-01-01T00:00:00Z" modified="2026-01-01T00:00:00Z" visited="2026-01-01T00:00:00Z">
    <info><metadata owner="http://freedesktop.org"><mime:mime-type type="inode/directory"/>
      <bookmark:applications><bookmark:application name="Files" exec="&apos;files %u&apos;" modified="2026-01-01T00:00:00Z" count="1"/></bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)");
        ASSERT_TRUE(LMNoteRecentDocument(c.path, "inode/directory", "Torvel", "torvel %u")) << c.path;
        const std::string text = ReadFileText(list);
        // A differently spelled URI would show up here as a second bookmark.
        EXPECT_EQ(countOf(text, "<bookmark "), 1u) << c.path << "\n" << text;
        EXPECT_EQ(countOf(text, std::string("href=\"") + c.href + "\""), 1u) << c.path << "\n" << text;
        EXPECT_NE(text.find("name=\"Torvel\""), std::string::npos) << c.path << "\n" << text;
    }
}

TEST_F(RecentDocuments, ADamagedListOrOneThatIsNoFileIsLeftAlone)
{
    // Cut off inside an attribute, so it cannot be parsed. The call must report failure and keep
    // these bytes, as rewriting would discard whatever other programs had stored.
    WriteFileText(list, "<xbel><bookmark href=");
    EXPECT_FALSE(LMNoteRecentDocument("/home/u/A.TorvelProject", "inode/directory", "Torvel", "torvel %u"));
    EXPECT_EQ(ReadFileText(list), "<xbel><bookmark href=");

    std::filesystem::remove(list);
    WriteFileText(data / "elsewhere.xbel", "");
    // The list path is now a symbolic link. The call must refuse it and write nothing through to
    // the target.
    std::filesystem::create_symlink(data / "elsewhere.xbel", list);
    EXPECT_FALSE(LMNoteRecentDocument("/home/u/A.TorvelProject", "inode/directory", "Torvel", "torvel %u"));
    EXPECT_EQ(ReadFileText(data / "elsewhere.xbel"), "");

    // A list that is not there yet is made, with the folder above it.
    std::filesystem::remove(list);
    // Neither "new" nor "share" exists, so both levels have to be created. The changed variable
    // takes effect at the next call, so the list path must not be cached.
    setenv("XDG_DATA_HOME", (data / "new/share").c_str(), 1);
    EXPECT_TRUE(LMNoteRecentDocument("/home/u/A.TorvelProject", "inode/directory", "Torvel", "torvel %u"));
    EXPECT_NE(ReadFileText(data / "new/share/recently-used.xbel").find("file:///home/u/A.TorvelProject"),
              std::string::npos);
    // A file URI needs an absolute path, so a relative one is refused.
    EXPECT_FALSE(LMNoteRecentDocument("relative/A.TorvelProject", "inode/directory", "Torvel", "torvel %u"));
}

} // namespace
