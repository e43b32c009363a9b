/*
 * Lets the user gather the songs for an automatic movie and set their volume, in a modal window.
 * While it runs, showWindow borrows the view of the shared song browser, and gives it back
 * afterwards. The panel is the data source of its own list: mPlaylistItems holds the songs, the
 * table shows them, and changes made by hand are followed by reloadData. A drag begins in
 * writeRowsToPasteboard, which notes the dragged rows, and ends in acceptDrop, which uses them for
 * a move within the list. OK keeps the list, while any other ending restores the one from before.
 */
#include "capture/autoreel/KXDVDMusicPanel.h"

#include "audio/PQStringUtils.h"
#include "panes/KXPluginController.h"
#include "panes/KXSongbankDataSource.h"
#include "panes/PQSongbankDataSource.h"
#include "panes/PQSongbankTableView.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMPropertyList.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMDragging.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/StringUtil.h"
#include "shell/UserInterfaceUtil.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string musicPanelText(const char* key)
{
    return StringUtil::localizedString(key)->utf8();
}

// The panel's song list: the Delete keys remove the selected songs, and
// songs dragged from a music-library list are dropped into it.
class DVDPlaylistTableView final : public PQSongbankTableView {
public:
    // The table keeps a plain pointer to the panel, which owns the songs; key presses and drops
    // are passed on to it and the table changes nothing itself.
    DVDPlaylistTableView(LMRect frame, KXDVDMusicPanel* panel) : PQSongbankTableView(frame), mPanel(panel) {}

    void keyDown(LMEvent* event) override
    {
        const char16_t key = event ? event->firstCharacterIgnoringModifiers() : 0;
        if (key == 0x7F || key == 0x08 || key == 0xF728) {
            mPanel->removeSelectedSong();
            return;
        }
        LMTableView::keyDown(event);
    }
    LMDragOperation draggingEntered(LMDraggingInfo* info) override
    {
        // The check has a side effect: validateDrop also hides the hint to drag songs here.
        return mPanel->validateDrop(source(info)) ? LMDragOperationCopy : LMDragOperationNone;
    }
    LMDragOperation draggingUpdated(LMDraggingInfo* info) override { return draggingEntered(info); }
    bool performDragOperation(LMDraggingInfo* info) override
    {
        LMPoint point = convertPointFromView(info->draggingLocation(), nullptr);
        int32_t row = rowAtPoint(point);
        // A drop below the last row hits no row and is taken as an append.
        if (row < 0)
            row = numberOfRows();
        return mPanel->acceptDrop(source(info), info->draggingPasteboard(), row);
    }

private:
    static LMTableView* source(LMDraggingInfo* info)
    {
        // The result is null when the drag does not come from a song table, and the panel then
        // refuses it, even if the pasteboard carries one of the registered types.
        return info ? dynamic_cast<PQSongbankTableView*>(info->draggingSourceView()) : nullptr;
    }
    KXDVDMusicPanel* mPanel;
};

