// The import engine's parts that stand on no project: what an item names,
// file specifications from drags read only at their exact size, folders
// expanded once each (a link to an ancestor ends), and web items downloaded
// from a server on 127.0.0.1 into a private folder that the run removes.
#include "import/KXImportableObject.h"
#include "import/KXImporter.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKServiceRegistry.h"
#include "core/tests/CoreServiceDoubles.h"
#include "shell/KXNeighbourServices.h"
#include "timeline/tests/ShellNeighboursDouble.h"
#include "platform/flint/FLFiles.h"
#include "audio/PQSongbankPlaylist.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/views/LMPasteboard.h"
#include "shell/StringUtil.h"
#include "testsupport/ScriptedHTTPServer.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

// Lets the tests run single steps of the importer, such as one download or one folder expansion,
// without starting a whole import.
class KXImporterTestAccess {
public:
    static void expand(KXImporter& importer) { importer.expandDirectoryPathsToContents(); }
    static LMRef<LMURL> download(KXImporter& importer, const std::string& url)
    {
        return importer.downloadURL(LMURL::URLWithString(url).get());
    }
    static void removeDownloads(KXImporter& importer) { importer.removeDownloads(); }
    // The progress a run keeps from its start.
    static void beginProgress(KXImporter& importer) { importer.mProgressDict = LMMutableDictionary::dictionary(); }
    static const std::string& downloadFolder(KXImporter& importer) { return importer.mDownloadFolder; }
    static void place(KXImporter& importer, _RKClip* clip) { importer.updateClipList(clip); }
};

namespace {

using torvel::testsupport::HTTPServerReply;
using torvel::testsupport::HTTPServerRequest;
using torvel::testsupport::ScriptedHTTPServer;
using torvel::testsupport::TempFolder;

void touch(const std::string& path, const std::string& text = "x")
{
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file when touch returns. An existing file is overwritten.
    std::ofstream(path) << text;
}

// Goes from path to FLRef to FLSpec and returns the bytes of that structure, as a drag would carry
// them. The file must exist for the reference to be made. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> specificationFor(const std::string& path)
{
    FLRef ref{};
    EXPECT_EQ(FLPathMakeRef(reinterpret_cast<const uint8_t*>(path.c_str()), &ref, nullptr), noErr);
    FLSpec spec{};
    EXPECT_EQ(FLGetCatalogInfo(&ref, kFLCatInfoNone, nullptr, nullptr, &spec, nullptr), noErr);
    std::vector<uint8_t> bytes(sizeof spec);
    std::memcpy(bytes.data(), &spec, sizeof spec);
    return bytes;
}

TEST(ImportItems, TextsWithASchemeAreURLsAndOthersPaths)
{
    // The last two texts hold a colon but no usable scheme: one starts with a digit, the other has
    // nothing before the colon. Both must stay paths.
    struct Case {
        const char* text;
        KXImportItem::Kind kind;
    } cases[] = {
        {"/media/a.mov", KXImportItem::Kind::Path},
        {"relative/b.dv", KXImportItem::Kind::Path},
        {"http://127.0.0.1/c.jpg", KXImportItem::Kind::URL},
        {"file:///tmp/d.wav", KXImportItem::Kind::URL},
        {"1http://x", KXImportItem::Kind::Path},
        {":nothing", KXImportItem::Kind::Path},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXImportItem::fromText(c.text).kind, c.kind) << c.text;
}

TEST(ImportItems, MissingFilesWebAddressesAndFileSpecificationsOfTheWrongSize)
{
    TempFolder folder("torvel-import");
    const std::string name = "clip.mov";
    touch(folder.path() + "/" + name);

    // A missing file still gives a record, with a null url and a status other than 0, so callers
    // can read the record without testing it for null.
    auto missing = KXImportableObject::infoForObject(KXImportItem::path(folder.path() + "/gone.mov"));
    EXPECT_FALSE(missing->url);
    EXPECT_EQ(missing->status, -43);

    auto web = KXImportableObject::infoForObject(KXImportItem::url("http://127.0.0.1/a.jpg"));
    ASSERT_TRUE(web->url);
    EXPECT_FALSE(web->url->isFileURL());
    // A web address counts as good at this stage although no movie has been opened for it.
    EXPECT_EQ(web->status, 0);
    EXPECT_EQ(web->file.movie, nullptr);

    const std::vector<uint8_t> spec = specificationFor(folder.path() + "/" + name);
    LMRef<LMURL> found = KXImportableObject::urlForItem(KXImportItem::fileSpecification(spec));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path()->utf8(), folder.path() + "/" + name);
    // One byte short, one byte long, a name that claims more than its field.
    std::vector<uint8_t> shorter(spec.begin(), spec.end() - 1);
    std::vector<uint8_t> longer = spec;
    longer.push_back(0);
    std::vector<uint8_t> overlong = spec;
    // Only the first byte of the name changes and the size stays exact, so this refusal has to
    // come from the name's length and not from the size check.
    overlong[offsetof(FLSpec, name)] = 64;
    // The fourth case is an empty specification. The size printed on failure tells the cases
    // apart, as the four differ in it.
    for (const auto& bytes : {shorter, longer, overlong, std::vector<uint8_t>{}})
        EXPECT_FALSE(KXImportableObject::urlForItem(KXImportItem::fileSpecification(bytes))) << bytes.size();
}

