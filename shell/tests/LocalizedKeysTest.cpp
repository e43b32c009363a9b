// Every text key the shell asks the application's tables for must be there:
// a missing one would show the user a blank.
#include "shell/StringUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(LocalizedKeysTest, EveryKeyTheShellAsksForIsInTheTable)
{
    const fs::path root = TORVEL_SHELL_SOURCE_ROOT;
    std::set<std::pair<std::string, int>> keys;
    // The iterator does not go into subfolders, so the string literals in shell/tests, this test's
    // own among them, are not collected as keys.
    for (const fs::directory_entry& entry : fs::directory_iterator(root / "shell")) {
        if (entry.path().extension() != ".cpp")
            continue;
        std::ifstream in(entry.path());
        std::string source(std::istreambuf_iterator<char>(in), {});
        // localizedString("key") and localizedStringFromEnumeration("name", index).
        for (const std::string call : {"localizedString(\"", "localizedStringFromEnumeration(\""}) {
            for (size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
                size_t start = at + call.size();
                size_t end = source.find('"', start);
                // An index of -1 marks a key from localizedString, so the loop below can tell it
                // from an enumeration entry, whose number starts at 0.
                int index = -1;
                // The length tells the two searched texts apart: 17 characters for the plain call,
                // 32 for the enumeration. For the latter, atoi reads past the blank after the
                // comma and stops at the bracket, so ", 3)" gives 3.
                if (call.size() > 20) {
                    size_t comma = source.find(',', end);
                    index = std::atoi(source.c_str() + comma + 1);
                }
                keys.emplace(source.substr(start, end - start), index);
            }
        }
    }
    // Without this floor a scan that matched nothing would leave the set empty, and the loop would
    // pass without checking a key.
    EXPECT_GE(keys.size(), 7u);
    for (const auto& [key, index] : keys) {
        SCOPED_TRACE(key);
        if (index < 0) {
            EXPECT_NE(StringUtil::localizedString(key)->utf8(), " ");
        } else {
            LMRef<LMString> entry = StringUtil::localizedStringFromEnumeration(key, index);
            EXPECT_TRUE(entry && !entry->empty());
        }
    }
    // The unit texts of the byte sizes.
    for (uint32_t unit = 0; unit < 3; ++unit)
        EXPECT_TRUE(StringUtil::localizedStringFromEnumeration("generalStrings", unit));
}

} // namespace