// From the top: the instruction, the browser on the left and the song list
// on the right (the hint to drag songs under it), the volume slider, then
// Cancel and OK.
LMRef<LMWindow> buildMusicPanel(LMObject* owner)
{
    auto* panel = dynamic_cast<KXDVDMusicPanel*>(owner);
    if (!panel)
        LMException::raise(LMGenericException, "the song choice needs its controller");
    const float width = 700;
    const float height = 480;
    auto window = LMMake<LMPanel>(LMMakeRect(0, 0, width, height), LMTitledWindowMask);
    window->setTitle(musicPanelText("autoreel-musicTitle"));
    LMView* content = window->contentView();

    panel->mInstructionText =
        LMTextField::labelWithString(musicPanelText("autoreel-musicInstructions"), LMMakeRect(20, height - 40, width - 40, 20));
    content->addSubview(panel->mInstructionText.get());
    // Left empty here; showWindow puts the shared browser's view into it for the length of the
    // run.
    panel->mSongbankBrowserBox = LMMake<LMView>(LMMakeRect(12, 96, 340, height - 146));
    content->addSubview(panel->mSongbankBrowserBox.get());

    const LMRect listFrame = LMMakeRect(364, 104, width - 376, height - 154);
    // The hint under the list, until the first drag comes over it.
    auto hint = LMTextField::labelWithString(musicPanelText("autoreel-musicDragHere"), LMMakeRect(364, 82, width - 376, 18));
    panel->mDragHereBox = hint;
    content->addSubview(hint.get());
    auto scroll = LMMake<LMScrollView>(listFrame);
    scroll->setHasVerticalScroller(true);
    auto table = LMMake<DVDPlaylistTableView>(LMMakeRect(0, 0, listFrame.size.width - 16, listFrame.size.height), panel);
    table->setRowHeight(16);
    table->setAllowsMultipleSelection(true);
    // The identifiers are a contract with objectValueForTableColumn: it compares with "artist" and
    // "song" and treats every other column as the duration.
    for (const auto& [identifier, key, columnWidth] :
         {std::tuple{"song", "PQSongbankColumnSong", 150.0f}, std::tuple{"artist", "PQSongbankColumnArtist", 100.0f},
          std::tuple{"time", "PQSongbankColumnTime", 50.0f}}) {
        auto column = LMMake<LMTableColumn>(identifier);
        column->setHeaderTitle(PQStringUtils::localizedString(key)->utf8());
        column->setEditable(false);
        column->setWidth(columnWidth);
        table->addTableColumn(column.get());
    }
    table->setDataSource(panel);
    table->registerForDraggedTypes({std::string(PQSongbankPBoardType), std::string(LMFilenamesPboardType)});
    panel->mDVDPlaylist = table;
    scroll->setDocumentView(table.get());
    content->addSubview(scroll.get());

    auto volumeLabel = LMTextField::labelWithString(musicPanelText("autoreel-musicVolume"), LMMakeRect(364, 58, 110, 20));
    content->addSubview(volumeLabel.get());
    panel->mMusicVolume = LMMake<LMSlider>(LMMakeRect(478, 56, width - 500, 24));
    panel->mMusicVolume->setMinValue(0.0);
    // The range goes past 1.0 on purpose of the volume rule: from there up,
    // KXAutoreelRules::volumeTarget lowers the clips' volume, reaching 0 at 1.5.
    panel->mMusicVolume->setMaxValue(1.5);
    panel->mMusicVolume->setDoubleValue(1.0);
    panel->mMusicVolume->setActionHandler([panel](LMObject* sender) { panel->volumeChanged(sender); });
    content->addSubview(panel->mMusicVolume.get());

    panel->mCancelButton = LMMake<LMButton>(LMMakeRect(width - 220, 14, 95, 30));
    panel->mCancelButton->setTitle(musicPanelText("Cancel"));
    panel->mCancelButton->setKeyEquivalent("\x1b");
    panel->mCancelButton->setActionHandler([panel](LMObject* sender) { panel->cancel(sender); });
    content->addSubview(panel->mCancelButton.get());
    panel->mOKButton = LMMake<LMButton>(LMMakeRect(width - 115, 14, 95, 30));
    panel->mOKButton->setTitle(musicPanelText("OK"));
    panel->mOKButton->setKeyEquivalent("\r");
    panel->mOKButton->setActionHandler([panel](LMObject* sender) { panel->ok(sender); });
    content->addSubview(panel->mOKButton.get());
    return window;
}

KXDVDMusicPanel::Songs songsFromPasteboard(LMPasteboard* pasteboard)
{
    KXDVDMusicPanel::Songs songs;
    LMRef<LMObject> archive = pasteboard ? pasteboard->propertyListForType(PQSongbankPBoardType) : nullptr;
    if (!archive)
        return songs;
    // The list of classes is passed along so that the archive is read as song records. The casts
    // below still check the result, and anything that is not an array of songs adds nothing.
    LMRef<LMObject> records = LMKeyedUnarchiver::unarchiveObjectWithPropertyList(
        LMPropertyList::fromObject(archive.get()), PQSongbankPlaylistItem::archiveClasses());
    if (auto* array = LMCast<LMArray>(records.get()))
        for (const auto& object : *array)
            if (auto* song = LMCast<PQSongbankPlaylistItem>(object.get()))
                songs.emplace_back(song);
    return songs;
}

} // namespace

LMRef<KXDVDMusicPanel> KXDVDMusicPanel::panel()
{
    static const bool registered = [] {
        LMLayout::registerLayout("KXAutoreelMusicSetupPanel", buildMusicPanel);
        return true;
    }();
    (void)registered;
    auto panel = LMMake<KXDVDMusicPanel>();
    panel->setUp();
    return panel;
}

void KXDVDMusicPanel::setUp()
{
    loadWindow();
    // Later methods use these three without testing them, so a layout that failed to set them is
    // reported here, before the panel is handed out.
    if (!mDVDPlaylist || !mMusicVolume || !mSongbankBrowserBox)
        LMException::raise(LMGenericException, "the song choice could not be made");
}