TEST(ImportSongbank, TheMusicLibrarysFlavourGivesItsPlaylistsSongsInOrder)
{
    using P = LMPropertyList;
    auto track = [](int64_t id, const char* name, const char* location) {
        return P(P::Dictionary{{"Track ID", P::integer(id)}, {"Name", P(name)}, {"Location", P(location)}});
    };
    // Playlist entries carry only a track's id. Name and location have to be looked up in
    // "Tracks", so an entry is no use without its track.
    auto items = [](std::initializer_list<int64_t> ids) {
        P::Array array;
        for (int64_t id : ids)
            array.push_back(P(P::Dictionary{{"Track ID", P::integer(id)}}));
        return P(array);
    };
    // Traced through: "Mix" lists 2, 3 and 1, and 3 has no location, which leaves Two and One; the
    // second playlist has no name and gives nothing; "Again" adds One once more.
    const P list(P::Dictionary{
        {"Tracks", P(P::Dictionary{{"1", track(1, "One", "file:///music/one.m4a")},
                                   {"2", track(2, "Two", "file:///music/two%20b.mp3")},
                                   {"3", P(P::Dictionary{{"Name", P("No file")}})}})},
        {"Playlists", P(P::Array{P(P::Dictionary{{"Name", P("Mix")}, {"Playlist Items", items({2, 3, 1})}}),
                                 P(P::Dictionary{{"Playlist Items", items({1})}}),
                                 P(P::Dictionary{{"Name", P("Again")}, {"Playlist Items", items({1})}})})},
    });
    // A pasteboard with a unique name keeps the test away from the user's own pasteboard and from
    // what other tests put on theirs.
    LMRef<LMPasteboard> board = LMPasteboard::pasteboardWithUniqueName();
    board->declareTypes({"CorePasteboardFlavorType 0x7367626B"}, nullptr);
    board->setPropertyList(list.toObject().get(), "CorePasteboardFlavorType 0x7367626B");
    LMRef<LMMutableArray> songs = KXImporter::importArrayFromSongbankPasteboard(board.get());
    ASSERT_TRUE(songs);
    // The track without a file and the playlist without a name are left
    // out; a song of two playlists comes twice.
    std::vector<std::string> titles;
    for (size_t i = 0; i < songs->count(); ++i) {
        auto* song = LMCast<PQSongbankPlaylistItem>(songs->objectAtIndex(i));
        // ASSERT and not EXPECT, because the next line uses the pointer.
        ASSERT_NE(song, nullptr);
        titles.push_back(song->title() ? song->title()->utf8() : std::string());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Two", "One", "One"}));
    // The location was written with "%20", so this also shows that the path comes back decoded,
    // with a plain space.
    EXPECT_EQ(LMCast<PQSongbankPlaylistItem>(songs->objectAtIndex(0))->URL()->path()->utf8(), "/music/two b.mp3");
    // No flavour: nil.
    LMRef<LMPasteboard> other = LMPasteboard::pasteboardWithUniqueName();
    EXPECT_FALSE(KXImporter::importArrayFromSongbankPasteboard(other.get()));
}

TEST(ImportFolders, NestedFoldersExpandLevelByLevelAndALinkToAnAncestorEnds)
{
    TempFolder folder("torvel-import");
    const std::string top = folder.path() + "/Holiday";
    std::filesystem::create_directories(top + "/Day 2");
    touch(top + "/a.dv");
    touch(top + "/b.dv");
    touch(top + "/Day 2/c.dv");
    // Links back to the folder itself and to its parent.
    std::filesystem::create_directory_symlink(top, top + "/Day 2/again");
    std::filesystem::create_directory_symlink(folder.path(), top + "/up");
    touch(folder.path() + "/loose.wav");

    KXImporter importer({KXImportItem::path(top), KXImportItem::url("http://127.0.0.1/x.jpg")});
    KXImporterTestAccess::expand(importer);
    std::vector<std::string> paths;
    for (const KXImportItem& item : importer.items())
        paths.push_back(item.text);
    // Every file once; no folder stays in the list.
    std::vector<std::string> files;
    for (const std::string& p : paths) {
        // The web item names no file on disk, and canonical throws for a path that does not exist.
        if (p.rfind("http", 0) == 0)
            continue;
        EXPECT_FALSE(std::filesystem::is_directory(p)) << p;
        // The same file can be reached by several routes, such as Holiday/a.dv and
        // Holiday/up/Holiday/a.dv. Resolving the links gives both one spelling, so a file taken
        // twice shows up as a duplicate in the list.
        files.push_back(std::filesystem::canonical(p).string());
    }
    // Sorting makes the test independent of the order in which folders are read. Capitals sort
    // before small letters, so "Day 2/c.dv" comes before "a.dv".
    std::sort(files.begin(), files.end());
    // These paths are not resolved as the found ones are, so the temporary folder's own path must
    // be free of links for the two lists to match.
    const std::vector<std::string> expected{folder.path() + "/Holiday/Day 2/c.dv", folder.path() + "/Holiday/a.dv",
                                            folder.path() + "/Holiday/b.dv", folder.path() + "/loose.wav"};
    EXPECT_EQ(files, expected);
    // The web item keeps its place; the folder's entries come after it.
    EXPECT_EQ(paths.front(), "http://127.0.0.1/x.jpg");
    // Four files and one web item make five: the total counts what the folder turned into and not
    // the two items given.
    EXPECT_EQ(importer.totalFilesToImport(), static_cast<int32_t>(paths.size()));
}

// Five megabytes that repeat nowhere near as often as a buffer's length.
const std::string& LargeBody()
{
    // Built on first use and then shared, so the server sends and the test compares the very same
    // bytes. 5 << 20 is 5242880.
    static const std::string body = [] {
        std::string bytes(5u << 20, '\0');
        std::uint32_t x = 12345;
        for (char& c : bytes) {
            x = x * 1103515245u + 12345u;
            // The top byte is taken because the lowest byte of this generator repeats every 256
            // steps, and a block written at the wrong place could then still match.
            c = static_cast<char>(x >> 24);
        }
        return bytes;
    }();
    return body;
}

// Sizes as the plain count of bytes, for the download's progress.
class ByteCountNeighbours : public timelinetest::ShellNeighboursDouble {
public:
    // Leaves out units and rounding to them, so the text for a given count is known in advance:
    // 12345.0 gives "12345" and "bytes".
    KXByteSizeText RKFormatByteSize(double bytes) override { return {std::to_string(std::llround(bytes)), "bytes"}; }
};

// The neighbour services the downloads report through, for one test.
struct DownloadNeighbours {
    ByteCountNeighbours neighbours;
    // Registers a pointer to this object's own member, so the object has to outlive each download
    // that reports through it.
    DownloadNeighbours() { KXInstallNeighbourServices(&neighbours); }
    // Done in the destructor so that the pointer is also withdrawn when an ASSERT leaves the test
    // early.
    ~DownloadNeighbours() { KXInstallNeighbourServices(nullptr); }
    // The destructor of a copy would withdraw the services while the first object still needs
    // them.
    DownloadNeighbours(const DownloadNeighbours&) = delete;
    DownloadNeighbours& operator=(const DownloadNeighbours&) = delete;
};

TEST(ImportDownloads, WebItemsLandInAPrivateFolderUnderACleanUniqueName)
{
    // Declared before the server and the importer, and so destroyed after both.
    DownloadNeighbours neighbours;
    ScriptedHTTPServer server([](const HTTPServerRequest& request) {
        // The target is compared as it was sent, with its percent signs still in place.
        if (request.target == "/pictures/sun.jpg" || request.target == "/a/..%2F..%2Fescape.jpg")
            return ScriptedHTTPServer::Reply(200, {{"Content-Type", "image/jpeg"}}, "JPEGBYTES");
        if (request.target == "/moved.jpg")
            return ScriptedHTTPServer::Reply(302, {{"Location", "/pictures/sun.jpg"}});
        if (request.target == "/slow.jpg")
            return HTTPServerReply{"", false, true};
        if (request.target == "/large.mov")
            return ScriptedHTTPServer::Reply(200, {{"Content-Type", "application/octet-stream"}}, LargeBody());
        return ScriptedHTTPServer::Reply(404, {}, "not here");
    });
    KXImporter importer({});
    LMRef<LMURL> first = KXImporterTestAccess::download(importer, server.url("/pictures/sun.jpg"));
    ASSERT_TRUE(first);
    // Read after the first download, so that it names the folder that download was written to.
    const std::string folder = KXImporterTestAccess::downloadFolder(importer);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the bits for the kind of file. What is left must be 0700: the owner may do
    // everything, group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(first->path()->utf8(), folder + "/sun.jpg");
    std::ifstream in(first->path()->utf8());
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "JPEGBYTES");
    // The same name again: a second file beside the first, not over it.
    LMRef<LMURL> second = KXImporterTestAccess::download(importer, server.url("/moved.jpg"));
    ASSERT_TRUE(second);
    EXPECT_EQ(std::filesystem::path(second->path()->utf8()).parent_path(), folder);
    // A name that tries to climb stays in the folder.
    LMRef<LMURL> climbing = KXImporterTestAccess::download(importer, server.url("/a/..%2F..%2Fescape.jpg"));
    if (climbing)
        EXPECT_EQ(std::filesystem::path(climbing->path()->utf8()).parent_path(), folder);
    // A large answer arrives whole, written as it comes.
    LMRef<LMURL> large = KXImporterTestAccess::download(importer, server.url("/large.mov"));
    ASSERT_TRUE(large);
    std::ifstream largeIn(large->path()->utf8(), std::ios::binary);
    const std::string largeBody((std::istreambuf_iterator<char>(largeIn)), {});
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both five-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(largeBody == LargeBody());
    const auto filesIn = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted before two listings are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken after the downloads that succeed and before those that fail, so a file left by a
    // failed one shows as a difference.
    const std::vector<std::string> kept = filesIn();
    // Not found, no name, another scheme: nothing, and no file left of them.
    EXPECT_FALSE(KXImporterTestAccess::download(importer, server.url("/missing.jpg")));
    EXPECT_FALSE(KXImporterTestAccess::download(importer, server.url("/")));
    EXPECT_FALSE(KXImporterTestAccess::download(importer, "ftp://127.0.0.1/a.jpg"));
    EXPECT_EQ(kept, filesIn());

    // The folder still holds the downloaded files at this point, so its removal has to take them
    // along.
    KXImporterTestAccess::removeDownloads(importer);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ImportDownloads, ACancelEndsASlowDownload)
{
    DownloadNeighbours neighbours;
    ScriptedHTTPServer server([](const HTTPServerRequest&) { return HTTPServerReply{"", false, true}; });
    KXImporter importer({});
    std::thread canceller([&] {
        // Waiting for the request makes sure the cancel arrives while the download is under way
        // and not before it starts. The limit of 30 seconds keeps the thread from waiting forever
        // if no request comes.
        server.waitForRequests(1, std::chrono::seconds(30));
        importer.cancelImport();
    });
    LMRef<LMURL> file = KXImporterTestAccess::download(importer, server.url("/slow.jpg"));
    // Joined before the first check that can leave the test, since destroying a thread that was
    // not joined ends the program.
    canceller.join();
    EXPECT_FALSE(file);
    // The file begun for it is gone.
    const std::string folder = KXImporterTestAccess::downloadFolder(importer);
    // An empty name would make the next check look at no folder at all, so the test stops here
    // instead.
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    KXImporterTestAccess::removeDownloads(importer);
}

