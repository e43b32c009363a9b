/*
 * Turns a music folder, or a property list file, into a dictionary of tracks and playlists, and
 * tells when that source last changed. SBReadLibraryDatabase chooses by what the path is: a file
 * is parsed as it stands, while a folder is walked, its sound files read through libavformat and
 * its playlists matched against the tracks found. SBLibraryModificationTime uses the same walk, so
 * both calls need the same limits to speak of the same files. Nothing is kept between calls, and
 * failures come back as null or nullopt.
 */
#include "platform/songbank/SBMusicLibrary.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/foundation/LMURL.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QStandardPaths>
#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The extensions passed in must be lower case with their dot, since only the path's side is
// lowered: "Song.MP3" is compared as ".mp3".
bool hasExtension(const fs::path& path, std::initializer_list<std::string_view> extensions)
{
    std::string ext = path.extension().string();
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of non-ASCII names can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

bool isSoundFile(const fs::path& path)
{
    return hasExtension(path, {".mp3", ".m4a", ".aac", ".aif", ".aiff", ".aifc", ".wav", ".flac", ".ogg", ".oga",
                               ".opus", ".wma", ".caf", ".mp2", ".m4b"});
}

bool isPlaylistFile(const fs::path& path)
{
    return hasExtension(path, {".m3u", ".m3u8"});
}

double modificationTime(const struct stat& info)
{
    return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// The entries of the walk that matter: regular sound files and playlists,
// in path order, and the latest modification time seen.
struct Walk {
    std::vector<fs::path> sounds;
    std::vector<fs::path> playlists;
    double latest = 0;
};

Walk walkFolder(const fs::path& root, const SBScanLimits& limits)
{
    Walk walk;
    struct stat info {};
    // stat follows a link here, so the root itself may be one, unlike the entries below it.
    if (::stat(root.c_str(), &info) == 0)
        walk.latest = modificationTime(info);
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    std::size_t seen = 0;
    // An error while advancing ends the walk, and what was found up to then is still returned.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Counts every entry, hidden and unrelated ones too, so the limit bounds the work done and
        // not just the results.
        if (++seen > limits.maxEntries)
            break;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        // lstat: a link is never followed, whatever it names.
        if (name.empty() || name[0] == '.' || ::lstat(path.c_str(), &info) != 0) {
            // Skipping the entry alone would not keep the iterator out of a hidden folder; its
            // recursion has to be turned off as well.
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // Folder times count because removing or renaming a file changes only the time of its
            // folder.
            walk.latest = std::max(walk.latest, modificationTime(info));
            // depth() is 0 for entries directly in the root. With maxDepth 1 no subfolder is
            // entered; with maxDepth 2 the root's subfolders are, but not the folders inside them.
            if (it.depth() + 1 >= limits.maxDepth)
                it.disable_recursion_pending();
            continue;
        }
        // Links end here too, since lstat reports the link and not its target.
        if (!S_ISREG(info.st_mode))
            continue;
        if (isSoundFile(path)) {
            walk.sounds.push_back(path);
            walk.latest = std::max(walk.latest, modificationTime(info));
        } else if (isPlaylistFile(path)) {
            walk.playlists.push_back(path);
            walk.latest = std::max(walk.latest, modificationTime(info));
        }
    }
    // Directory order is unspecified. Sorting gives an unchanged folder the same track numbers at
    // each scan.
    std::sort(walk.sounds.begin(), walk.sounds.end());
    std::sort(walk.playlists.begin(), walk.playlists.end());
    return walk;
}

std::string tagValue(const AVDictionary* metadata, const char* key)
{
    // Without flags av_dict_get matches the whole key and ignores case, so "TITLE" is found as
    // "title".
    const AVDictionaryEntry* entry = metadata ? av_dict_get(metadata, key, nullptr, 0) : nullptr;
    return entry && entry->value ? SBCleanTagText(entry->value) : std::string();
}

struct FormatCloser {
    // avformat_close_input frees the context and nulls the pointer it is given, which here is only
    // the local copy.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

// The paths an .m3u file lists, made absolute against its folder.
std::vector<fs::path> playlistEntries(const fs::path& file, const SBScanLimits& limits)
{
    std::vector<fs::path> entries;
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // An oversized or unreadable playlist gives no entries; scanFolder still lists it, empty.
    if (error || size > limits.maxPlaylistBytes)
        return entries;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Cleaning also removes the carriage return that CRLF files leave at the end of each line.
        const std::string text = SBCleanTagText(line);
        if (text.empty() || text[0] == '#')
            continue;
        fs::path entry;
        if (text.rfind("file:", 0) == 0) {
            LMRef<LMURL> url = LMURL::URLWithString(text);
            LMRef<LMString> path = url ? url->path() : nullptr;
            if (!path)
                continue;
            entry = path->utf8();
        } else {
            entry = text;
        }
        if (entry.is_relative())
            entry = file.parent_path() / entry;
        // Brings the path to the form of the keys in byPath. In /m/lists/a.m3u the line "../x.mp3"
        // becomes /m/x.mp3.
        entries.push_back(entry.lexically_normal());
    }
    return entries;
}

LMRef<LMDictionary> readDatabaseFile(const fs::path& path, const SBScanLimits& limits)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > limits.maxDatabaseBytes)
        return nullptr;
    // A parser exception becomes null, the same answer as for a file that is too large or can't be
    // read.
    try {
        LMRef<LMObject> root = LMPropertyList::readFile(path).toObject();
        return LMRef<LMDictionary>(LMCast<LMDictionary>(root.get()));
    } catch (...) {
        return nullptr;
    }
}

