// The automatic movie's song choice: songs dropped from the music library's
// list are inserted at the drop row (appended past the end), a row of the
// panel's own list moves, drops from other views are refused, the Delete
// keys take the selected songs out, the songs reach the maker with their
// files and lengths, and the volume slider snaps to 1.0. The progress
// sheet asks the project window to hang it over the shelf.
#include "capture/autoreel/KXAutoreelProgress.h"
#include "capture/autoreel/KXAutoreelSetupPanel.h"
#include "capture/autoreel/KXDVDMusicPanel.h"

#include "panes/PQSongbankDataSource.h"
#include "panes/PQSongbankTableView.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMPasteboard.h"

#include <gtest/gtest.h>

namespace {

LMRef<PQSongbankPlaylistItem> song(const std::string& title, int32_t ms, bool withFile = true)
{
    auto item = LMMake<PQSongbankPlaylistItem>();
    item->setTitle(LMString::string(title).get());
    item->setArtist(LMString::string("Band").get());
    item->setDuration(ms);
    if (withFile)
        item->setURL(LMURL::fileURLWithPath("/music/" + title + ".mp3").get());
    return item;
}

std::vector<std::string> titles(const KXDVDMusicPanel::Songs& songs)
{
    std::vector<std::string> names;
    for (const auto& s : songs)
        names.push_back(s->title()->utf8());
    return names;
}

// A pasteboard holding songs as the music library's list writes them.
LMRef<LMPasteboard> dragOf(std::initializer_list<LMRef<PQSongbankPlaylistItem>> songs)
{
    auto board = LMPasteboard::pasteboardWithUniqueName();
    auto array = LMMutableArray::array();
    for (const auto& s : songs)
        array->addObject(LMRef<LMObject>(s.get()));
    board->declareTypes({std::string(PQSongbankPBoardType)}, nullptr);
    board->setPropertyList(LMKeyedArchiver::archivedPropertyList(array.get()).toObject().get(), PQSongbankPBoardType);
    return board;
}

} // namespace

class MusicPanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LMApplication::sharedApplication(); }
    void SetUp() override { panel = KXDVDMusicPanel::panel(); }
    LMRef<KXDVDMusicPanel> panel;
    LMRef<PQSongbankTableView> browserList = LMMake<PQSongbankTableView>(LMMakeRect(0, 0, 200, 200));
};

TEST_F(MusicPanel, DropsFromTheLibraryInsertAtTheRowOrAppend)
{
    struct Case {
        const char* what;
        int32_t row;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"at the top", 0, {"New1", "New2", "A", "B"}},
        {"between", 1, {"A", "New1", "New2", "B"}},
        {"past the end", 9, {"A", "B", "New1", "New2"}},
        {"below the rows", -1, {"A", "B", "New1", "New2"}},
    };
    for (const Case& c : cases) {
        panel->setPlaylistItems({song("A", 1000), song("B", 2000)});
        auto board = dragOf({song("New1", 3000), song("New2", 4000)});
        ASSERT_TRUE(panel->validateDrop(browserList.get())) << c.what;
        ASSERT_TRUE(panel->acceptDrop(browserList.get(), board.get(), c.row)) << c.what;
        EXPECT_EQ(titles(panel->playlistItems()), c.expected) << c.what;
        EXPECT_EQ(panel->numberOfRowsInTableView(nullptr), 4) << c.what;
    }
    // Only a music-library list is a source; a drag without songs is refused.
    panel->setPlaylistItems({song("A", 1000)});
    EXPECT_FALSE(panel->validateDrop(nullptr));
    EXPECT_FALSE(panel->acceptDrop(nullptr, dragOf({song("X", 1)}).get(), 0));
    EXPECT_FALSE(panel->acceptDrop(browserList.get(), LMPasteboard::pasteboardWithUniqueName().get(), 0));
    EXPECT_EQ(titles(panel->playlistItems()), std::vector<std::string>{"A"});
}

