// The music library browser's rules: where the library is found, the
// popup's playlists, the duration texts, header sorting, the search field
// and the count line, the drag data and the re-read on activation.
#include "panes/PQSongbankDataSource.h"

#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace torvel::testsupport;
namespace fs = std::filesystem;

namespace {

class TestBrowser : public PQSongbankDataSource {
public:
    TestBrowser()
    {
        mPlaylistPopup = LMMake<LMPopUpButton>(LMMakeRect(0, 0, 300, 26));
        mTableView = LMMake<LMTableView>(LMMakeRect(0, 0, 440, 200));
        for (const char* identifier : {"song", "artist", "time"}) {
            auto column = LMMake<LMTableColumn>(identifier);
            mTableView->addTableColumn(column.get());
        }
        mTableView->setDataSource(this);
        mSearchText = LMMake<LMTextField>(LMMakeRect(0, 0, 200, 22));
        mSearchCount = LMMake<LMTextField>(LMMakeRect(0, 0, 200, 22));
        mPlayButton = LMMake<LMButton>(LMMakeRect(0, 0, 80, 28));
        mImportButton = LMMake<LMButton>(LMMakeRect(0, 0, 80, 28));
    }
    ~TestBrowser() override { mTableView->setDataSource(nullptr); mTableView->setDelegate(nullptr); }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> shown;
        for (std::size_t i = 0; currentPlaylist() && i < currentPlaylist()->filteredCount(); ++i)
            shown.push_back(currentPlaylist()->trackAtIndex(i)->title()->utf8());
        return shown;
    }
};

} // namespace

class SongbankBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static TempFolder folder("songbank-browser");
        gFolder = &folder;
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("HOME", folder.path().c_str(), 1);
        LMApplication::sharedApplication();
    }
    void SetUp() override
    {
        PQSongbankDataSource::resetSortOrders();
        LMUserDefaults::standardUserDefaults().setObjectInDomain(nullptr, "SongbankRecentDatabases", PQSongbankSharedDomain);
    }
    void setRecent(std::initializer_list<std::string> urls)
    {
        auto array = LMMutableArray::array();
        for (const std::string& url : urls)
            array->addObject(LMString::string(url));
        LMUserDefaults::standardUserDefaults().setObjectInDomain(array.get(), "SongbankRecentDatabases",
                                                                 PQSongbankSharedDomain);
    }
    // A database with a master playlist listed last, two playlists named
    // "Mix" (the later one has one track) and one of unknown tracks.
    std::string writeLibrary()
    {
        const std::string file = *gFolder / "Library.xml";
        const ToolResult made = RunTool(
            {"python3", "-c",
             "import plistlib,sys\n"
             "t={str(i):{'Track ID':i,'Name':n,'Artist':a,'Total Time':ms,'Location':'file:///m/%d.mp3'%i}"
             " for i,n,a,ms in [(1,'Storm','Rain Men',3000),(2,'Quiet rain','The Band',1000),(3,'Alpha','Abba',5000)]}\n"
             "it=lambda *ids:[{'Track ID':i} for i in ids]\n"
             "plistlib.dump({'Major Version':1,'Tracks':t,'Playlists':["
             "{'Name':'Mix','Playlist Items':it(1,2)},{'Name':'Lost','Playlist Items':it(8,9)},"
             "{'Name':'Mix','Playlist Items':it(3)},"
             "{'Name':'Library','Master':True,'Playlist Items':it(1,2,3)}]},open(sys.argv[1],'wb'))",
             file});
        EXPECT_EQ(made.status, 0) << made.err;
        return file;
    }
    static TempFolder* gFolder;
};
TempFolder* SongbankBrowser::gFolder = nullptr;

