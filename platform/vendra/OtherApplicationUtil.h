#pragma once
// Which application of the desktop handles a URL, and the applications
// known by creator code: the table "CreatorApplications.table" of the main
// bundle names the desktop entries that stand for each code.
#include <cstdint>
#include <optional>
#include <string>

class OtherApplicationUtil {
public:
    // The desktop entry file of the application the desktop opens the URL
    // with (a scheme's handler, or a file's type's default); none for an
    // empty URL or when the desktop knows none.
    static std::optional<std::string> urlForDefaultAppWhichHandlesURL(const std::string& url);
    // The code of the application that handles mailto links: the code
    // whose table line lists the desktop's handler, else the code that
    // stands for the desktop's default handler; 0 when there is none.
    static uint32_t creatorForDefaultMailClient();
    static bool doesAppExistWithCreator(uint32_t creator);
    // Opens the application (its entry's command with no arguments).
    static bool launchAppWithCreator(uint32_t creator);
    // The desktop identifier of the installed application with the code.
    static std::optional<std::string> desktopEntryForCreator(uint32_t creator);
    // Tests read their own table; empty: the bundle's.
    static void setCreatorTablePath(std::string path);
};
