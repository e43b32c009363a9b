// Audio discs in the audio pane: the track list of a disc's table of
// contents, the playlist of its contents database, the rules that keep a
// reported disc out, the registry as discs come and go, the pane's popup
// and Eject button with discs and library playlists of one name, and real
// mounts seen by the disk-mount service and ejected (in a private mount
// namespace, where the machine allows one).
#include "panes/KXAudioDiscs.h"
#include "panes/KXSongbankDataSource.h"

#include "platform/diskarb/DiskArb.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace torvel::testsupport;
namespace fs = std::filesystem;
using PL = LMPropertyList;

namespace {

PL track(int64_t point, int64_t start, std::optional<bool> data = false)
{
    PL::Dictionary entry{{"Point", PL::integer(point)}, {"Start Block", PL::integer(start)}};
    if (data)
        entry["Data"] = PL::boolean(*data);
    return PL(entry);
}

// An audio track whose "Point" is missing.
PL unnumbered(int64_t start)
{
    return PL(PL::Dictionary{{"Start Block", PL::integer(start)}, {"Data", PL::boolean(false)}});
}

PL session(int64_t leadout, PL::Array tracks)
{
    return PL(PL::Dictionary{{"Leadout Block", PL::integer(leadout)}, {"Track Array", PL(std::move(tracks))}});
}

PL toc(PL::Array sessions)
{
    return PL(PL::Dictionary{{"Sessions", PL(std::move(sessions))}});
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct Shown {
    std::string title;
    int32_t ms;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> listed(const std::vector<KXTOCTrack>& list)
{
    std::vector<Shown> out;
    for (const KXTOCTrack& entry : list)
        out.push_back({entry.title->utf8(), entry.milliseconds.value_or(-1)});
    return out;
}

std::vector<std::string> titlesOf(const PQSongbankPlaylist* playlist)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; playlist && i < playlist->fullCount(); ++i)
        out.push_back(playlist->trackAtIndex(i)->title()->utf8());
    return out;
}

bool pumpUntil(const std::function<bool()>& done, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        LMRunLoop::currentRunLoop().runUntilDate(LMDate::dateWithTimeIntervalSinceNow(0.05).get());
    }
    return true;
}

// The program's folders for the process: none is the user's.
void useOwnFolders()
{
    static TempFolder home("audio-discs-home");
    static const bool set = [] {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        return true;
    }();
    (void)set;
    LMApplication::sharedApplication();
}

// A disc with a contents database: songs of one second each, named "1 A.aiff"...
void makeContentsDisc(const std::string& mount, const std::vector<std::string>& names)
{
    fs::create_directories(mount);
    PL::Array tracks;
    for (std::size_t i = 0; i < names.size(); ++i) {
        tracks.push_back(PL(PL::Dictionary{{"Numeric Path", PL(std::to_string(i + 1))}, {"Name", PL(names[i])},
                                           {"File Extension", PL("aiff")}, {"Total Time", PL::integer(1000)}}));
        writeText(mount + "/" + std::to_string(i + 1) + " " + names[i] + ".aiff", "x");
    }
    PL(PL::Dictionary{{"tracks", PL(std::move(tracks))}}).writeFile(mount + "/ContentsDB.xml");
}

bool privateMountsAllowed()
{
    return RunTool({"unshare", "-m", "true"}).status == 0;
}

// Runs one test of this program again in a private mount namespace, where a
// tmpfs counts as a disc and nothing mounted is seen by other processes.
ToolResult runInPrivateMounts(const std::string& test)
{
    return RunTool({"timeout", "300", "unshare", "-m", "--propagation", "private", "env", "TORVEL_IN_PRIVATE_MOUNTS=1",
                    "TORVEL_DISC_FILE_SYSTEMS=tmpfs", fs::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=" + test},
                   {.errorsToOutput = true});
}

} // namespace

class AudioDiscs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useOwnFolders(); }
    void SetUp() override { KXClearAudioDiscRegistry(); }
    void TearDown() override { KXClearAudioDiscRegistry(); }
    TempFolder folder{"audio-discs"};
};