LMRef<LMDictionary> scanFolder(const fs::path& folder, const SBScanLimits& limits)
{
    std::error_code error;
    const fs::path root = fs::weakly_canonical(folder, error);
    const Walk walk = walkFolder(error ? folder : root, limits);
    auto tracks = LMMutableDictionary::dictionary();
    auto all = LMMutableArray::array();
    // Normalized path to Track ID, for resolving playlist entries once all tracks are known.
    std::map<fs::path, int64_t> byPath;
    // Numbers are given only to files that pass the checks: if the second of three can't be read,
    // the others get 1 and 2. A file added later can shift them, so an ID holds for one scan only.
    int64_t next = 1;
    for (const fs::path& file : walk.sounds) {
        std::optional<SBSongFacts> facts = SBReadSongFacts(file);
        // Missing facts give a null URL, so the one test below covers both failures.
        LMRef<LMURL> url = facts ? LMURL::fileURLWithPath(file.string()) : nullptr;
        if (!url)
            continue;
        const int64_t id = next++;
        auto track = LMMutableDictionary::dictionary();
        track->setObject(LMNumber::numberWithInteger(id), "Track ID");
        // A file without a title is named after the file: "01 Intro.mp3" becomes "01 Intro".
        track->setObject(LMString::string(facts->title.empty() ? SBCleanTagText(file.stem().string()) : facts->title),
                         "Name");
        if (!facts->artist.empty())
            track->setObject(LMString::string(facts->artist), "Artist");
        // Keeps the time in a signed 32-bit range, about 24.8 days in milliseconds.
        track->setObject(LMNumber::numberWithInteger(std::clamp<int64_t>(facts->milliseconds, 0, INT32_MAX)),
                         "Total Time");
        track->setObject(url->absoluteString(), "Location");
        // The key is the decimal text of the same number stored under "Track ID".
        tracks->setObject(track, std::to_string(id));
        all->addObject(LMDictionary::dictionaryWithObjects({{"Track ID", LMNumber::numberWithInteger(id)}}));
        byPath[file.lexically_normal()] = id;
    }
    auto playlists = LMMutableArray::array();
    // The master playlist comes first and holds every track in path order.
    playlists->addObject(LMDictionary::dictionaryWithObjects({{"Name", LMString::string("Library")},
                                                              {"Master", LMNumber::numberWithBool(true)},
                                                              {"Playlist Items", all}}));
    for (const fs::path& file : walk.playlists) {
        auto items = LMMutableArray::array();
        for (const fs::path& entry : playlistEntries(file, limits))
            if (auto found = byPath.find(entry); found != byPath.end())
                items->addObject(LMDictionary::dictionaryWithObjects({{"Track ID", LMNumber::numberWithInteger(found->second)}}));
        playlists->addObject(LMDictionary::dictionaryWithObjects(
            {{"Name", LMString::string(SBCleanTagText(file.stem().string()))}, {"Playlist Items", items}}));
    }
    return LMDictionary::dictionaryWithObjects({{"Major Version", LMNumber::numberWithInteger(1)},
                                                {"Tracks", tracks},
                                                {"Playlists", playlists}});
}

} // namespace

