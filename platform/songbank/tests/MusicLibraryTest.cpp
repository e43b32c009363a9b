// The music folder walked into the library database: tags, lengths that
// agree with ffprobe, links, FIFOs and damaged files left out, playlists
// from .m3u files, and the library's modification time.
#include "platform/songbank/SBMusicLibrary.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMURL.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>

using namespace torvel::testsupport;
namespace fs = std::filesystem;

namespace {

// ffmpeg synthesises a 440 Hz tone of the given length, so the tests carry no sound files of their
// own. The helper returns void because ASSERT_EQ leaves by a plain return; a failed run shows
// ffmpeg's error text.
void makeSong(const std::string& path, const std::vector<std::string>& options, double seconds = 2)
{
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
    // ffmpeg applies options to the file named after them, so these must follow the input and
    // precede the output path to shape the written song.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    const ToolResult made = RunTool(argv);
    ASSERT_EQ(made.status, 0) << made.err;
}

// csv=p=0 makes ffprobe print the bare number, which std::stod reads up to the line end. With no
// output std::stod throws, and the test fails there.
double probedSeconds(const std::string& path)
{
    return std::stod(RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}).out);
}

// Title -> track dictionary.
std::map<std::string, LMDictionary*> tracksByTitle(LMDictionary* database)
{
    // The pointers are borrowed from the database, which must outlive the map. Tracks with equal
    // titles fall onto one entry, so the map's size counts titles rather than tracks.
    std::map<std::string, LMDictionary*> found;
    auto* tracks = database->objectForKeyOfClass<LMDictionary>("Tracks");
    for (const auto& [key, value] : tracks->entries())
        if (auto* track = LMCast<LMDictionary>(value.get()))
            found[track->objectForKeyOfClass<LMString>("Name")->utf8()] = track;
    return found;
}

} // namespace

TEST(MusicLibrary, FolderWalkedIntoTheDatabaseForm) {
    TempFolder folder("songbank");
    const std::string music = folder / "Music";
    fs::create_directories(music + "/Album/Disc");
    makeSong(music + "/Album/tagged.m4a",
             {"-metadata", "title=Blue Train", "-metadata", "artist=The Walkers", "-c:a", "aac"});
    // No artist tag, for the check below that the key is then absent rather than empty; 3.5
    // seconds sets its length apart from the 2-second songs.
    makeSong(music + "/Album/Disc/mono.wav", {"-ac", "1", "-metadata", "title=Mono Song"}, 3.5);
    // Without a title the name must come from the file, and its space has to survive the trip
    // through the file URL.
    makeSong(music + "/plain song.mp3", {"-ar", "44100", "-c:a", "libmp3lame"});
    ASSERT_TRUE(WriteFileText(music + "/damaged.mp3", std::string(4000, '\xff')));
    ASSERT_TRUE(WriteFileText(music + "/notes.txt", "not a song"));
    // Opening a FIFO for reading blocks until a writer comes, so a walk that tried this entry for
    // its extension would hang.
    ASSERT_EQ(::mkfifo((music + "/pipe.mp3").c_str(), 0600), 0);
    // Both links lead to songs already in the folder. If followed, they would add tracks with
    // titles already present, which the title map would hide but the master playlist's count of 3
    // would not.
    fs::create_symlink(music + "/Album/tagged.m4a", music + "/link.m4a");
    fs::create_directory_symlink(music + "/Album", music + "/Looped");
    makeSong(music + "/.hidden.wav", {});
    // Four entries: a relative path ending in CR LF, an absolute path, one that climbs out of the
    // folder and one that names no file. The first two are library tracks, hence the 2 items
    // expected below.
    ASSERT_TRUE(WriteFileText(music + "/Road Trip.m3u",
                              "#EXTM3U\n#EXTINF:2,x\nAlbum/Disc/mono.wav\r\n" + music + "/plain song.mp3\n"
                              "../outside.mp3\nmissing.mp3\n"));
    ASSERT_TRUE(WriteFileText(music + "/Nothing.m3u8", "elsewhere.mp3\n"));

    LMRef<LMDictionary> database = SBReadLibraryDatabase(music);
    ASSERT_TRUE(database);
    EXPECT_EQ(LMCast<LMNumber>(database->objectForKey("Major Version"))->integerValue(), 1);
    auto tracks = tracksByTitle(database.get());
    ASSERT_EQ(tracks.size(), 3u) << database->description();
    ASSERT_TRUE(tracks.count("Blue Train") && tracks.count("Mono Song") && tracks.count("plain song"));
    EXPECT_EQ(tracks["Blue Train"]->objectForKeyOfClass<LMString>("Artist")->utf8(), "The Walkers");
    EXPECT_FALSE(tracks["Mono Song"]->objectForKey("Artist"));
    for (const auto& [title, file] : std::map<std::string, std::string>{
             {"Blue Train", "/Album/tagged.m4a"}, {"Mono Song", "/Album/Disc/mono.wav"}, {"plain song", "/plain song.mp3"}}) {
        LMRef<LMURL> url = LMURL::URLWithString(tracks[title]->objectForKeyOfClass<LMString>("Location")->utf8());
        ASSERT_TRUE(url && url->path()) << title;
        // Both sides are made canonical so that a temporary folder reached through a link still
        // compares equal.
        EXPECT_EQ(fs::weakly_canonical(url->path()->utf8()), fs::weakly_canonical(music + file)) << title;
        const double ms = LMCast<LMNumber>(tracks[title]->objectForKey("Total Time"))->integerValue();
        // Compressed formats work in whole frames: an MP3 frame of 1152 samples at 44100 Hz lasts
        // about 26 ms, so 0.06 s allows for roughly two.
        EXPECT_NEAR(ms / 1000.0, probedSeconds(music + file), 0.06) << title;
    }

    auto* playlists = database->objectForKeyOfClass<LMArray>("Playlists");
    ASSERT_EQ(playlists->count(), 3u);
    auto* master = LMCast<LMDictionary>(playlists->objectAtIndex(0));
    EXPECT_TRUE(LMCast<LMNumber>(master->objectForKey("Master"))->boolValue());
    EXPECT_EQ(master->objectForKeyOfClass<LMArray>("Playlist Items")->count(), 3u);
    // Playlists in name order; only the entries that are library tracks.
    auto* empty = LMCast<LMDictionary>(playlists->objectAtIndex(1));
    EXPECT_EQ(empty->objectForKeyOfClass<LMString>("Name")->utf8(), "Nothing");
    EXPECT_EQ(empty->objectForKeyOfClass<LMArray>("Playlist Items")->count(), 0u);
    auto* trip = LMCast<LMDictionary>(playlists->objectAtIndex(2));
    EXPECT_EQ(trip->objectForKeyOfClass<LMString>("Name")->utf8(), "Road Trip");
    auto* items = trip->objectForKeyOfClass<LMArray>("Playlist Items");
    ASSERT_EQ(items->count(), 2u);
    auto idOf = [](LMDictionary* track) { return LMCast<LMNumber>(track->objectForKey("Track ID"))->integerValue(); };
    // Items are matched by Track ID, in the order the .m3u lists them: mono.wav, then the plain
    // song.
    EXPECT_EQ(LMCast<LMNumber>(LMCast<LMDictionary>(items->objectAtIndex(0))->objectForKey("Track ID"))->integerValue(),
              idOf(tracks["Mono Song"]));
    EXPECT_EQ(LMCast<LMNumber>(LMCast<LMDictionary>(items->objectAtIndex(1))->objectForKey("Track ID"))->integerValue(),
              idOf(tracks["plain song"]));
}

