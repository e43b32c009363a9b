/*
 * Turns mounted audio discs into playlists and keeps them listed for as long as the discs stay
 * mounted. Disk-mount messages arrive through the main run loop and are passed to an appear and an
 * unmount handler. On arrival a disc's contents are read from its .TOC.plist or, without one, its
 * ContentsDB.xml, and the resulting playlist goes into a registry keyed by disk identifier. Both
 * handlers change that shared registry first and only then tell the songbank data source, so the
 * source finds the new state when it looks. Input from the disc may be damaged: an unreadable file
 * or unusable entry is skipped rather than reported to the caller.
 */
#include "panes/KXAudioDiscs.h"

#include "panes/KXSongbankDataSource.h"

#include "platform/flint/FLRegularFiles.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/runloop/LMTimer.h"
#include "shell/StringUtil.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

KXDiscRegistry& registry()
{
    // Built on the first call, so no other static object's initialisation order matters; the
    // handlers and the query functions below all work on this one instance.
    static KXDiscRegistry discs;
    return discs;
}

// The file as a property list; none when it is not a plain file of a
// bounded size or does not read as one.
std::optional<LMPropertyList> readDiscFile(const std::string& path)
{
    std::string bytes;
    if (FLReadRegularFile(path, KXDiscFileMaxBytes, &bytes) != noErr)
        return std::nullopt;
    // Both parsers report bad input by throwing. Catching here means callers only have to deal
    // with an empty optional.
    try {
        return LMPropertyList::isBinary(bytes) ? LMPropertyList::fromBinary(bytes) : LMPropertyList::fromXML(bytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Torvel: %s does not read as a property list: %s\n", path.c_str(), error.what());
        return std::nullopt;
    }
}

// Reads an integer or a real and gives none for null or any other type, so the result of a failed
// find can be passed straight in.
std::optional<int64_t> numberOf(const LMPropertyList* value)
{
    if (!value)
        return std::nullopt;
    if (value->type() == LMPropertyList::Type::Integer) {
        try {
            return value->asInteger();
        } catch (const std::exception&) {
            // An integer that asInteger refuses still counts as present and becomes the largest
            // value, unlike a missing one.
            return std::numeric_limits<int64_t>::max();
        }
    }
    if (value->type() == LMPropertyList::Type::Real) {
        const double real = value->asReal();
        if (!std::isfinite(real))
            return std::nullopt;
        // Converting a double outside the 64-bit range is undefined in C++, so the value is
        // clamped to just inside it first; NaN and infinities were turned away above.
        return static_cast<int64_t>(std::clamp(real, -9.0e18, 9.0e18));
    }
    return std::nullopt;
}

// The pointer refers into the property list, so it is valid only while that list lives; null
// stands for a missing value or another type.
const std::string* textOf(const LMPropertyList* value)
{
    return value && value->type() == LMPropertyList::Type::String ? &value->asString() : nullptr;
}

const LMPropertyList::Array* arrayOf(const LMPropertyList* value)
{
    return value && value->type() == LMPropertyList::Type::Array ? &value->asArray() : nullptr;
}

// A block is a seventy-fifth of a second, taken as 13.333 ms; the count of
// blocks is a 32-bit signed number. A damaged table can give a negative
// length, which is kept at 0.
int32_t lengthOfBlocks(int64_t blocks)
{
    // Only the low 32 bits are kept and read as signed, so a count of 4294967295 becomes -1.
    const auto counted = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(blocks)));
    // Cuts to whole milliseconds and adds one: 75 blocks give 999.975, then 999, then 1000. Zero
    // blocks therefore give 1, not 0.
    const double ms = std::trunc(static_cast<double>(counted) * 13.333) + 1;
    // A count of -1 gives -13 + 1 = -12, which becomes 0. The upper limit matters because a large
    // 32-bit block count times 13.333 no longer fits the result type.
    return ms < 0 ? 0 : static_cast<int32_t>(std::min(ms, 2147483647.0));
}

