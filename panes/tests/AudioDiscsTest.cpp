// Audio discs in the audio pane: the track list of a disc's table of
// contents, the playlist of its contents database, the rules that keep a
// reported disc out, the registry as discs come and go, and a real mount
// seen by the disk-mount service (in a private mount namespace, where the
// machine allows one).
#include "panes/KXAudioDiscs.h"

#include "platform/diskarb/DiskArb.h"
#include "platform/loom/foundation/LMDate.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/views/LMApplication.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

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

} // namespace

class AudioDiscs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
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
        {"a start block as text", toc({session(150, {PL(PL::Dictionary{{"Point", PL::integer(1)}, {"Start Block", PL("0")},
                                                                          {"Data", PL::boolean(false)}}),
                                                    track(2, 75)})}),
         {{"Track 2", 1000}}},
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
        if (RunTool({"unshare", "-m", "true"}).status != 0)
            GTEST_SKIP() << "no private mount namespace may be made here (unshare -m refused)";
        const ToolResult run = RunTool({"timeout", "300", "unshare", "-m", "--propagation", "private", "env",
                                        "TORVEL_IN_PRIVATE_MOUNTS=1", "TORVEL_DISC_FILE_SYSTEMS=tmpfs",
                                        fs::read_symlink("/proc/self/exe").string(),
                                        "--gtest_filter=AudioDiscs.ALONE_RealMountsAppearAndLeave"},
                                       {.errorsToOutput = true});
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
