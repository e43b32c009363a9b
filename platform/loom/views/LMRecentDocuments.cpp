/*
 * Records one opened document in the desktop's XML list of recent files. LMNoteRecentDocument
 * loads the list, or starts a new one when there is none, then finds or adds the bookmark for the
 * file's URL and, inside it, the entry for the calling program. The edited tree is turned into
 * text in memory, and replaceWhole swaps that in with a rename, so a reader sees either the old
 * list or the new one.
 */
#include "platform/loom/views/LMRecentDocuments.h"

#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

constexpr char kBookmarkNamespace[] = "http://www.freedesktop.org/standards/desktop-bookmarks";
constexpr char kMimeNamespace[] = "http://www.freedesktop.org/standards/shared-mime-info";

// UTC time with six decimals: the nanoseconds are divided by 1000, so 5,000,000 ns is written as
// ".005000Z".
std::string now()
{
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    tm utc{};
    gmtime_r(&time.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, time.tv_nsec / 1000);
    return text;
}

// A file URL as the desktop's own writers spell it: the unreserved
// characters, the sub-delimiters, ":", "@" and "/" stay, every other byte is
// escaped; so an entry they wrote for the same file is found again.
std::string fileURL(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The byte must be unsigned: a negative char would be invalid for isalnum and would index
    // before the start of hex. A space (0x20) becomes "%20".
    for (unsigned char c : path) {
        // The test for zero is needed because strchr also finds the terminating null of its
        // string.
        if (std::isalnum(c) || (c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c)))
            url += static_cast<char>(c);
        else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Writes the text beside the list and puts it in the list's place.
bool replaceWhole(const std::string& path, const std::string& text)
{
    // The temporary file lies in the same directory as the list, because rename cannot move a file
    // across file systems.
    const std::string temporary = path + ".torvel-" + std::to_string(::getpid());
    // O_EXCL makes the open fail if the name exists already, so nothing is written into a file
    // that was there before.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text; done counts the bytes written so far and the
        // loop goes on from there.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        done += static_cast<size_t>(wrote);
    }
    // The data is flushed to disk before the rename, so that a crash does not leave the list's
    // name on a file with its contents missing.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string LMRecentDocumentsPath()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the default below HOME is used.
    if (data && data[0] == '/')
        return std::string(data) + "/recently-used.xbel";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/recently-used.xbel";
}

bool LMNoteRecentDocument(const std::string& path, const std::string& mimeType, const std::string& application,
                          const std::string& exec)
{
    if (path.empty() || path[0] != '/' || application.empty())
        return false;
    const std::string list = LMRecentDocumentsPath();
    pugi::xml_document document;
    struct stat there {};
    // lstat does not follow links, so a symbolic link fails the regular file test below and is
    // refused.
    if (::lstat(list.c_str(), &there) == 0) {
        if (!S_ISREG(there.st_mode)) {
            std::fprintf(stderr, "Torvel: %s is not a plain file; the recent documents stay as they are\n", list.c_str());
            return false;
        }
        // By default pugixml drops the XML declaration while parsing; the extra flag keeps it in
        // the tree, so it is saved again with the rest.
        const pugi::xml_parse_result read = document.load_file(list.c_str(), pugi::parse_default | pugi::parse_declaration);
        if (!read || !document.child("xbel")) {
            std::fprintf(stderr, "Torvel: %s cannot be read (%s); it is left as it is\n", list.c_str(), read.description());
            return false;
        }
    } else {
        std::error_code error;
        // A failure here is not reported at once: the temporary file then cannot be created, and
        // replaceWhole returns false.
        std::filesystem::create_directories(std::filesystem::path(list).parent_path(), error);
        auto declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        auto root = document.append_child("xbel");
        root.append_attribute("version") = "1.0";
        root.append_attribute("xmlns:bookmark") = kBookmarkNamespace;
        root.append_attribute("xmlns:mime") = kMimeNamespace;
    }
    pugi::xml_node root = document.child("xbel");
    const std::string href = fileURL(path);
    const std::string time = now();
    // The match is on the exact URL text, which is why fileURL has to escape as the other writers
    // do.
    pugi::xml_node bookmark = root.find_child_by_attribute("bookmark", "href", href.c_str());
    if (!bookmark) {
        bookmark = root.append_child("bookmark");
        bookmark.append_attribute("href") = href.c_str();
        bookmark.append_attribute("added") = time.c_str();
        bookmark.append_attribute("modified") = time.c_str();
        bookmark.append_attribute("visited") = time.c_str();
    }
    // An entry found in the list gets new times here, while its "added" time stays.
    for (const char* name : {"modified", "visited"}) {
        pugi::xml_attribute attribute = bookmark.attribute(name);
        (attribute ? attribute : bookmark.append_attribute(name)) = time.c_str();
    }
    pugi::xml_node info = bookmark.child("info");
    if (!info)
        info = bookmark.append_child("info");
    pugi::xml_node metadata = info.find_child_by_attribute("metadata", "owner", "http://freedesktop.org");
    if (!metadata) {
        metadata = info.append_child("metadata");
        metadata.append_attribute("owner") = "http://freedesktop.org";
    }
    // pugixml does not resolve namespaces: the prefix is simply part of the name that is compared.
    pugi::xml_node mime = metadata.child("mime:mime-type");
    if (!mime)
        mime = metadata.append_child("mime:mime-type");
    (mime.attribute("type") ? mime.attribute("type") : mime.append_attribute("type")) = mimeType.c_str();
    pugi::xml_node applications = metadata.child("bookmark:applications");
    if (!applications)
        applications = metadata.append_child("bookmark:applications");
    pugi::xml_node ours = applications.find_child_by_attribute("bookmark:application", "name", application.c_str());
    if (!ours) {
        ours = applications.append_child("bookmark:application");
        ours.append_attribute("name") = application.c_str();
        // The command is stored only when the program's entry is created; later calls leave the
        // stored one unchanged.
        ours.append_attribute("exec") = ("'" + exec + "'").c_str();
        ours.append_attribute("modified") = time.c_str();
        // Starts at 0 because the increment below also runs for a new entry, which ends up with 1.
        ours.append_attribute("count") = 0;
    }
    (ours.attribute("modified") ? ours.attribute("modified") : ours.append_attribute("modified")) = time.c_str();
    // A missing attribute reads as 0, so the count becomes 1; a stored "4" becomes 5.
    pugi::xml_attribute count = ours.attribute("count");
    (count ? count : ours.append_attribute("count")) = count.as_int() + 1;

    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    if (!replaceWhole(list, text.str())) {
        std::fprintf(stderr, "Torvel: the recent documents could not be written to %s: %s\n", list.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}