TEST_F(SongbankBrowser, DurationTexts) {
    const struct {
        int32_t ms;
        const char* text;
    } cases[] = {{-5, ""}, {0, ""}, {50, "0:00"}, {500, " 0:00"}, {7000, " 0:07"},
                 {187000, " 3:07"}, {754000, "12:34"}, {3723000, "1:02:03"}};
    for (const auto& c : cases)
        EXPECT_EQ(PQSongbankDataSource::stringForSongbankDuration(c.ms), c.text) << c.ms;
}

TEST_F(SongbankBrowser, LibraryLocation) {
    fs::create_directories(*gFolder / "Music");
    const struct {
        std::vector<std::string> recent;
        bool set;
        std::string expected;
    } cases[] = {
        {{"file:///one.xml", "", "file:///two.xml"}, true, "file:///one.xml"},
        {{"file:///one.xml", "file:///two.xml"}, true, "file:///two.xml"},
        {{}, false, LMURL::fileURLWithPath(*gFolder / "Music")->absoluteString()->utf8()},
    };
    for (const auto& c : cases) {
        if (c.set) {
            auto array = LMMutableArray::array();
            for (const std::string& url : c.recent)
                array->addObject(LMString::string(url));
            LMUserDefaults::standardUserDefaults().setObjectInDomain(array.get(), "SongbankRecentDatabases",
                                                                     PQSongbankSharedDomain);
        } else {
            LMUserDefaults::standardUserDefaults().setObjectInDomain(nullptr, "SongbankRecentDatabases",
                                                                     PQSongbankSharedDomain);
        }
        auto browser = LMMake<TestBrowser>();
        browser->ensureInitialization();
        ASSERT_TRUE(browser->databaseURL());
        EXPECT_EQ(browser->databaseURL()->absoluteString()->utf8(), c.expected);
    }
    // A missing file disables the browser: one disabled item.
    setRecent({"file:///nowhere/Library.xml"});
    auto browser = LMMake<TestBrowser>();
    browser->ensureInitialization();
    EXPECT_FALSE(browser->playlistPopup()->isEnabled());
    EXPECT_EQ(browser->playlistPopup()->itemTitles(), std::vector<std::string>{"Music library not found"});
    EXPECT_FALSE(browser->currentPlaylist());
    EXPECT_EQ(browser->lastUpdate()->timeIntervalSinceReferenceDate(),
              LMDate::distantPast()->timeIntervalSinceReferenceDate());
    // Another program's preferences name only file addresses that are read;
    // a web address is never fetched.
    setRecent({"http://127.0.0.1:9/Library.xml"});
    auto web = LMMake<TestBrowser>();
    web->ensureInitialization();
    EXPECT_EQ(web->playlistPopup()->itemTitles(), std::vector<std::string>{"Music library not found"});
}