void KXDVDMusicPanel::showWindow()
{
    KXSongbankDataSource* browser = KXSongbankDataSource::sharedInstance();
    LMView* browserView = nullptr;
    LMView* home = nullptr;
    LMRect homeFrame{};
    if (browser) {
        browserView = browser->makePane(mSongbankBrowserBox->bounds());
        // The browser's view may already be sitting in another place in the program. Its parent
        // and frame are noted before the move, because both are needed to put it back.
        home = browserView->superview();
        homeFrame = browserView->frame();
        // Leaving its parent can drop the last reference to the view; this one keeps it alive
        // until the box has taken it.
        LMRef<LMView> keep(browserView);
        browserView->removeFromSuperview();
        browserView->setFrame(mSongbankBrowserBox->bounds());
        mSongbankBrowserBox->addSubview(browserView);
        KXPluginController::sharedInstance().ensurePluginUserInterfaceInitialized();
        browser->ensureInitialization();
        browser->setSoundEffectsEnabled(false);
        // Several songs can be picked at once during the run, which selectedBrowserSongs and drags
        // from the browser make use of. It is switched back off after the loop, as the browser is
        // shared.
        if (LMTableView* songs = browser->songTable())
            songs->setAllowsMultipleSelection(true);
    }
    // Edits go straight into mPlaylistItems, so a copy is needed to undo them. It copies the list
    // of references, not the songs.
    const Songs before = mPlaylistItems;
    mDVDPlaylist->reloadData();
    mDragHereBox->setHidden(!mPlaylistItems.empty());
    window()->center();
    std::fprintf(stderr, "automatic movie: song choice shown\n");
    // Returns after ok or cancel. The code tells them apart: ok stops the loop, cancel aborts it.
    const int32_t code = LMApplication::sharedApplication().runModalForWindow(window());
    if (browser) {
        browser->stopSelection();
        if (LMTableView* songs = browser->songTable())
            songs->setAllowsMultipleSelection(false);
        browser->setSoundEffectsEnabled(true);
    }
    // Tests for the one good ending, so an abort or any other code brings back the earlier list.
    if (code != LMRunStoppedResponse)
        mPlaylistItems = before;
    window()->orderOut(nullptr);
    if (browserView) {
        LMRef<LMView> keep(browserView);
        browserView->removeFromSuperview();
        // A view that had no parent before the run is left without one.
        if (home) {
            browserView->setFrame(homeFrame);
            home->addSubview(browserView);
        }
    }
    std::fprintf(stderr, "automatic movie: song choice ended with %zu songs at volume %.2f\n", mPlaylistItems.size(),
                 static_cast<double>(musicVolume()));
}

void KXDVDMusicPanel::ok(LMObject*)
{
    // With an empty list, the songs selected in the browser are taken instead, so the user can
    // pick there and press OK without dragging. This has to happen before the loop ends, since
    // showWindow calls stopSelection on the browser right after it. If nothing is selected there
    // either, the list stays empty.
    if (mPlaylistItems.empty())
        mPlaylistItems = selectedBrowserSongs(KXSongbankDataSource::sharedInstance());
    LMApplication::sharedApplication().stopModal();
}

void KXDVDMusicPanel::cancel(LMObject*)
{
    // Aborting instead of stopping is what makes showWindow restore the list.
    LMApplication::sharedApplication().abortModal();
}

void KXDVDMusicPanel::volumeChanged(LMObject*)
{
    // 1.0 is the turning point of KXAutoreelRules::volumeTarget: at 1.0 the clips stay at full
    // volume, while 1.1 already brings them down to 0.8.
    UserInterfaceUtil::snapSliderToValue(mMusicVolume.get(), 1.0f, 5.0f);
}

void KXDVDMusicPanel::setMusicVolume(float volume)
{
    mMusicVolume->setFloatValue(volume);
}

float KXDVDMusicPanel::musicVolume() const
{
    return mMusicVolume->floatValue();
}

PQSongbankPlaylistItem* KXDVDMusicPanel::currentSong() const
{
    const int32_t row = mDVDPlaylist->selectedRow();
    // A selected row can be negative when there is no selection, and is also checked against the
    // list, so the answer is null rather than a read past the end.
    return row >= 0 && static_cast<size_t>(row) < mPlaylistItems.size() ? mPlaylistItems[row].get() : nullptr;
}