// Decodes UTF-8 so that callers can cut text by characters instead of bytes. Input is not
// validated: malformed bytes give some code point, not an error.
std::u32string codePoints(const std::string& utf8)
{
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The mask strips the length bits of the lead byte. For C3 A9 the length is 2, C3 & 1F is
        // 3, and 3 shifted by six with 29 added in gives E9.
        char32_t c = length == 1 ? byte : byte & (0x7F >> length);
        // The size check stops a sequence cut off at the end of the text from reading past it; the
        // outer loop then ends because i moves beyond the size.
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

bool isBlank(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0xA0 ||
           c == 0x2028 || c == 0x2029 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}

std::u32string trimmed(std::u32string text)
{
    while (!text.empty() && isBlank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    return text.substr(start);
}

// The integer a text starts with, after blanks and a sign; 0 without one.
long long intValueOf(const std::u32string& text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == U'+' || text[i] == U'-'))
        negative = text[i++] == U'-';
    long long value = 0;
    // Limiting the value after each digit keeps the next multiplication by ten far from overflow,
    // however many digits follow. Results stay within plus or minus 2147483647, so callers may
    // narrow them to int.
    for (; i < text.size() && text[i] >= U'0' && text[i] <= U'9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - U'0'), std::numeric_limits<int32_t>::max());
    return negative ? -value : value;
}

long long intValueOf(const std::string& text)
{
    return intValueOf(codePoints(text));
}

// Cuts at the last dot only, and a name whose only dot comes first stays whole: ".TOC.plist" gives
// ".TOC", while ".TOC" is unchanged.
std::string withoutExtension(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool hasSuffix(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names come in the order the directory yields them, unsorted. A folder that can't be opened gives
// an empty list.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory)
        return names;
    while (dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

LMRef<PQSongbankPlaylistItem> discTrack(const std::string& artist, LMString* title, int32_t duration,
                                        const std::string& path)
{
    auto track = PQSongbankPlaylistItem::playlistItemWithTrackID(LMString::string().get(), LMString::string(artist).get(),
                                                                 title, duration, LMURL::fileURLWithPath(path).get());
    if (track)
        track->setIsOnCD(true);
    return track;
}

// Whether the title rule gives every track the table's title: the track
// files share one generic name with the number first or last.
bool sharesGenericName(const std::vector<std::string>& names)
{
    // The first name with a usable number fixes the mode and the common text, and each later name
    // is cut the same way and compared. "01 Track" and "02 Track" agree on "Track"; "01 Intro" and
    // "02 Outro" do not, so the files keep their own titles.
    enum class Mode { Undecided, NumberFirst, NumberLast } mode = Mode::Undecided;
    std::u32string common;
    for (const std::string& name : names) {
        const std::u32string stem = codePoints(withoutExtension(name));
        // Hidden files such as the table itself take no part in the comparison. The length check
        // also guarantees that the two-character cuts below stay within the stem.
        if (name.front() == '.' || stem.size() <= 2)
            continue;
        if (mode == Mode::Undecided) {
            if (intValueOf(stem.substr(0, 2)) != 0) {
                mode = Mode::NumberFirst;
                common = trimmed(stem.substr(2));
            } else if (intValueOf(stem.substr(stem.size() - 1)) != 0) {
                mode = Mode::NumberLast;
                common = trimmed(stem.substr(0, stem.size() - 2));
            }
            continue;
        }
        const std::u32string rest = mode == Mode::NumberFirst ? stem.substr(2) : stem.substr(0, stem.size() - 2);
        if (trimmed(rest) != common)
            return false;
    }
    // Without one numbered name there is no shared pattern, so an empty folder gives false.
    return mode != Mode::Undecided;
}

// A name from the contents database that stays one plain name.
bool isPlainName(const std::string& name)
{
    // The name becomes part of a path under the mount point: a slash or ".." could lead elsewhere,
    // and a NUL would end the path early in C calls.
    return name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The file at path is a plain file whose folder is the mount point itself.
bool isTrackFileOnDisc(const std::string& path, const std::string& mountPoint)
{
    if (!FLIsRegularFile(path))
        return false;
    std::error_code error;
    // Both paths are resolved before comparing, so a mount point reached through a symbolic link
    // still matches. A path that can't be resolved counts as not on the disc.
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error)
        return false;
    const std::filesystem::path mount = std::filesystem::canonical(mountPoint, error);
    return !error && file.parent_path() == mount;
}

} // namespace

std::string KXDefaultTrackName(long number)
{
    LMRef<LMString> format = StringUtil::localizedString("audioCDDefaultTrackNameFormat");
    // A result equal to the key or to the missing-text marker counts as no translation, and the
    // plain English name below is used, such as "Track 7".
    if (format && format->utf8() != "audioCDDefaultTrackNameFormat" && format->utf8() != StringUtil::kMissingText) {
        try {
            // The number is passed as a long, so the localized format has to accept one; a format
            // that throws also falls back to the plain name.
            return LMString::stringWithFormat(format->UTF8String(), number)->utf8();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Torvel: the track-name format does not take a number: %s\n", error.what());
        }
    }
    return "Track " + std::to_string(number);
}

// Lists the audio tracks of all sessions in table order. A track's length is known only once the
// next start or the session's leadout is read, so it is filled in afterwards on the last entry of
// the list.
std::vector<KXTOCTrack> KXTrackListFromTOC(const std::string& path)
{
    std::vector<KXTOCTrack> list;
    const std::optional<LMPropertyList> toc = readDiscFile(path);
    if (!toc || toc->type() != LMPropertyList::Type::Dictionary)
        return list;
    const LMPropertyList::Array* sessions = arrayOf(toc->find("Sessions"));
    if (!sessions)
        return list;
    for (const LMPropertyList& session : *sessions) {
        const std::optional<int64_t> leadout = numberOf(session.find("Leadout Block"));
        if (const LMPropertyList::Array* tracks = arrayOf(session.find("Track Array"))) {
            for (const LMPropertyList& track : *tracks) {
                const LMPropertyList* data = track.find("Data");
                // An entry counts as audio only when its Data flag is present and false. Others
                // take no place in the list, so positions count audio tracks alone.
                if (!data || data->type() != LMPropertyList::Type::Boolean || data->asBoolean())
                    continue;
                const std::optional<int64_t> point = numberOf(track.find("Point"));
                const std::optional<int64_t> start = numberOf(track.find("Start Block"));
                const std::optional<int32_t> startBlock =
                    start ? std::optional<int32_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*start))))
                          : std::nullopt;
                // The track files are found by their place in the list: an
                // entry without its number or its start keeps its place (its
                // title from that place) but gets no length of its own.
                KXTOCTrack entry;
                entry.title = LMString::string(
                    KXDefaultTrackName(point ? static_cast<long>(*point) : static_cast<long>(list.size() + 1)));
                if (point)
                    entry.startBlock = startBlock;
                // The previous track ends one block before this start. With starts 150 and 15150
                // that is 14999 blocks, or 199982 ms. The local startBlock is used, so an entry
                // without a number still ends the track before it.
                if (!list.empty() && list.back().startBlock && startBlock)
                    list.back().milliseconds =
                        lengthOfBlocks(static_cast<int64_t>(*startBlock) - 1 - *list.back().startBlock);
                list.push_back(std::move(entry));
            }
        }
        // The last track has no successor and runs to the leadout. Requiring an unset length keeps
        // a later session without audio tracks from replacing a length already found.
        if (!list.empty() && !list.back().milliseconds && list.back().startBlock && leadout)
            list.back().milliseconds =
                lengthOfBlocks(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(*leadout))) -
                               *list.back().startBlock);
    }
    return list;
}