TEST_F(AudioDiscs, TrackListsFromTablesOfContents) {
    // A track 75 blocks before the next lasts 987 ms, one 75 blocks before the
    // lead-out 1000 ms; data tracks and tracks without a "Data" entry are left
    // out; a later session's first track ends the earlier session's last.
    const struct {
        const char* what;
        PL plist;
        std::vector<Shown> expected;
    } cases[] = {
        {"two tracks", toc({session(150, {track(1, 0), track(2, 75)})}), {{"Track 1", 987}, {"Track 2", 1000}}},
        {"one track", toc({session(7500, {track(1, 0)})}), {{"Track 1", 99998}}},
        {"data and unmarked tracks", toc({session(300, {track(1, 0, true), track(2, 75, std::nullopt), track(3, 150)})}),
         {{"Track 3", 2000}}},
        {"two sessions", toc({session(1000, {track(1, 0)}), session(12075, {track(2, 12000)})}),
         {{"Track 1", 159983}, {"Track 2", 1000}}},
        {"a start after the lead-out", toc({session(10, {track(1, 75)})}), {{"Track 1", 0}}},
        {"no sessions", PL(PL::Dictionary{}), {}},
        {"sessions not a list", PL(PL::Dictionary{{"Sessions", PL("many")}}), {}},
        // An entry that lacks its number or its start keeps its place, so
        // that the tracks after it keep their own lengths; it has none.
        {"a start block as text", toc({session(150, {PL(PL::Dictionary{{"Point", PL::integer(1)}, {"Start Block", PL("0")},
                                                                          {"Data", PL::boolean(false)}}),
                                                    track(2, 75)})}),
         {{"Track 1", -1}, {"Track 2", 1000}}},
        {"a track without a number", toc({session(300, {track(1, 0), unnumbered(75), track(3, 150), track(4, 225)})}),
         {{"Track 1", 987}, {"Track 2", -1}, {"Track 3", 987}, {"Track 4", 1000}}},
        {"a last track without a number", toc({session(150, {track(1, 0), unnumbered(75)})}),
         {{"Track 1", 987}, {"Track 2", -1}}},
        {"a root that is a list", PL(PL::Array{PL("x")}), {}},
    };
    for (const auto& c : cases) {
        const std::string path = folder / ".TOC.plist";
        c.plist.writeFile(path);
        EXPECT_EQ(listed(KXTrackListFromTOC(path)), c.expected) << c.what;
    }

    // Damaged or special files read as an empty list, without waiting.
    writeText(folder / "damaged.plist", "<?xml version=\"1.0\"?><plist><dict><key>Sessions</key><array><dict>");
    EXPECT_TRUE(KXTrackListFromTOC(folder / "damaged.plist").empty());
    toc({session(150, {track(1, 0)})}).writeFile(folder / "real.plist");
    fs::create_symlink(folder / "real.plist", folder / "link.plist");
    EXPECT_TRUE(KXTrackListFromTOC(folder / "link.plist").empty());
    ASSERT_EQ(::mkfifo((folder / "fifo.plist").c_str(), 0600), 0);
    EXPECT_TRUE(KXTrackListFromTOC(folder / "fifo.plist").empty());
    EXPECT_TRUE(KXTrackListFromTOC(folder / "missing.plist").empty());
    // A list of tracks larger than any disc's is refused by its size.
    PL::Array many;
    for (int i = 0; i < 60000; ++i)
        many.push_back(track(i, i * 75));
    toc({session(60000 * 75, std::move(many))}).writeFile(folder / "huge.plist");
    ASSERT_GT(fs::file_size(folder / "huge.plist"), KXDiscFileMaxBytes);
    EXPECT_TRUE(KXTrackListFromTOC(folder / "huge.plist").empty());
}

