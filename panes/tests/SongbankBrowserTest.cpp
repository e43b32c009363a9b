// The music library browser's rules: where the library is found, the
// popup's playlists, the duration texts, header sorting, the search field
// and the count line, the drag data and the re-read on activation.
#include "panes/PQSongbankDataSource.h"
#include "panes/PQSongbankSearchField.h"
#include "panes/PQSongbankTableView.h"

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

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace torvel::testsupport;
namespace fs = std::filesystem;

namespace {

// A browser with its controls built in code. The constructor fills the members the base class
// works on, and the test then calls ensureInitialization itself, so a test can change the
// preferences or the library file before the first reading.
class TestBrowser : public PQSongbankDataSource {
public:
    // songTable: the program's song list (remembered widths, icon cell,
    // drag picture) and the rounded search field in place of plain ones.
    explicit TestBrowser(bool songTable = false)
    {
        mPlaylistPopup = LMMake<LMPopUpButton>(LMMakeRect(0, 0, 300, 26));
        if (songTable)
            mTableView = LMRef<LMTableView>(LMMake<PQSongbankTableView>(LMMakeRect(0, 0, 440, 200)).get());
        else
            mTableView = LMMake<LMTableView>(LMMakeRect(0, 0, 440, 200));
        for (const char* identifier : {"song", "artist", "time"}) {
            auto column = LMMake<LMTableColumn>(identifier);
            mTableView->addTableColumn(column.get());
        }
        // The call is made by hand, since no layout is loaded here, and it comes after the three
        // columns are in the table. The cast holds because the same flag chose a
        // PQSongbankTableView above.
        if (songTable)
            static_cast<PQSongbankTableView*>(mTableView.get())->awakeFromLayout();
        mTableView->setDataSource(this);
        if (songTable) {
            mSearchBox = LMMake<PQSongbankSearchField>(LMMakeRect(0, 0, 200, 22));
            // The browser and the search box share one text field, so text set through
            // box->field() is what the browser searches for. The delegate is what lets the clear
            // button reach the browser; the plain field below gets none, and tests using it call
            // controlTextDidChange themselves.
            mSearchText = LMRef<LMTextField>(mSearchBox->field());
            mSearchText->setDelegate(this);
        } else {
            mSearchText = LMMake<LMTextField>(LMMakeRect(0, 0, 200, 22));
        }
        mSearchCount = LMMake<LMTextField>(LMMakeRect(0, 0, 200, 22));
        mPlayButton = LMMake<LMButton>(LMMakeRect(0, 0, 80, 28));
        mImportButton = LMMake<LMButton>(LMMakeRect(0, 0, 80, 28));
    }
    // The table is held by reference and could outlive the browser, so its plain pointers back are
    // cleared here. The destructor body runs before the base class releases its members, so
    // mTableView can still be used.
    ~TestBrowser() override { mTableView->setDataSource(nullptr); mTableView->setDelegate(nullptr); }
    std::vector<std::string> titles() const
    {
        // Walks the filtered rows in the order shown, so the result reflects both sorting and
        // search. Without a current playlist the loop ends at once and the list is empty.
        std::vector<std::string> shown;
        for (std::size_t i = 0; currentPlaylist() && i < currentPlaylist()->filteredCount(); ++i)
            shown.push_back(currentPlaylist()->trackAtIndex(i)->title()->utf8());
        return shown;
    }
};

} // namespace

// The tests share one temporary folder and one preferences store. SetUp resets the sort orders and
// the list of recent libraries before each test, but nothing else: a test that stores other
// preferences, such as column widths, has to remove them itself.
class SongbankBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Being static, the folder lasts until the program ends, so gFolder stays valid for every
        // test, and a repeated run of the suite uses the same folder again.
        static TempFolder folder("songbank-browser");
        gFolder = &folder;
        // Both variables are set before the application object is made, so whatever looks up the
        // home or configuration folder from then on lands in the temporary folder and not in the
        // user's own.
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("HOME", folder.path().c_str(), 1);
        LMApplication::sharedApplication();
    }
    void SetUp() override
    {
        // The sort orders belong to the class and not to one browser. Without this reset, a header
        // clicked in one test would decide the row order in the next.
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
        // The path is the same on each call, so a later test overwrites the library of an earlier
        // one, and with it any modification date that test had set.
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
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be
        // used in a function that returns a string.
        EXPECT_EQ(made.status, 0) << made.err;
        return file;
    }
    static TempFolder* gFolder;
};
TempFolder* SongbankBrowser::gFolder = nullptr;