// Matches files to table entries by inode number, not by name. A table that doesn't read gives an
// empty list, which rules out each file, so the result is an empty playlist and not null.
LMRef<PQSongbankPlaylist> KXReadTOCPlaylist(const std::string& mountPoint)
{
    auto playlist = LMMake<PQSongbankPlaylist>();
    const std::vector<KXTOCTrack> list = KXTrackListFromTOC(mountPoint + "/.TOC.plist");
    const std::vector<std::string> names = namesIn(mountPoint);
    const bool useListTitles = sharesGenericName(names);
    for (const std::string& name : names) {
        const std::string path = mountPoint + "/" + name;
        if (!LMString::isValidUTF8(path)) {
            std::fprintf(stderr, "fileSystemRepresentationWithPath returned NULL\n");
            continue;
        }
        struct stat info {};
        // A link, a folder, a FIFO or a device is never a track.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Inode 101 is track 1, 102 is track 2 and so on. The first test also keeps the unsigned
        // subtraction from wrapping round for smaller inodes.
        if (info.st_ino < 101 || info.st_ino - 100 > list.size())
            continue;
        const auto number = static_cast<long>(info.st_ino - 100);
        std::string title = name;
        // Removes the track's own number and the extension: with inode 103, "3 Song.aiff" becomes
        // "Song". A different leading number is left as part of the title.
        const std::string prefix = std::to_string(number) + " ";
        if (title.rfind(prefix, 0) == 0)
            title.erase(0, prefix.size());
        if (hasSuffix(title, ".aiff"))
            title.erase(title.size() - 5);
        const KXTOCTrack& entry = list[static_cast<std::size_t>(number - 1)];
        LMRef<LMString> shown = useListTitles ? entry.title : LMString::string(title);
        // A track whose length the table doesn't give is still listed, with a duration of 0.
        if (auto track = discTrack("", shown.get(), entry.milliseconds.value_or(0), path))
            playlist->addToPlaylist(track.get());
    }
    return playlist;
}

