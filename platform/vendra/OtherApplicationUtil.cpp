/*
 * Maps four-character codes to installed desktop entries and back through a text table, and finds
 * the entry that opens a URL. The table is read again on each lookup, so a changed path or file
 * counts from the next call. A code leads to the first of its entries that is installed, while the
 * mail lookup goes the other way, from the desktop's handler to a code.
 */
#include "platform/vendra/OtherApplicationUtil.h"

#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMBundle.h"
#include "platform/vendra/VDDesktop.h"

#include <QUrl>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace {

std::string& tablePathOverride()
{
    static std::string path;
    return path;
}

struct CreatorLine {
    uint32_t creator;
    std::vector<std::string> entries;
};

// Each line holds a four-character code and then its entries, split at white space. Without a main
// bundle or a table in it the result is empty, and each code is then unknown.
std::vector<CreatorLine> creatorTable()
{
    std::string path = tablePathOverride();
    if (path.empty()) {
        LMBundle* bundle = LMBundle::mainBundle();
        const auto found = bundle ? bundle->pathForResource("CreatorApplications", "table") : std::nullopt;
        if (!found)
            return {};
        path = found->string();
    }
    std::vector<CreatorLine> table;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        std::istringstream words(line);
        std::string code;
        words >> code;
        if (code.size() != 4)
            continue;
        CreatorLine entry{FourCC({code[0], code[1], code[2], code[3], '\0'}), {}};
        for (std::string word; words >> word;)
            entry.entries.push_back(word);
        table.push_back(std::move(entry));
    }
    return table;
}

constexpr std::string_view kDefaultPrefix = "default:";

// The desktop identifier an entry of the table stands for, when installed.
std::optional<std::string> installedEntry(const std::string& entry)
{
    std::optional<std::string> id = entry;
    // An entry such as "default:x-scheme-handler/mailto" stands for whatever the desktop answers
    // for that type at this moment; other entries are identifiers already.
    if (entry.starts_with(kDefaultPrefix))
        id = VDDefaultApplicationForType(entry.substr(kDefaultPrefix.size()));
    if (!id || !VDDesktopEntryPath(*id))
        return std::nullopt;
    return id;
}

} // namespace

void OtherApplicationUtil::setCreatorTablePath(std::string path)
{
    tablePathOverride() = std::move(path);
}

std::optional<std::string> OtherApplicationUtil::urlForDefaultAppWhichHandlesURL(const std::string& url)
{
    if (url.empty())
        return std::nullopt;
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return std::nullopt;
    std::string type;
    if (parsed.isLocalFile()) {
        const std::optional<std::string> answer =
            VDRunForOutput("xdg-mime", {"query", "filetype", parsed.toLocalFile().toStdString()}, 20);
        if (!answer)
            return std::nullopt;
        // The answer ends with a line break, which must not become part of the type asked for
        // below.
        type = answer->substr(0, answer->find('\n'));
    } else {
        type = "x-scheme-handler/" + parsed.scheme().toLower().toStdString();
    }
    const std::optional<std::string> id = VDDefaultApplicationForType(type);
    return id ? VDDesktopEntryPath(*id) : std::nullopt;
}

uint32_t OtherApplicationUtil::creatorForDefaultMailClient()
{
    const std::optional<std::string> handler = VDDefaultApplicationForType("x-scheme-handler/mailto");
    if (!handler || !VDDesktopEntryPath(*handler))
        return 0;
    const std::vector<CreatorLine> table = creatorTable();
    // The whole table is searched for the handler's own name before any "default:" entry counts,
    // so a line that names it wins even when it stands below the line with the default.
    for (const CreatorLine& line : table)
        for (const std::string& entry : line.entries)
            if (entry == *handler)
                return line.creator;
    for (const CreatorLine& line : table)
        for (const std::string& entry : line.entries)
            if (entry == std::string(kDefaultPrefix) + "x-scheme-handler/mailto")
                return line.creator;
    return 0;
}

std::optional<std::string> OtherApplicationUtil::desktopEntryForCreator(uint32_t creator)
{
    if (creator == 0)
        return std::nullopt;
    // Several lines may carry the same code; their entries are tried in the order of the file.
    for (const CreatorLine& line : creatorTable()) {
        if (line.creator != creator)
            continue;
        for (const std::string& entry : line.entries)
            if (std::optional<std::string> id = installedEntry(entry))
                return id;
    }
    return std::nullopt;
}

bool OtherApplicationUtil::doesAppExistWithCreator(uint32_t creator)
{
    return desktopEntryForCreator(creator).has_value();
}

bool OtherApplicationUtil::launchAppWithCreator(uint32_t creator)
{
    const std::optional<std::string> id = desktopEntryForCreator(creator);
    return id && VDStartDesktopEntry(*id, {});
}