TEST_F(SongbankBrowser, DurationTexts) {
    // 187000 ms is 187 seconds, 3:07; 3723000 ms is 3723 seconds, 1:02:03. Part seconds are
    // dropped, so 500 ms still reads 0:00. From 500 ms on, minutes of one digit get a leading
    // space, which makes them as wide as 12:34; the 50 ms text has none.
    const struct {
        int32_t ms;
        const char* text;
    } cases[] = {{-5, ""}, {0, ""}, {50, "0:00"}, {500, " 0:00"}, {7000, " 0:07"},
                 {187000, " 3:07"}, {754000, "12:34"}, {3723000, "1:02:03"}};
    for (const auto& c : cases)
        EXPECT_EQ(PQSongbankDataSource::stringForSongbankDuration(c.ms), c.text) << c.ms;
}

TEST_F(SongbankBrowser, LibraryLocation) {
    // The case without a recent list expects this folder: HOME points at the temporary folder, so
    // its Music folder is the fallback.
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
        // Each case needs a new browser made after the preference is written. The files named in
        // the first two cases don't exist; only the chosen address is compared.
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
    // A library that could not be read leaves the update date at the distant past, so a failed
    // start is not taken for a reading.
    EXPECT_EQ(browser->lastUpdate()->timeIntervalSinceReferenceDate(),
              LMDate::distantPast()->timeIntervalSinceReferenceDate());
    // Another program's preferences name only file addresses that are read;
    // a web address is never fetched.
    setRecent({"http://127.0.0.1:9/Library.xml"});
    auto web = LMMake<TestBrowser>();
    web->ensureInitialization();
    EXPECT_EQ(web->playlistPopup()->itemTitles(), std::vector<std::string>{"Music library not found"});
}

// One browser goes through all the steps, and each step starts from the sort order and search text
// the last one left. Moving a step changes the expected rows of those after it.
TEST_F(SongbankBrowser, PlaylistsSortingAndSearch) {
    setRecent({LMURL::fileURLWithPath(writeLibrary())->absoluteString()->utf8()});
    auto browser = LMMake<TestBrowser>();
    browser->ensureInitialization();
    // Master first under the library's title; the later "Mix" stands.
    EXPECT_EQ(browser->playlistPopup()->itemTitles(), (std::vector<std::string>{"Music Library", "   Mix"}));
    // Only track 3 is in the later "Mix"; the earlier one would give 2.
    EXPECT_EQ(browser->playlistNamed("Mix")->fullCount(), 1u);
    EXPECT_EQ(browser->playlistPopup()->titleOfSelectedItem()->utf8(), "Music Library");
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Storm", "Quiet rain", "Alpha"}));
    EXPECT_EQ(browser->countLine()->stringValue()->utf8(), "3 songs");

    LMTableView* table = browser->songTable();
    LMTableColumn* time = table->tableColumnWithIdentifier("time");
    LMTableColumn* artist = table->tableColumnWithIdentifier("artist");
    table->selectRow(0, false); // Storm
    browser->mouseDownInHeaderOfTableColumn(table, time);
    // By time: 1000, 3000 and 5000 ms. Storm moves from row 0 to row 1 and the selection must go
    // with the song. The second click reverses the list, which leaves Storm in the middle.
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Quiet rain", "Storm", "Alpha"}));
    EXPECT_EQ(table->indicatorImageInTableColumn(time), "LMAscendingSortIndicator");
    EXPECT_EQ(table->selectedRow(), 1);
    browser->mouseDownInHeaderOfTableColumn(table, time);
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Alpha", "Storm", "Quiet rain"}));
    EXPECT_EQ(table->indicatorImageInTableColumn(time), "LMDescendingSortIndicator");
    EXPECT_EQ(table->selectedRow(), 1);
    browser->mouseDownInHeaderOfTableColumn(table, artist);
    // A newly clicked column starts ascending, whatever the direction of the last one. "The Band"
    // sorts as Band; with its article counted it would come after Rain Men.
    EXPECT_EQ(browser->titles(), (std::vector<std::string>{"Alpha", "Quiet rain", "Storm"})); // Abba, Band, Rain Men
    EXPECT_EQ(table->indicatorImageInTableColumn(artist), "LMAscendingSortIndicator");
    EXPECT_EQ(table->indicatorImageInTableColumn(time), "");

    // The search field: title or artist, any case; emptied, all again.
    browser->searchField()->setStringValue("RAIN");
    browser->controlTextDidChange(nullptr);
    // "RAIN" is in the title of Quiet rain and in the artist of Storm, Rain Men. The rows found
    // keep the artist order set above.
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
    // Still in artist order, row 0 is Alpha, track 3. The file list names just the first dragged
    // row, as a plain path and not as an address.
    EXPECT_EQ(LMCast<LMString>(names->objectAtIndex(0))->utf8(), "/m/3.mp3");
    LMRef<LMObject> archive = board->propertyListForType(PQSongbankPBoardType);
    ASSERT_TRUE(archive);
    // The records travel as a keyed archive inside a property list, so they are read back in two
    // steps, with the item type supplying the classes to expect.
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
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time, here a moment in 2001.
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
    // A minute ahead of the clock, so the file is newer than the first reading however quickly the
    // test runs.
    struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(LMDate::date()->timeIntervalSince1970()) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    activate();
    EXPECT_EQ(browser->readCount(), 2);
    activate();
    // The file's date is still ahead of the clock, so comparing it only with the time of the last
    // reading would read again on each activation. The count has to stay at 2.
    EXPECT_EQ(browser->readCount(), 2);
    // Gone: one re-read, none after it.
    fs::remove(file);
    activate();
    activate();
    EXPECT_EQ(browser->readCount(), 3);
    EXPECT_EQ(browser->playlistPopup()->itemTitles(), std::vector<std::string>{"Music library not found"});
}