TEST_F(AudioDiscs, ContentsDatabasePlaylists) {
    auto entry = [](std::string numeric, std::string name, int64_t ms, std::optional<std::string> artist = std::nullopt) {
        PL::Dictionary d{{"Numeric Path", PL(std::move(numeric))}, {"Name", PL(std::move(name))},
                         {"File Extension", PL("aiff")}, {"Total Time", PL::integer(ms)}};
        if (artist)
            d["Artist"] = PL(*artist);
        return PL(d);
    };
    auto disc = [&](const std::string& mount, PL::Array tracks) {
        fs::create_directories(mount);
        PL(PL::Dictionary{{"tracks", PL(std::move(tracks))}}).writeFile(mount + "/ContentsDB.xml");
    };
    auto padded = [&](int count, PL extra) {
        PL::Array tracks;
        for (int i = 1; i < count; ++i)
            tracks.push_back(entry(std::to_string(i + 20), "Filler", 1000));
        tracks.push_back(std::move(extra));
        return tracks;
    };

    // Twelve tracks: the seventh is "07 Name.aiff"; nine tracks: "7 Name.aiff".
    const std::string twelve = folder / "Twelve";
    disc(twelve, padded(12, entry("7", "Seventh", 4000, "The Band")));
    writeText(twelve + "/07 Seventh.aiff", "x");
    writeText(twelve + "/7 Seventh.aiff", "x");
    LMRef<PQSongbankPlaylist> playlist = KXReadContentsDBPlaylist(twelve);
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->fullCount(), 1u);
    PQSongbankPlaylistItem* song = playlist->trackAtIndex(0);
    EXPECT_EQ(song->URL()->path()->utf8(), twelve + "/07 Seventh.aiff");
    EXPECT_EQ(song->artist()->utf8(), "The Band");
    EXPECT_EQ(song->duration(), 4000);
    EXPECT_TRUE(song->isOnCD());
    const std::string nine = folder / "Nine";
    disc(nine, padded(9, entry("07", "Seventh", 4000)));
    writeText(nine + "/07 Seventh.aiff", "x");
    writeText(nine + "/7 Seventh.aiff", "x");
    playlist = KXReadContentsDBPlaylist(nine);
    ASSERT_TRUE(playlist && playlist->fullCount() == 1);
    EXPECT_EQ(playlist->trackAtIndex(0)->URL()->path()->utf8(), nine + "/7 Seventh.aiff");
    EXPECT_EQ(playlist->trackAtIndex(0)->artist()->utf8(), "");

    // Names that would leave the disc, links, FIFOs, missing files and
    // tracks of no length are left out; the rest stay in order.
    const std::string mixed = folder / "Mixed";
    disc(mixed, {entry("1", "../Outside", 1000), entry("2", "Link", 1000), entry("3", "Pipe", 1000),
                 entry("4", "Missing", 1000), entry("5", "Silent", 0), entry("6", "Kept", 2000),
                 entry("7", "a/b", 1000), entry("8", "..", 1000)});
    fs::create_directories(mixed + "/1 ..");
    writeText(folder / "Outside.aiff", "x");
    writeText(mixed + "/1 ../Outside.aiff", "x");
    writeText(folder / "target.aiff", "x");
    fs::create_symlink(folder / "target.aiff", mixed + "/2 Link.aiff");
    ASSERT_EQ(::mkfifo((mixed + "/3 Pipe.aiff").c_str(), 0600), 0);
    writeText(mixed + "/5 Silent.aiff", "x");
    writeText(mixed + "/6 Kept.aiff", "x");
    fs::create_directories(mixed + "/7 a");
    writeText(mixed + "/7 a/b.aiff", "x");
    playlist = KXReadContentsDBPlaylist(mixed);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(titlesOf(playlist.get()), std::vector<std::string>{"Kept"});

    // A numeric path with ":" gives no playlist at all; no "tracks" or a
    // damaged file an empty one.
    const std::string colon = folder / "Colon";
    disc(colon, {entry("1", "One", 1000), entry("1:2", "Two", 1000)});
    writeText(colon + "/1 One.aiff", "x");
    EXPECT_FALSE(KXReadContentsDBPlaylist(colon));
    const std::string empty = folder / "Empty";
    fs::create_directories(empty);
    PL(PL::Dictionary{{"title", PL("x")}}).writeFile(empty + "/ContentsDB.xml");
    playlist = KXReadContentsDBPlaylist(empty);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->fullCount(), 0u);
    writeText(empty + "/ContentsDB.xml", "\x00\x01 not a list");
    playlist = KXReadContentsDBPlaylist(empty);
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->fullCount(), 0u);
}