// While the answer arrives the progress shows how much of it is in.
TEST(ImportDownloads, TheProgressShowsTheBytesReceivedSoFar)
{
    DownloadNeighbours neighbours;
    // Declared before the server, whose handler refers to it from another thread until the server
    // is gone.
    const std::string part(12345, 'x');
    ScriptedHTTPServer server([&](const HTTPServerRequest&) {
        // The header promises 99999 bytes and only 12345 follow, so the importer keeps waiting for
        // the other 87654 until the cancel ends the download.
        return HTTPServerReply{"HTTP/1.1 200 OK\r\nContent-Length: 99999\r\n\r\n" + part, false, true};
    });
    KXImporter importer({});
    std::vector<std::pair<std::string, std::string>> shown;
    // Only the address of this variable matters: it is the key under which the observer is added
    // and later removed.
    const int observer = 0;
    LMNotificationCenter::defaultCenter().addObserver(
        &observer,
        [&](LMNotification* notification) {
            LMDictionary* info = notification->userInfo();
            auto* title = info ? info->objectForKeyOfClass<LMString>(KXImportProgressTitle) : nullptr;
            auto* file = info ? info->objectForKeyOfClass<LMString>(KXImportProgressFilename) : nullptr;
            // Notifications without both texts are passed over, so shown holds only complete
            // pairs.
            if (!title || !file)
                return;
            shown.emplace_back(title->utf8(), file->utf8());
            // The whole part is in: the rest never comes.
            if (file->utf8() == StringUtil::fileSizeStringFromBytes(double(part.size()))->utf8())
                importer.cancelImport();
        },
        KXImportProgressNotification, &importer);
    // The download is called outside a run, so the record of the progress that a run would have
    // made is put in place first.
    KXImporterTestAccess::beginProgress(importer);
    LMRef<LMURL> file = KXImporterTestAccess::download(importer, server.url("/big.mov"));
    // The observer refers to local variables, so it is removed before any ASSERT can leave the
    // test and end their lives.
    LMNotificationCenter::defaultCenter().removeObserver(&observer);
    EXPECT_FALSE(file);
    ASSERT_FALSE(shown.empty());
    for (const auto& [title, bytes] : shown)
        EXPECT_EQ(title, StringUtil::localizedString("progressImport-downloading")->utf8());
    // The cancel came with the full count, so that must be the last text shown.
    EXPECT_EQ(shown.back().second, "12345 bytes");
    EXPECT_TRUE(std::filesystem::is_empty(KXImporterTestAccess::downloadFolder(importer)));
    KXImporterTestAccess::removeDownloads(importer);
}

} // namespace