TEST_F(SongbankBrowser, SearchFieldShowsItsClearButtonOnlyWithTextAndClearingShowsAllSongs) {
    setRecent({LMURL::fileURLWithPath(writeLibrary())->absoluteString()->utf8()});
    auto browser = LMMake<TestBrowser>(true);
    browser->ensureInitialization();
    PQSongbankSearchField* box = browser->searchBox();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isClearButtonShown());
    // Typing: the text field tells its observers and its delegate.
    box->field()->setStringValue("rain");
    // Setting the text from code is followed by both calls by hand: the first lets the box show
    // its button, the second makes the browser search.
    box->textDidChange(nullptr);
    browser->controlTextDidChange(nullptr);
    EXPECT_TRUE(box->isClearButtonShown());
    std::vector<std::string> found = browser->titles();
    // Sorted here because only the songs found matter, not their order.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Quiet rain", "Storm"}));
    // The button empties the field, hides itself, and the browser hears of
    // it as of a deletion: the whole playlist again.
    box->clearButton()->performClick(nullptr);
    EXPECT_EQ(box->field()->stringValue()->utf8(), "");
    EXPECT_FALSE(box->isClearButtonShown());
    EXPECT_EQ(browser->titles().size(), 3u);
    EXPECT_EQ(browser->countLine()->stringValue()->utf8(), "3 songs");

    // The background: the caps at both ends and the middle tiled between,
    // made again for a new width.
    const auto alpha = [](LMImage* image, int32_t x, int32_t y) { return image->pixelAt(x, y) >> 24; };
    LMImage* background = box->backgroundImage();
    ASSERT_TRUE(background);
    EXPECT_EQ(background->size(), LMMakeSize(200, 22));
    box->setFrame(LMMakeRect(0, 0, 333, 22));
    // The image is made anew for the new width, so the pointer fetched before setFrame must not be
    // used any more.
    background = box->backgroundImage();
    ASSERT_EQ(background->size(), LMMakeSize(333, 22));
    // Row 11 is halfway down the 22. The columns run from one end to the other, so a gap between a
    // cap and the tiled middle would show up as a transparent pixel.
    for (int32_t x : {12, 24, 55, 200, 300, 322, 328})
        EXPECT_GT(alpha(background, x, 11), 200u) << "x " << x;
    EXPECT_LT(alpha(background, 0, 0), 60u) << "a rounded end";
    EXPECT_LT(alpha(background, 332, 0), 60u) << "a rounded end";
}