TEST_F(SongbankBrowser, PlaylistsSortingAndSearch) {
    setRecent({LMURL::fileURLWithPath(writeLibrary())->absoluteString()->utf8()});
    auto browser = LMMake<TestBrowser>();
    browser->ensureInitialization();
    // Master first under the library's title; the later "Mix" stands.
    EXPECT_EQ(browser->playlistPopup()->itemTitles(), (std::vector<std::string>{"Music Library", "   Mix"}));
    EXPECT_EQ(browser->playlistNamed("Mix")->fullCount(), 1u);
    EXPECT_EQ(browser->playlistPopup()->titleOfSelectedItem()->utf8(), "Music Library");
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Storm", "Quiet rain", "Alpha"}));
    EXPECT_EQ(browser->countLine()->stringValue()->utf8(), "3 songs");

    LMTableView* table = browser->songTable();
    LMTableColumn* time = table->tableColumnWithIdentifier("time");
    LMTableColumn* artist = table->tableColumnWithIdentifier("artist");
    table->selectRow(0, false); // Storm
    browser->mouseDownInHeaderOfTableColumn(table, time);
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Quiet rain", "Storm", "Alpha"}));
    EXPECT_EQ(table->indicatorImageInTableColumn(time), "LMAscendingSortIndicator");
    EXPECT_EQ(table->selectedRow(), 1);
    browser->mouseDownInHeaderOfTableColumn(table, time);
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Alpha", "Storm", "Quiet rain"}));
    EXPECT_EQ(table->indicatorImageInTableColumn(time), "LMDescendingSortIndicator");
    EXPECT_EQ(table->selectedRow(), 1);
    browser->mouseDownInHeaderOfTableColumn(table, artist);
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Alpha", "Quiet rain", "Storm"})); // Abba, Band, Rain Men
    EXPECT_EQ(table->indicatorImageInTableColumn(artist), "LMAscendingSortIndicator");
    EXPECT_EQ(table->indicatorImageInTableColumn(time), "");

    // The search field: title or artist, any case; emptied, all again.
    browser->searchField()->setStringValue("RAIN");
    browser->controlTextDidChange(nullptr);
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Quiet rain", "Storm"}));
    EXPECT_EQ(browser->countLine()->stringValue()->utf8(), "2 songs found");
    browser->searchField()->setStringValue("storm");
    browser->controlTextDidChange(nullptr);
    EXPECT_EQ(browser->countLine()->stringValue()->utf8(), "1 song found");
    browser->searchField()->setStringValue("zzz");
    browser->controlTextDidChange(nullptr);
    EXPECT_EQ(browser->countLine()->stringValue()->utf8(), "0 songs found");
    browser->searchField()->setStringValue("");
    browser->controlTextDidChange(nullptr);
    EXPECT_EQ(browser->titles().size(), 3u);

    // A drag of three rows: one file name, three archived records.
    auto board = LMPasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(browser->writeRowsToPasteboard(table, {0, 1, 2}, board.get()));
    LMRef<LMObject> list = board->propertyListForType(LMFilenamesPboardType);
    auto* names = LMCast<LMArray>(list.get());
    ASSERT_TRUE(names);
    EXPECT_EQ(names->count(), 1u);
    EXPECT_EQ(LMCast<LMString>(names->objectAtIndex(0))->utf8(), "/m/3.mp3");
    LMRef<LMObject> archive = board->propertyListForType(PQSongbankPBoardType);
    ASSERT_TRUE(archive);
    LMRef<LMObject> records = LMKeyedUnarchiver::unarchiveObjectWithPropertyList(
        LMPropertyList::fromObject(archive.get()), PQSongbankPlaylistItem::archiveClasses());
    auto* array = LMCast<LMArray>(records.get());
    ASSERT_TRUE(array);
    EXPECT_EQ(array->count(), 3u);
    EXPECT_EQ(browser->draggedRow(), 0);
    // Only inside the program.
    EXPECT_EQ(browser->draggingSourceOperationMaskForLocal(false), 0u);
    browser->setAllowsDrag(false);
    EXPECT_FALSE(browser->writeRowsToPasteboard(table, {0}, board.get()));
}

TEST_F(SongbankBrowser, ReadAgainOnActivation) {
    const std::string file = writeLibrary();
    // The file older than the first reading.
    struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    setRecent({LMURL::fileURLWithPath(file)->absoluteString()->utf8()});
    auto browser = LMMake<TestBrowser>();
    browser->ensureInitialization();
    ASSERT_EQ(browser->readCount(), 1);
    auto activate = [] {
        LMNotificationCenter::defaultCenter().postNotificationName(LMApplicationDidBecomeActiveNotification);
    };
    activate();
    EXPECT_EQ(browser->readCount(), 1);
    struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(LMDate::date()->timeIntervalSince1970()) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    activate();
    EXPECT_EQ(browser->readCount(), 2);
    activate();
    EXPECT_EQ(browser->readCount(), 2);
    // Gone: one re-read, none after it.
    fs::remove(file);
    activate();
    activate();
    EXPECT_EQ(browser->readCount(), 3);
    EXPECT_EQ(browser->playlistPopup()->itemTitles(), std::vector<std::string>{"Music library not found"});
}