namespace {

// A shelf of three columns whose cells all hold clips: it answers the place
// `offset` places on from the point, and notes each request.
class RecordingShelf : public KXImporterNeighbours {
public:
    std::vector<std::pair<LMPoint, int32_t>> requests;
    LMPoint shelfPushDisplaceAtPoint(LMPoint point, int32_t offset) override
    {
        requests.emplace_back(point, offset);
        // Places are numbered along the rows, three to a row: from (2, 1) one place on is 1 * 3 +
        // 2 + 1 = 6, which is column 0 of row 2.
        const int index = static_cast<int>(point.y) * 3 + static_cast<int>(point.x) + offset;
        return LMMakePoint(static_cast<float>(index % 3), static_cast<float>(index / 3));
    }
};

} // namespace

// Files dropped on a shelf place: the first lands on that place itself,
// the next ones each on the place after the one before; an unplaced import
// asks the shelf nothing.
TEST(ImportShelfPlaces, TheFirstFileTakesTheDropPlaceAndTheOthersFollow)
{
    RKSetProjectOpen(1);
    timelinetest::ShellNeighboursDouble shellNeighbours;
    KXInstallNeighbourServices(&shellNeighbours);
    coretest::TestMediaLayer media;
    RKInstallMediaLayerServices(&media);
    coretest::TestShell shell;
    RKInstallShellServices(&shell);
    // Declared after the three doubles above, so its destructor unregisters them before they are
    // destroyed, also when an ASSERT leaves the test early.
    struct Close {
        ~Close()
        {
            RKInstallMediaLayerServices(nullptr);
            RKInstallShellServices(nullptr);
            KXInstallNeighbourServices(nullptr);
            KXInstallImporterNeighbours(nullptr);
            RKSetProjectOpen(0);
        }
    } close;
    RecordingShelf shelf;
    KXInstallImporterNeighbours(&shelf);
    // Each case gives the drop point, the place expected for each clip and the offsets the shelf
    // should be asked for. The first clip asks with 0 and each later one with 1, counted from the
    // place before: (0, 0), then (1, 0), then (2, 0). The point (-1, -1) stands for no place and
    // expects no request.
    const struct {
        LMPoint drop;
        std::vector<std::pair<int, int>> places;
        std::vector<int32_t> offsets;
    } cases[] = {
        {LMMakePoint(0, 0), {{0, 0}, {1, 0}, {2, 0}}, {0, 1, 1}},
        {LMMakePoint(2, 1), {{2, 1}, {0, 2}}, {0, 1}},
        {LMMakePoint(-1, -1), {{-1, -1}, {-1, -1}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.drop.x) + "," + std::to_string(c.drop.y));
        // One shelf serves all the cases, so the requests of the case before are cleared.
        shelf.requests.clear();
        // A new importer for each case, because the place moves on inside the importer from clip
        // to clip.
        KXImporter importer({});
        importer.setImportLocation(c.drop);
        for (const auto& place : c.places) {
            _RKClip* clip = RKCreateClip(0, true);
            KXImporterTestAccess::place(importer, clip);
            EXPECT_EQ(clip->shelfX, place.first);
            EXPECT_EQ(clip->shelfY, place.second);
        }
        // The sizes must agree before the loop below indexes both lists. For the unplaced case
        // this is the whole check: no requests at all.
        ASSERT_EQ(shelf.requests.size(), c.offsets.size());
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(shelf.requests[i].second, c.offsets[i]) << "request " << i;
    }
}