LMRef<PQSongbankPlaylist> KXDVDMusicPanel::currentPlaylist() const
{
    // Built afresh on each call from the present list; songs added to the panel later do not
    // appear in a playlist handed out earlier.
    auto playlist = LMMake<PQSongbankPlaylist>();
    playlist->setPlaylistName(LMString::string("DVD Playlist").get());
    for (const auto& song : mPlaylistItems)
        playlist->addToPlaylist(song.get());
    return playlist;
}

void KXDVDMusicPanel::removeSelectedSong()
{
    std::vector<int32_t> rows = mDVDPlaylist->selectedRows();
    // Sorting through reverse iterators gives descending order. Erasing from the bottom up leaves
    // the remaining row numbers valid: for rows 1 and 3, song 3 goes first and song 1 is still at
    // 1.
    std::sort(rows.rbegin(), rows.rend());
    bool removed = false;
    for (int32_t row : rows)
        if (row >= 0 && static_cast<size_t>(row) < mPlaylistItems.size()) {
            mPlaylistItems.erase(mPlaylistItems.begin() + row);
            removed = true;
        }
    if (removed) {
        // The selection is made of row numbers, which would now point at the songs that moved up.
        mDVDPlaylist->deselectAll(nullptr);
        mDVDPlaylist->reloadData();
    }
}

void KXDVDMusicPanel::selectSongAtIndex(int32_t row)
{
    mDVDPlaylist->selectRow(row, false);
}

bool KXDVDMusicPanel::validateDrop(LMTableView* source)
{
    // The hint goes away with the first drag over the list, even one that is refused, and is
    // reconsidered the next time showWindow runs.
    mDragHereBox->setHidden(true);
    return source != nullptr;
}

bool KXDVDMusicPanel::acceptDrop(LMTableView* source, LMPasteboard* pasteboard, int32_t row)
{
    if (!source)
        return false;
    // Decoded for a move inside the list too, where it merely confirms that the drag carries
    // songs; the songs moved are the list's own.
    Songs dragged = songsFromPasteboard(pasteboard);
    if (dragged.empty())
        return false;
    if (source == mDVDPlaylist.get()) {
        // A move inside the list: the dragged rows (the list's own records,
        // not the archive's copies) leave their places, and the drop row
        // counts the places left above it.
        if (mDraggedRows.empty())
            return false;
        Songs moving;
        // A negative row or one past the end means the end of the list.
        size_t at = row < 0 ? mPlaylistItems.size() : std::min(static_cast<size_t>(row), mPlaylistItems.size());
        size_t above = 0;
        for (int32_t dragged : mDraggedRows) {
            moving.push_back(mPlaylistItems[static_cast<size_t>(dragged)]);
            if (static_cast<size_t>(dragged) < at)
                ++above;
        }
        // mDraggedRows is sorted upwards, so walking it backwards erases the highest row first and
        // the lower ones keep their places.
        for (auto it = mDraggedRows.rbegin(); it != mDraggedRows.rend(); ++it)
            mPlaylistItems.erase(mPlaylistItems.begin() + *it);
        // In A B C D E, dragging rows 1 and 3 to row 4 leaves A C E. Both rows lay above the drop,
        // so 4 becomes 2 and the result is A C B D E.
        at -= above;
        mPlaylistItems.insert(mPlaylistItems.begin() + static_cast<ptrdiff_t>(at), moving.begin(), moving.end());
        // The rows described the list before the move; cleared, they cannot be applied to the new
        // order by a later drop.
        mDraggedRows.clear();
    } else {
        const size_t at = row < 0 ? mPlaylistItems.size() : std::min(static_cast<size_t>(row), mPlaylistItems.size());
        // Songs from the browser are inserted as the decoded records, in the order of the archive,
        // and a song already in the list is added again.
        mPlaylistItems.insert(mPlaylistItems.begin() + static_cast<ptrdiff_t>(at), dragged.begin(), dragged.end());
    }
    mDVDPlaylist->reloadData();
    return true;
}

KXDVDMusicPanel::Songs KXDVDMusicPanel::selectedBrowserSongs(PQSongbankDataSource* browser)
{
    Songs songs;
    PQSongbankPlaylist* playlist = browser ? browser->currentPlaylist() : nullptr;
    LMTableView* table = browser ? browser->songTable() : nullptr;
    if (!playlist || !table)
        return songs;
    std::vector<int32_t> rows = table->selectedRows();
    // Puts the songs in the order in which the table shows them, whatever order the selection
    // reports.
    std::sort(rows.begin(), rows.end());
    for (int32_t row : rows)
        if (PQSongbankPlaylistItem* song = row >= 0 ? playlist->trackAtIndex(static_cast<size_t>(row)) : nullptr)
            songs.emplace_back(song);
    return songs;
}