// Rebuilds each track's file name from its database entry and lists those whose file is found on
// the disc. Without a track array the playlist is empty; null is returned only when a Numeric Path
// holds a colon.
LMRef<PQSongbankPlaylist> KXReadContentsDBPlaylist(const std::string& mountPoint)
{
    auto playlist = LMMake<PQSongbankPlaylist>();
    const std::optional<LMPropertyList> contents = readDiscFile(mountPoint + "/ContentsDB.xml");
    const LMPropertyList::Array* tracks =
        contents && contents->type() == LMPropertyList::Type::Dictionary ? arrayOf(contents->find("tracks")) : nullptr;
    if (!tracks)
        return playlist;
    const std::size_t n = tracks->size();
    // The zero padding follows the number of entries, skipped ones included: with 12 tracks,
    // number 3 is written "03" and the file looked for is "03 Name.ext".
    const char* format = n <= 9 ? "%d" : n <= 99 ? "%02d" : n <= 999 ? "%03d" : "%04d";
    for (const LMPropertyList& track : *tracks) {
        if (track.type() != LMPropertyList::Type::Dictionary)
            continue;
        const LMPropertyList* numericPath = track.find("Numeric Path");
        std::string number;
        if (const std::string* text = textOf(numericPath)) {
            // One such entry rejects the whole disc, even when earlier tracks were already added;
            // the arrival handler then registers nothing.
            if (text->find(':') != std::string::npos)
                return nullptr;
            number = *text;
        } else if (const std::optional<int64_t> value = numberOf(numericPath)) {
            number = std::to_string(*value);
        } else {
            continue;
        }
        const std::string* name = textOf(track.find("Name"));
        const std::string* extension = textOf(track.find("File Extension"));
        const std::string* artist = textOf(track.find("Artist"));
        const int64_t duration = numberOf(track.find("Total Time")).value_or(0);
        if (!name || !extension || !isPlainName(*name) || !isPlainName(*extension) || name->empty())
            continue;
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, format, static_cast<int>(intValueOf(number)));
        const std::string path = mountPoint + "/" + formatted + " " + *name + "." + *extension;
        // Clamped before narrowing so that an oversized duration stays large instead of wrapping;
        // a missing one was read as 0 and is skipped next.
        const auto milliseconds = static_cast<int32_t>(std::clamp<int64_t>(duration, INT32_MIN, INT32_MAX));
        if (milliseconds == 0 || !isTrackFileOnDisc(path, mountPoint))
            continue;
        if (auto entry = discTrack(artist ? *artist : std::string(), LMString::string(*name).get(), milliseconds, path))
            playlist->addToPlaylist(entry.get());
    }
    return playlist;
}

const KXDiscRegistry& KXAudioDiscRegistry()
{
    return registry();
}

// Compares by identity, so another playlist with the same tracks is not listed, and null gives
// false.
bool KXAudioDiscIsListed(const PQSongbankPlaylist* playlist)
{
    return playlist && std::any_of(registry().begin(), registry().end(),
                                   [&](const auto& disc) { return disc.second.get() == playlist; });
}

// Drops the registry's references without telling the data source, unlike the unmount handler.
void KXClearAudioDiscRegistry()
{
    registry().clear();
}