TEST_F(AudioDiscs, ReportedDiscsComeAndGo) {
    const std::string mount = folder / "Party Mix";
    fs::create_directories(mount);
    PL::Dictionary one{{"Numeric Path", PL("1")}, {"Name", PL("Opening")}, {"File Extension", PL("aiff")},
                       {"Total Time", PL::integer(1500)}};
    PL(PL::Dictionary{{"tracks", PL(PL::Array{PL(one)})}}).writeFile(mount + "/ContentsDB.xml");
    writeText(mount + "/1 Opening.aiff", "x");

    // Ignored: a mount point of one character or none, no compact-disc bit,
    // a last value of 0, a disc with neither file, an identifier that is
    // not UTF-8.
    const std::string bare = folder / "Bare";
    fs::create_directories(bare);
    KXAudioDiscAppeared("sr0", kDiskArbIsCompactDisc, "", "", "", 1);
    KXAudioDiscAppeared("sr0", kDiskArbIsCompactDisc, "/", "", "", 1);
    KXAudioDiscAppeared("sr0", kDiskArbIsReadOnly, mount.c_str(), "", "", 1);
    KXAudioDiscAppeared("sr0", kDiskArbIsCompactDisc, mount.c_str(), "", "", 0);
    KXAudioDiscAppeared("sr0", kDiskArbIsCompactDisc, bare.c_str(), "", "", 1);
    KXAudioDiscAppeared("sr\xff", kDiskArbIsCompactDisc, mount.c_str(), "", "", 1);
    EXPECT_TRUE(KXAudioDiscRegistry().empty());

    KXAudioDiscAppeared("sr0", kDiskArbIsCompactDisc, mount.c_str(), "", "", 1);
    ASSERT_EQ(KXAudioDiscRegistry().size(), 1u);
    PQSongbankPlaylist* first = KXAudioDiscRegistry()[0].second.get();
    EXPECT_EQ(first->playlistName()->utf8(), "Party Mix");
    EXPECT_EQ(first->ejectableMountPoint()->utf8(), mount);
    EXPECT_EQ(titlesOf(first), std::vector<std::string>{"Opening"});
    // The same disc again replaces its playlist.
    KXAudioDiscAppeared("sr0", kDiskArbIsCompactDisc, mount.c_str(), "", "", 1);
    ASSERT_EQ(KXAudioDiscRegistry().size(), 1u);
    EXPECT_NE(KXAudioDiscRegistry()[0].second.get(), first);

    KXAudioDiscUnmounted("sr1", 0, "");
    KXAudioDiscUnmounted("sr\xff", 0, "");
    EXPECT_EQ(KXAudioDiscRegistry().size(), 1u);
    KXAudioDiscUnmounted("sr0", 0, mount.c_str());
    EXPECT_TRUE(KXAudioDiscRegistry().empty());
}