std::string SBCleanTagText(std::string_view bytes)
{
    std::string text;
    if (LMString::isValidUTF8(bytes)) {
        text.assign(bytes);
    } else {
        // Text that isn't valid UTF-8 is read as Latin-1, where each byte is its own code point.
        // Byte E9 becomes C3 A9.
        for (unsigned char c : bytes) {
            if (c < 0x80) {
                text.push_back(static_cast<char>(c));
            } else {
                text.push_back(static_cast<char>(0xC0 | (c >> 6)));
                text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    }
    std::string clean;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean.push_back(c);
    // Only spaces need trimming, as tabs and line ends are already gone.
    const auto first = clean.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    clean = clean.substr(first, clean.find_last_not_of(' ') - first + 1);
    if (clean.size() > 1024) {
        // Cut at a character's start.
        std::size_t end = 1024;
        // clean[end] is the first byte to be dropped. If a two-byte character occupies 1023 and
        // 1024, end steps back to 1023 and the whole character goes.
        while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80)
            --end;
        clean.resize(end);
    }
    return clean;
}

std::string SBDefaultLibraryURL()
{
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    std::error_code error;
    // The error_code overload keeps a missing folder from throwing; it simply counts as no
    // library.
    if (music.isEmpty() || !fs::is_directory(music.toStdString(), error))
        return {};
    LMRef<LMURL> url = LMURL::fileURLWithPath(music.toStdString());
    return url ? url->absoluteString()->utf8() : std::string();
}

std::optional<SBSongFacts> SBReadSongFacts(const fs::path& file)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0)
        return std::nullopt;
    // Takes ownership only after a successful open, because avformat_open_input frees the context
    // itself when it fails.
    std::unique_ptr<AVFormatContext, FormatCloser> context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0)
        return std::nullopt;
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // A file with a sound extension but no audio stream is not a song.
    if (index < 0)
        return std::nullopt;
    const AVStream* stream = context->streams[index];
    SBSongFacts facts;
    int64_t duration = 0;
    // The container's duration is in microseconds, so dividing by 1000 gives milliseconds. The
    // fallback converts from the stream's time base: 441000 ticks of 1/44100 s give 10000. If
    // neither is known the length stays 0.
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        duration = context->duration / (AV_TIME_BASE / 1000);
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    facts.milliseconds = duration;
    facts.title = tagValue(context->metadata, "title");
    // Some containers, Ogg among them, carry their tags on the stream and not on the file.
    if (facts.title.empty())
        facts.title = tagValue(stream->metadata, "title");
    facts.artist = tagValue(context->metadata, "artist");
    if (facts.artist.empty())
        facts.artist = tagValue(stream->metadata, "artist");
    return facts;
}

LMRef<LMDictionary> SBReadLibraryDatabase(const fs::path& path, const SBScanLimits& limits)
{
    std::error_code error;
    // status follows links, so a link to a folder is scanned like the folder itself.
    const fs::file_status status = fs::status(path, error);
    if (error)
        return nullptr;
    if (fs::is_directory(status))
        return scanFolder(path, limits);
    if (fs::is_regular_file(status))
        return readDatabaseFile(path, limits);
    return nullptr;
}

std::optional<double> SBLibraryModificationTime(const fs::path& path, const SBScanLimits& limits)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return walkFolder(path, limits).latest;
    if (S_ISREG(info.st_mode))
        return modificationTime(info);
    return std::nullopt;
}