void KXAudioDiscAppeared(const char* diskIdentifier, uint32_t flags, const char* mountPoint, const char*, const char*,
                         uint32_t reachable)
{
    LMRef<LMString> identifier = LMString::stringWithUTF8String(diskIdentifier);
    LMRef<LMString> mount = LMString::stringWithUTF8String(mountPoint);
    // A mount path of one character or less, such as "/", can't be a disc's own folder. The disc
    // flag and a nonzero reachable value are required before the disc is touched.
    if (!identifier || !mount || mount->length() <= 1 || !(flags & kDiskArbIsCompactDisc) || reachable == 0)
        return;
    const std::string& point = mount->utf8();
    LMRef<PQSongbankPlaylist> playlist;
    struct stat info {};
    // The table of contents wins when both files exist. A disc with neither leaves the playlist
    // null and is ignored.
    if (::lstat((point + "/.TOC.plist").c_str(), &info) == 0)
        playlist = KXReadTOCPlaylist(point);
    else if (::lstat((point + "/ContentsDB.xml").c_str(), &info) == 0)
        playlist = KXReadContentsDBPlaylist(point);
    if (!playlist)
        return;
    playlist->setEjectableMountPoint(mount.get());
    std::string name = std::filesystem::path(point).filename();
    // A trailing slash makes filename() empty: for "/Volumes/Disc/" the parent path is
    // "/Volumes/Disc", which gives "Disc".
    if (name.empty())
        name = std::filesystem::path(point).parent_path().filename();
    playlist->setPlaylistName(LMString::string(name).get());

    KXDiscRegistry& discs = registry();
    auto known = std::find_if(discs.begin(), discs.end(), [&](const auto& disc) { return disc.first == identifier->utf8(); });
    // A second arrival under the same identifier replaces the playlist in place, so the registry
    // never holds two entries for one disk.
    if (known != discs.end())
        known->second = playlist;
    else
        discs.emplace_back(identifier->utf8(), playlist);
    std::fprintf(stderr, "Torvel: the audio disc \"%s\" (%s) lists %u tracks\n", name.c_str(),
                 identifier->UTF8String(), static_cast<unsigned>(playlist->fullCount()));
    KXSongbankDataSource* source = KXSongbankDataSource::sharedInstance();
    if (!source)
        return;
    source->discsChanged();
    // Selection is left to a timer that carries the playlist, not done inside this callback. The
    // shared data source is fetched again when the timer fires, because it may be gone by then.
    LMTimer::scheduledTimerWithTimeInterval(
        1.0, [](LMTimer* timer) {
            if (KXSongbankDataSource* shared = KXSongbankDataSource::sharedInstance())
                shared->selectPlaylistWhenHaveProject(timer);
        },
        true, playlist);
}

void KXAudioDiscUnmounted(const char* diskIdentifier, int32_t, const char*)
{
    // The identifier reads as UTF-8 here as on arrival.
    LMRef<LMString> identifier = LMString::stringWithUTF8String(diskIdentifier);
    if (!identifier)
        return;
    KXDiscRegistry& discs = registry();
    auto known = std::find_if(discs.begin(), discs.end(), [&](const auto& disc) { return disc.first == identifier->utf8(); });
    // Unmount messages also come for disks that were never registered, and those leave the data
    // source undisturbed.
    if (known == discs.end())
        return;
    // Holds its own reference, because erasing the entry releases the registry's and the name is
    // still read afterwards.
    LMRef<PQSongbankPlaylist> playlist = known->second;
    discs.erase(known);
    const std::string name = playlist->playlistName() ? playlist->playlistName()->utf8() : std::string();
    std::fprintf(stderr, "Torvel: the audio disc \"%s\" (%s) left\n", name.c_str(), identifier->UTF8String());
    if (KXSongbankDataSource* source = KXSongbankDataSource::sharedInstance()) {
        source->discsChanged();
        source->updateInterface();
    }
}

void KXHandleDiskMountMessage(DiskArbPort*, const DiskArbMessage& message, void*)
{
    DiskArbHandleMsg(message);
}

// Needs a main run loop that runs, since messages reach the two handlers only through it. Without
// a port nothing is registered and no discs are listed.
void KXRegisterDiskMountHandlers()
{
    DiskArbPort* port = DiskArbStart();
    if (!port)
        return;
    // The casts to void* hide the signatures from the compiler, so each handler's parameter list
    // must be kept exactly as the service calls it for that message.
    DiskArbAddCallbackHandler(kDiskArbDiskAppeared, reinterpret_cast<void*>(&KXAudioDiscAppeared), true);
    DiskArbAddCallbackHandler(kDiskArbUnmountPostNotify, reinterpret_cast<void*>(&KXAudioDiscUnmounted), false);
    // Comes after both handlers are added, so the flags sent take both into account.
    DiskArbUpdateClientFlags();
    if (!DiskArbAddPortToMainRunLoop(port, &KXHandleDiskMountMessage, nullptr))
        std::fprintf(stderr, "Torvel: audio discs will not be listed: no run-loop source for the disk-mount service\n");
}