// The disk-mount service sees tmpfs mounts (counted as discs here) appear
// and leave. Runs itself again inside a private mount namespace, so that
// nothing is mounted where the machine's other processes see it.
TEST_F(AudioDiscs, ALONE_RealMountsAppearAndLeave) {
    if (!std::getenv("TORVEL_IN_PRIVATE_MOUNTS")) {
        if (!privateMountsAllowed())
            GTEST_SKIP() << "no private mount namespace may be made here (unshare -m refused)";
        const ToolResult run = runInPrivateMounts("AudioDiscs.ALONE_RealMountsAppearAndLeave");
        EXPECT_EQ(run.status, 0) << run.out;
        if (run.out.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << run.out;
        return;
    }
    // Files on a fresh tmpfs take node numbers in order; the table of
    // contents names the track files by node number less 100.
    auto makeDisc = [&](const std::string& mount, const std::vector<std::string>& names) {
        fs::create_directories(mount);
        if (::mount("disc", mount.c_str(), "tmpfs", 0, "size=1m") != 0)
            return false;
        for (ino_t ino = 0; ino < 100;) {
            writeText(mount + "/.pad", "");
            struct stat info {};
            ::lstat((mount + "/.pad").c_str(), &info);
            ino = info.st_ino;
            ::unlink((mount + "/.pad").c_str());
        }
        PL::Array tracks;
        for (std::size_t i = 0; i < names.size(); ++i) {
            writeText(mount + "/" + names[i], "x");
            struct stat info {};
            ::lstat((mount + "/" + names[i]).c_str(), &info);
            EXPECT_EQ(info.st_ino, 101 + i) << names[i];
            tracks.push_back(track(static_cast<int64_t>(i + 1), static_cast<int64_t>(i) * 150));
        }
        toc({session(static_cast<int64_t>(names.size()) * 150, std::move(tracks))}).writeFile(mount + "/.TOC.plist");
        return true;
    };
    KXRegisterDiskMountHandlers();
    const std::string generic = folder / "Generic";
    const std::string named = folder / "Named";
    if (!makeDisc(generic, {"1 Audio Track.aiff", "2 Audio Track.aiff"}))
        GTEST_SKIP() << "tmpfs may not be mounted here: " << std::strerror(errno);
    ASSERT_TRUE(makeDisc(named, {"1 Intro.aiff", "2 Long Song.aiff"}));
    const auto playlistAt = [](const std::string& mount) -> PQSongbankPlaylist* {
        for (const auto& [identifier, playlist] : KXAudioDiscRegistry())
            if (playlist->ejectableMountPoint()->utf8() == mount)
                return playlist.get();
        return nullptr;
    };
    ASSERT_TRUE(pumpUntil([&] { return playlistAt(generic) && playlistAt(named); }, 60));
    // The tracks come in the order the file system lists the files.
    auto tracksOf = [](PQSongbankPlaylist* playlist) {
        std::vector<std::pair<std::string, int32_t>> out;
        for (std::size_t i = 0; i < playlist->fullCount(); ++i)
            out.emplace_back(playlist->trackAtIndex(i)->title()->utf8(), playlist->trackAtIndex(i)->duration());
        std::sort(out.begin(), out.end());
        return out;
    };
    using Tracks = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(tracksOf(playlistAt(generic)), (Tracks{{"Track 1", 1987}, {"Track 2", 2000}}));
    EXPECT_EQ(tracksOf(playlistAt(named)), (Tracks{{"Intro", 1987}, {"Long Song", 2000}}));
    EXPECT_TRUE(playlistAt(named)->trackAtIndex(0)->isOnCD());

    std::string error;
    ASSERT_TRUE(DiskArbUnmountAndEjectDeviceAtPath(named, 60, &error)) << error;
    ASSERT_TRUE(pumpUntil([&] { return !playlistAt(named); }, 60));
    EXPECT_TRUE(playlistAt(generic));
    EXPECT_FALSE(DiskArbUnmountAndEjectDeviceAtPath(named, 60, &error));
    ::umount(generic.c_str());
    ASSERT_TRUE(pumpUntil([&] { return KXAudioDiscRegistry().empty(); }, 60));
}

// The audio pane over a music library whose master playlist holds three
// songs and whose playlist "Road Trip" holds one.
class AudioDiscPane : public ::testing::Test {
protected:
    static void SetUpTestSuite() { useOwnFolders(); }
    void SetUp() override
    {
        KXClearAudioDiscRegistry();
        const std::string library = folder / "Library.xml";
        const ToolResult made = RunTool(
            {"python3", "-c",
             "import plistlib,sys\n"
             "t={str(i):{'Track ID':i,'Name':n,'Artist':'The Band','Total Time':1000,'Location':'file:///m/%d.mp3'%i}"
             " for i,n in [(1,'One'),(2,'Two'),(3,'Three')]}\n"
             "it=lambda *ids:[{'Track ID':i} for i in ids]\n"
             "plistlib.dump({'Major Version':1,'Tracks':t,'Playlists':["
             "{'Name':'Library','Master':True,'Playlist Items':it(1,2,3)},"
             "{'Name':'Road Trip','Playlist Items':it(2)}]},open(sys.argv[1],'wb'))",
             library});
        ASSERT_EQ(made.status, 0) << made.err;
        auto recent = LMMutableArray::array();
        recent->addObject(LMString::string("file://" + library));
        LMUserDefaults::standardUserDefaults().setObjectInDomain(recent.get(), "SongbankRecentDatabases",
                                                                 PQSongbankSharedDomain);
        source = LMMake<KXSongbankDataSource>();
        source->makePane(LMMakeRect(0, 0, 320, 480));
        source->ensureInitialization();
        libraryTrip = source->playlistNamed("Road Trip");
        ASSERT_TRUE(libraryTrip);
        ASSERT_EQ(libraryTrip->fullCount(), 1u);
    }
    void TearDown() override
    {
        KXSongbankDataSource::setTrayJob(nullptr, 0);
        source = nullptr;
        KXClearAudioDiscRegistry();
        // Windows closed late (the progress panel of the pane's first use)
        // go while the application is there.
        pumpUntil([] { return false; }, 0.5);
    }
    LMPopUpButton* popup() const { return source->playlistPopup(); }
    long itemsTitled(const std::string& title) const
    {
        const std::vector<std::string> titles = popup()->itemTitles();
        return std::count(titles.begin(), titles.end(), title);
    }
    int32_t itemOf(const LMObject* object) const { return popup()->indexOfItemWithRepresentedObject(object); }
    int32_t libraryItem() const { return itemOf(LMString::string("Road Trip").get()); }

    TempFolder folder{"audio-disc-pane"};
    LMRef<KXSongbankDataSource> source;
    LMRef<PQSongbankPlaylist> libraryTrip;
};

TEST_F(AudioDiscPane, DiscsNamedLikeALibraryPlaylistAreListedBesideItAndLeaveAlone) {
    // Two drives hold discs of the library playlist's name.
    const std::string first = folder / "sr0/Road Trip";
    const std::string second = folder / "sr1/Road Trip";
    makeContentsDisc(first, {"Highway", "Sunset"});
    makeContentsDisc(second, {"Desert"});
    KXAudioDiscAppeared("sr0-40", kDiskArbIsCompactDisc, first.c_str(), "", "", 1);
    KXAudioDiscAppeared("sr1-41", kDiskArbIsCompactDisc, second.c_str(), "", "", 1);
    ASSERT_EQ(KXAudioDiscRegistry().size(), 2u);
    const LMRef<PQSongbankPlaylist> disc = KXAudioDiscRegistry()[0].second;
    const LMRef<PQSongbankPlaylist> other = KXAudioDiscRegistry()[1].second;
    // What the new disc's timer does once a project is open.
    source->updateInterface();
    EXPECT_EQ(itemsTitled("   Road Trip"), 3);
    ASSERT_GE(libraryItem(), 0);
    ASSERT_GT(itemOf(disc.get()), libraryItem());
    ASSERT_GT(itemOf(other.get()), itemOf(disc.get()));

    // Each item shows its own songs, and a rebuilt popup keeps the disc's
    // item chosen.
    source->selectPlaylistAtIndex(itemOf(disc.get()));
    EXPECT_EQ(source->currentPlaylist(), disc.get());
    EXPECT_EQ(source->currentPlaylist()->fullCount(), 2u);
    source->updateInterface();
    EXPECT_EQ(popup()->indexOfSelectedItem(), itemOf(disc.get()));
    EXPECT_EQ(source->currentPlaylist(), disc.get());
    source->selectPlaylistAtIndex(libraryItem());
    EXPECT_EQ(source->currentPlaylist(), libraryTrip.get());

    // The first disc leaves while chosen: its item alone goes.
    source->selectPlaylistAtIndex(itemOf(disc.get()));
    KXAudioDiscUnmounted("sr0-40", 0, first.c_str());
    EXPECT_EQ(itemsTitled("   Road Trip"), 2);
    EXPECT_EQ(itemOf(disc.get()), -1);
    EXPECT_GT(itemOf(other.get()), libraryItem());
    EXPECT_EQ(source->playlistNamed("Road Trip"), libraryTrip.get());
    ASSERT_GE(libraryItem(), 0);
    source->selectPlaylistAtIndex(libraryItem());
    EXPECT_EQ(source->currentPlaylist(), libraryTrip.get());
    EXPECT_EQ(source->currentPlaylist()->fullCount(), 1u);
    KXAudioDiscUnmounted("sr1-41", 0, second.c_str());
    EXPECT_EQ(itemsTitled("   Road Trip"), 1);
    EXPECT_EQ(source->playlistNamed("Road Trip"), libraryTrip.get());
}

TEST_F(AudioDiscPane, EjectPressedTwiceEjectsOnce) {
    // A disc whose mount point is not mounted: its eject fails, once.
    const std::string mount = folder / "Party Mix";
    makeContentsDisc(mount, {"Opening"});
    KXAudioDiscAppeared("sr0-40", kDiskArbIsCompactDisc, mount.c_str(), "", "", 1);
    source->updateInterface();
    LMButton* eject = source->ejectButton();
    const uint64_t beeps = LMBeepCount();
    eject->performClick(nullptr);
    EXPECT_TRUE(source->ejectUnderWay());
    EXPECT_FALSE(eject->isEnabled());
    eject->performClick(nullptr);
    source->ejectDisc();
    ASSERT_TRUE(pumpUntil([&] { return !source->ejectUnderWay(); }, 60));
    // Time for the end of an eject that should not have started.
    pumpUntil([] { return false; }, 1);
    EXPECT_EQ(LMBeepCount() - beeps, 1u);
    EXPECT_TRUE(eject->isEnabled());
    EXPECT_EQ(KXAudioDiscRegistry().size(), 1u);
}

TEST_F(AudioDiscPane, EjectWithoutADiscMovesATrayOffTheMainThread) {
    const std::thread::id mainThread = std::this_thread::get_id();
    const struct {
        KXTrayOutcome outcome;
        uint64_t beeps;
    } cases[] = {{KXTrayOutcome::Moved, 0}, {KXTrayOutcome::Refused, 1}, {KXTrayOutcome::NoIdleDrive, 1}};
    for (const auto& c : cases) {
        std::atomic<int> runs{0};
        std::atomic<bool> offMain{false};
        KXSongbankDataSource::setTrayJob(
            [&] {
                ++runs;
                offMain = std::this_thread::get_id() != mainThread;
                return c.outcome;
            },
            60);
        const uint64_t beeps = LMBeepCount();
        source->ejectButton()->performClick(nullptr);
        source->ejectDisc();
        ASSERT_TRUE(pumpUntil([&] { return !source->ejectUnderWay(); }, 60));
        EXPECT_EQ(runs.load(), 1);
        EXPECT_TRUE(offMain.load());
        EXPECT_EQ(LMBeepCount() - beeps, c.beeps) << static_cast<int>(c.outcome);
        EXPECT_TRUE(source->ejectButton()->isEnabled());
    }

    // Drives that do not answer: the press returns at once and the wait ends
    // with a beep after its time-out; the late answer changes nothing.
    std::atomic<bool> release{false};
    std::atomic<bool> answered{false};
    KXSongbankDataSource::setTrayJob(
        [&] {
            for (int i = 0; i < 600 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            answered = true;
            return KXTrayOutcome::NoIdleDrive;
        },
        0.5);
    const uint64_t beeps = LMBeepCount();
    const auto pressed = std::chrono::steady_clock::now();
    source->ejectDisc();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(10));
    EXPECT_TRUE(source->ejectUnderWay());
    ASSERT_TRUE(pumpUntil([&] { return !source->ejectUnderWay(); }, 20));
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(LMBeepCount() - beeps, 1u);
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return answered.load(); }, 20));
    pumpUntil([] { return false; }, 1);
    EXPECT_EQ(LMBeepCount() - beeps, 1u);
    EXPECT_TRUE(source->ejectButton()->isEnabled());
}