TEST_F(MusicPanel, RowsOfItsOwnListMoveAndAreDeleted)
{
    panel->setPlaylistItems({song("A", 1000), song("B", 2000), song("C", 3000)});
    panel->mDVDPlaylist->reloadData();
    auto board = LMPasteboard::pasteboardWithUniqueName();
    ASSERT_TRUE(panel->writeRowsToPasteboard(panel->mDVDPlaylist.get(), {0}, board.get()));
    EXPECT_EQ(panel->draggedRow(), 0);
    ASSERT_TRUE(panel->acceptDrop(panel->mDVDPlaylist.get(), board.get(), 9));
    EXPECT_EQ(titles(panel->playlistItems()), (std::vector<std::string>{"B", "C", "A"}));
    // The file name of the first row travels with the drag.
    LMRef<LMObject> list = board->propertyListForType(LMFilenamesPboardType);
    auto* names = LMCast<LMArray>(list.get());
    ASSERT_TRUE(names && names->count() == 1);
    EXPECT_EQ(LMCast<LMString>(names->objectAtIndex(0))->utf8(), "/music/A.mp3");
    // Rows apart move together in list order; a drop below the dragged rows
    // counts the places they leave.
    struct Move {
        std::vector<int32_t> rows;
        int32_t to;
        std::vector<std::string> after;
    } moves[] = {
        {{0, 2}, -1, {"B", "D", "A", "C"}},
        {{0}, 2, {"B", "A", "C", "D"}},
        {{3, 1}, 0, {"B", "D", "A", "C"}},
        {{2}, 2, {"A", "B", "C", "D"}},
    };
    for (const Move& move : moves) {
        panel->setPlaylistItems({song("A", 1000), song("B", 2000), song("C", 3000), song("D", 4000)});
        panel->mDVDPlaylist->reloadData();
        auto drag = LMPasteboard::pasteboardWithUniqueName();
        ASSERT_TRUE(panel->writeRowsToPasteboard(panel->mDVDPlaylist.get(), move.rows, drag.get()));
        ASSERT_TRUE(panel->acceptDrop(panel->mDVDPlaylist.get(), drag.get(), move.to));
        EXPECT_EQ(titles(panel->playlistItems()), move.after) << "rows moved to " << move.to;
    }
    // A row outside the list, or a song without a file, starts no drag.
    EXPECT_FALSE(panel->writeRowsToPasteboard(panel->mDVDPlaylist.get(), {7}, board.get()));
    panel->setPlaylistItems({song("NoFile", 1000, false)});
    EXPECT_FALSE(panel->writeRowsToPasteboard(panel->mDVDPlaylist.get(), {0}, board.get()));

    panel->setPlaylistItems({song("A", 1000), song("B", 2000), song("C", 3000)});
    panel->mDVDPlaylist->reloadData();
    panel->mDVDPlaylist->setAllowsMultipleSelection(true);
    panel->mDVDPlaylist->selectRows({0, 2}, false);
    panel->removeSelectedSong();
    EXPECT_EQ(titles(panel->playlistItems()), std::vector<std::string>{"B"});
    EXPECT_EQ(panel->currentSong(), nullptr);
    panel->selectSongAtIndex(0);
    ASSERT_NE(panel->currentSong(), nullptr);
    EXPECT_EQ(panel->currentSong()->title()->utf8(), "B");
    EXPECT_EQ(panel->currentPlaylist()->playlistName()->utf8(), "DVD Playlist");
    EXPECT_EQ(panel->currentPlaylist()->fullCount(), 1u);
}

TEST_F(MusicPanel, SongsReachTheMakerWithFilesAndLengths)
{
    const std::vector<KXAutoreelSong> songs =
        KXDVDMusicPanel::autoreelSongs({song("A", 61000), song("NoFile", 5000, false), song("B", 2500)});
    ASSERT_EQ(songs.size(), 2u) << "a song without a file cannot be imported";
    EXPECT_EQ(songs[0].title, "A");
    EXPECT_EQ(songs[0].artist, "Band");
    EXPECT_EQ(songs[0].durationMs, 61000);
    EXPECT_EQ(songs[0].path, "/music/A.mp3");
    EXPECT_EQ(songs[1].path, "/music/B.mp3");
}

// Unticking "add music" gives the movie no songs, and ticking it again
// brings back the ones chosen before.
TEST_F(MusicPanel, UntickedMusicBoxAddsNoSongs)
{
    // The panel's box and song line alone, without its window.
    auto setup = LMMake<KXAutoreelSetupPanel>();
    setup->mMusicCheckBox = LMMake<LMButton>(LMMakeRect(0, 0, 100, 20), LMSwitchButton);
    setup->mPlaylistTextField = LMMake<LMTextField>(LMMakeRect(0, 0, 300, 60));
    setup->setMusicPlaylist({song("A", 61000), song("B", 2500)}, 0.5f);
    setup->mMusicCheckBox->setState(0);
    EXPECT_TRUE(setup->songsToAdd().empty());
    EXPECT_EQ(setup->musicPlaylist().size(), 2u);
    setup->mMusicCheckBox->setState(1);
    ASSERT_EQ(setup->songsToAdd().size(), 2u);
    EXPECT_EQ(setup->songsToAdd()[1].title, "B");
}

TEST_F(MusicPanel, VolumeSnapsToOneWithinFivePoints)
{
    LMSlider* slider = panel->mMusicVolume.get();
    const double perPoint = (slider->maxValue() - slider->minValue()) / slider->bounds().size.width;
    for (const auto& [offset, snaps] : {std::pair{4.0, true}, std::pair{-4.5, true}, std::pair{6.0, false}}) {
        slider->setDoubleValue(1.0 + offset * perPoint);
        panel->volumeChanged(slider);
        EXPECT_EQ(panel->musicVolume() == 1.0f, snaps) << offset << " points";
    }
    panel->setMusicVolume(0.5f);
    EXPECT_FLOAT_EQ(panel->musicVolume(), 0.5f);
}

TEST_F(MusicPanel, ProgressSheetAsksToHangOverTheShelf)
{
    LMRef<KXAutoreelProgress> sheet = KXAutoreelProgress::progress();
    ASSERT_TRUE(sheet);
    auto* placement = dynamic_cast<KXSheetPlacement*>(sheet->window()->delegate());
    ASSERT_NE(placement, nullptr) << "the main window asks the sheet's delegate where it hangs";
    EXPECT_TRUE(placement->wantsSheetOverShelf());
    EXPECT_FALSE(placement->wantsSheetUnderScrubber());
}