std::vector<KXAutoreelSong> KXDVDMusicPanel::autoreelSongs(const Songs& songs)
{
    std::vector<KXAutoreelSong> list;
    for (const auto& song : songs) {
        KXAutoreelSong entry;
        if (song->title())
            entry.title = song->title()->utf8();
        if (song->artist())
            entry.artist = song->artist()->utf8();
        entry.durationMs = song->duration();
        if (LMURL* url = song->URL())
            if (LMRef<LMString> path = url->path())
                entry.path = path->utf8();
        // A song without a path has no file to lay under the movie and is dropped. A missing title
        // or artist is accepted and stays empty.
        if (!entry.path.empty())
            list.push_back(std::move(entry));
    }
    return list;
}

int32_t KXDVDMusicPanel::numberOfRowsInTableView(LMTableView*)
{
    return static_cast<int32_t>(mPlaylistItems.size());
}

LMRef<LMObject> KXDVDMusicPanel::objectValueForTableColumn(LMTableView*, LMTableColumn* column, int32_t row)
{
    // Null is the answer for a missing column or for a row that the list no longer has.
    if (!column || row < 0 || static_cast<size_t>(row) >= mPlaylistItems.size())
        return nullptr;
    PQSongbankPlaylistItem* song = mPlaylistItems[static_cast<size_t>(row)].get();
    LMRef<LMString> text;
    if (column->identifier() == "artist")
        text = song->artist();
    else if (column->identifier() == "song")
        text = song->title();
    else
        text = LMString::string(PQSongbankDataSource::stringForSongbankDuration(song->duration()));
    // A song may lack a title or an artist; an empty text keeps the truncation below from being
    // given null.
    if (!text)
        text = LMString::string();
    static const LMRef<LMString> ellipsis = PQStringUtils::localizedString("PQEllipsis");
    // The text is cut to 6 less than the column's width, so a column 100 wide gets at most 94.
    return PQStringUtils::truncateString(text.get(), column->width() - 6, nullptr, ellipsis.get());
}

bool KXDVDMusicPanel::writeRowsToPasteboard(LMTableView*, const std::vector<int32_t>& rows, LMPasteboard* pasteboard)
{
    if (rows.empty() || !pasteboard)
        return false;
    mDraggedRow = rows.front();
    // The first dragged row decides whether the drag starts at all: it must be in the list and its
    // song must have a path. Rows after it that lie outside the list are merely skipped.
    if (mDraggedRow < 0 || static_cast<size_t>(mDraggedRow) >= mPlaylistItems.size())
        return false;
    PQSongbankPlaylistItem* first = mPlaylistItems[static_cast<size_t>(mDraggedRow)].get();
    LMRef<LMString> path = first->URL() ? first->URL()->path() : nullptr;
    if (!path)
        return false;
    mDraggedRows.clear();
    for (int32_t row : rows)
        if (row >= 0 && static_cast<size_t>(row) < mPlaylistItems.size())
            mDraggedRows.push_back(row);
    // acceptDrop depends on rising order without repeats: it erases from the back, and a repeated
    // row would be inserted twice and erase a neighbour. Rows 3, 1, 3 become 1, 3.
    std::sort(mDraggedRows.begin(), mDraggedRows.end());
    mDraggedRows.erase(std::unique(mDraggedRows.begin(), mDraggedRows.end()), mDraggedRows.end());
    auto tracks = LMMutableArray::array();
    for (int32_t row : mDraggedRows)
        tracks->addObject(LMRef<LMObject>(mPlaylistItems[static_cast<size_t>(row)].get()));
    pasteboard->declareTypes({std::string(LMFilenamesPboardType), std::string(PQSongbankPBoardType)}, nullptr);
    // The file type carries the path of the first song alone, while the song type below carries
    // the records of all the dragged rows, and that is the one acceptDrop reads.
    pasteboard->setPropertyList(LMArray::arrayWithObjects({path}).get(), LMFilenamesPboardType);
    pasteboard->setPropertyList(LMKeyedArchiver::archivedPropertyList(tracks.get()).toObject().get(),
                                PQSongbankPBoardType);
    return true;
}

unsigned KXDVDMusicPanel::draggingSourceOperationMaskForLocal(bool isLocal)
{
    return isLocal ? LMDragOperationMove : LMDragOperationDelete;
}