// A mounted disc (a tmpfs in a private mount namespace): Eject pressed twice
// unmounts it once, without a beep; the library's playlist of its name stays.
TEST_F(AudioDiscPane, ALONE_EjectPressedTwiceEjectsAMountedDiscOnce) {
    if (!std::getenv("TORVEL_IN_PRIVATE_MOUNTS")) {
        if (!privateMountsAllowed())
            GTEST_SKIP() << "no private mount namespace may be made here (unshare -m refused)";
        const ToolResult run = runInPrivateMounts("AudioDiscPane.ALONE_EjectPressedTwiceEjectsAMountedDiscOnce");
        EXPECT_EQ(run.status, 0) << run.out;
        if (run.out.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << run.out;
        return;
    }
    // The disc is filled, then moved into place: it appears whole.
    const std::string staging = folder / "staging";
    const std::string mount = folder / "Road Trip";
    fs::create_directories(staging);
    fs::create_directories(mount);
    if (::mount("disc", staging.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs may not be mounted here: " << std::strerror(errno);
    makeContentsDisc(staging, {"Highway", "Sunset"});
    ASSERT_EQ(::mount(staging.c_str(), mount.c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    ASSERT_TRUE(pumpUntil([&] { return KXAudioDiscRegistry().size() == 1; }, 60));
    source->updateInterface();
    EXPECT_EQ(itemsTitled("   Road Trip"), 2);

    const uint64_t beeps = LMBeepCount();
    source->ejectButton()->performClick(nullptr);
    source->ejectButton()->performClick(nullptr);
    source->ejectDisc();
    ASSERT_TRUE(pumpUntil([&] { return KXAudioDiscRegistry().empty() && !source->ejectUnderWay(); }, 60));
    pumpUntil([] { return false; }, 1);
    EXPECT_EQ(LMBeepCount(), beeps);
    EXPECT_TRUE(source->ejectButton()->isEnabled());
    EXPECT_EQ(itemsTitled("   Road Trip"), 1);
    EXPECT_GE(libraryItem(), 0);
    EXPECT_EQ(source->playlistNamed("Road Trip"), libraryTrip.get());
}