TEST_F(SongbankBrowser, ColumnWidthsTheUserGaveStandAndTheDefaultsServeOtherwise) {
    setRecent({LMURL::fileURLWithPath(writeLibrary())->absoluteString()->utf8()});
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    const std::string key = "LMTableView Columns " + std::string(PQSongbankTableView::kAutosaveName);
    // Clears widths an earlier test may have left, since SetUp doesn't touch this key and stored
    // widths would hide the defaults.
    defaults.removeObjectForKey(key);
    {
        auto browser = LMMake<TestBrowser>(true);
        browser->ensureInitialization();
        // 440 / 1.6 and 440 / 4.4.
        EXPECT_FLOAT_EQ(browser->songTable()->tableColumnWithIdentifier("song")->width(), 275.0f);
        EXPECT_FLOAT_EQ(browser->songTable()->tableColumnWithIdentifier("artist")->width(), 100.0f);
    }
    // Widths are stored by column identifier. The first browser is already gone, so its table
    // can't be mixed up with the one that reads these values.
    auto stored = LMMutableDictionary::dictionary();
    stored->setObject(LMNumber::numberWithFloat(123), "song");
    stored->setObject(LMNumber::numberWithFloat(88), "artist");
    defaults.setObject(stored.get(), key);
    auto browser = LMMake<TestBrowser>(true);
    browser->ensureInitialization();
    EXPECT_FLOAT_EQ(browser->songTable()->tableColumnWithIdentifier("song")->width(), 123.0f);
    EXPECT_FLOAT_EQ(browser->songTable()->tableColumnWithIdentifier("artist")->width(), 88.0f);
    defaults.removeObjectForKey(key);
}

TEST_F(SongbankBrowser, TheDragPictureListsTheSongsThatFitWithTheirIcon) {
    setRecent({LMURL::fileURLWithPath(writeLibrary())->absoluteString()->utf8()});
    auto browser = LMMake<TestBrowser>(true);
    browser->ensureInitialization();
    auto* table = static_cast<PQSongbankTableView*>(browser->songTable());
    auto board = LMPasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(browser->writeRowsToPasteboard(table, {1, 2, 7}, board.get()));
    LMPoint offset = LMMakePoint(0, 5);
    LMRef<LMImage> image = table->dragImageForRows({1, 2, 7}, LMMakePoint(100, 20), &offset);
    ASSERT_TRUE(image);
    // (440 + 14) / 2 - 100 across; the y offset is left alone.
    EXPECT_FLOAT_EQ(offset.x, 127.0f);
    EXPECT_FLOAT_EQ(offset.y, 5.0f);
    // Row 7 lies past the list: two songs, each a row high, at least as
    // wide as the table and the icon.
    const float row = table->frameOfCellAtColumn(0, 0).size.height;
    EXPECT_EQ(image->size().height, 2 * row);
    EXPECT_GE(image->size().width, 16 + 3 + 440.0f);
    // The icon of the first song at the top left, the pale strip elsewhere.
    int32_t inked = 0;
    for (int32_t y = 0; y < static_cast<int32_t>(row); ++y)
        for (int32_t x = 3; x < 19; ++x) {
            // Counts pixels that are dark in the lowest colour byte and more than half opaque. The
            // strip behind the titles has an alpha of about 0.37 * 255 = 94, below 0x80 = 128, so
            // it is never counted as part of the icon.
            const uint32_t pixel = image->pixelAt(x, y);
            if ((pixel & 0xFF) < 0xC0 && (pixel >> 24) > 0x80)
                ++inked;
        }
    EXPECT_GT(inked, 10) << "the note icon before the first title";
    EXPECT_NEAR(static_cast<double>(image->pixelAt(static_cast<int32_t>(image->size().width) - 5, 3) >> 24), 0.37 * 255, 12);
    // More songs than the visible rows show: only those that fit.
    table->setFrame(LMMakeRect(0, 0, 440, 30));
    LMRef<LMImage> small = table->dragImageForRows({0, 1, 2}, LMMakePoint(10, 5), nullptr);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size().height, row);
}