TEST(MusicLibrary, LimitsAndModificationTime) {
    TempFolder folder("songbank");
    const std::string music = folder / "Music";
    fs::create_directories(music + "/a/b/c");
    makeSong(music + "/top.wav", {});
    // Three folders down, so a depth limit of 2 leaves top.wav alone, while the default of 8
    // reaches both.
    makeSong(music + "/a/b/c/deep.wav", {});
    SBScanLimits shallow;
    shallow.maxDepth = 2;
    EXPECT_EQ(tracksByTitle(SBReadLibraryDatabase(music, shallow).get()).size(), 1u);
    EXPECT_EQ(tracksByTitle(SBReadLibraryDatabase(music).get()).size(), 2u);

    const std::optional<double> before = SBLibraryModificationTime(music);
    ASSERT_TRUE(before);
    // UTIME_OMIT leaves the access time as it is. The cast drops the fraction: 1000.7 gives 1100
    // against an expected 1100.7, within the tolerance of 1.0. A file's new time does not touch
    // its folder's, so the later result must come from deep.wav itself.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*before) + 100, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (music + "/a/b/c/deep.wav").c_str(), times, 0), 0);
    EXPECT_NEAR(*SBLibraryModificationTime(music), *before + 100, 1.0);

    // Nothing there, a FIFO, and a file that is no property list.
    EXPECT_FALSE(SBLibraryModificationTime(folder / "none"));
    EXPECT_FALSE(SBReadLibraryDatabase(folder / "none"));
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(SBReadLibraryDatabase(folder / "fifo"));
    EXPECT_FALSE(SBLibraryModificationTime(folder / "fifo"));
    ASSERT_TRUE(WriteFileText(folder / "junk.xml", "<plist><dict><key>Tracks"));
    EXPECT_FALSE(SBReadLibraryDatabase(folder / "junk.xml"));
}

TEST(MusicLibrary, DatabaseFileReadAsPropertyList) {
    TempFolder folder("songbank");
    const std::string file = folder / "Library.xml";
    // plistlib writes XML unless told otherwise. The track's Location names a file the test does
    // not make, yet the track is expected in the result.
    const ToolResult made = RunTool({"python3", "-c",
                                     "import plistlib,sys; plistlib.dump({'Major Version': 1, 'Tracks': {'7': "
                                     "{'Track ID': 7, 'Name': 'Song', 'Location': 'file:///x.mp3'}}, 'Playlists': []}, "
                                     "open(sys.argv[1], 'wb'))",
                                     file});
    ASSERT_EQ(made.status, 0) << made.err;
    LMRef<LMDictionary> database = SBReadLibraryDatabase(file);
    ASSERT_TRUE(database);
    EXPECT_EQ(tracksByTitle(database.get()).count("Song"), 1u);
    EXPECT_TRUE(SBLibraryModificationTime(file));
}

TEST(MusicLibrary, TagTextCleaned) {
    // The literal "B\x01" "C\x7f" is in two pieces because a hex escape takes in all hex digits
    // that follow, and C is one.
    const struct {
        std::string in, out;
    } cases[] = {
        {"  Caf\xc3\xa9  ", "Caf\xc3\xa9"},        // UTF-8 kept, trimmed
        {"Caf\xe9", "Caf\xc3\xa9"},                // Latin-1 read as such
        {"A\tB\x01" "C\x7f", "ABC"},               // control characters dropped
        {"   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SBCleanTagText(c.in), c.out) << c.in;
    // 1023 + 2 + 2 = 1027 bytes. A cut at exactly 1024 would split the two-byte character, so it
    // must go whole, leaving 1023.
    const std::string cut = SBCleanTagText(std::string(1023, 'a') + "\xc3\xa9zz");
    EXPECT_EQ(cut.size(), 1023u);
}
