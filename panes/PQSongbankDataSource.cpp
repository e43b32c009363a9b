/*
 * Loads a music library's tracks and playlists into two dictionaries and shows one playlist at a
 * time through a pop-up, a table and a search field. ensureInitialization locates the library and
 * calls loadMusic, which fills the dictionaries and has updateInterface rebuild the pop-up and
 * display a playlist. The table's rows, the filter, the sorting and the drags work on
 * mCurrentPlaylist, which may be null and then gives an empty list. Previewing works on
 * mCurrentSong, a copy of the table's choice taken when playing or importing begins, and
 * stopSelection uses mIsPlaying and mListenerEnded to know what it has to wind up.
 */
#include "panes/PQSongbankDataSource.h"

#include "audio/KXMicrophoneController.h"
#include "audio/KXSoundPreview.h"
#include "audio/PQStringUtils.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMUserDefaults.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMPasteboard.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/songbank/SBMusicLibrary.h"
#include "shell/KXAlerts.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Sort order of the artist, song and time columns, for the process.
std::array<int8_t, 3> gSortOrders{-1, -1, -1};

std::string localizedText(std::string_view key)
{
    LMRef<LMString> text = PQStringUtils::localizedString(key);
    return text ? text->utf8() : std::string();
}

// The localized text, or the fallback when the key has none.
std::string localizedOr(std::string_view key, std::string_view fallback)
{
    const std::string text = localizedText(key);
    return text == key || text == "???" ? std::string(fallback) : text;
}

// The known types serve as 1-based positions, since mouseDownInHeaderOfTableColumn indexes
// gSortOrders with type - 1. 0 means no column or one that can't be sorted by.
int32_t columnType(const LMTableColumn* column)
{
    if (!column)
        return 0;
    if (column->identifier() == "artist")
        return PQSongbankPlaylist::kSortArtist;
    if (column->identifier() == "song")
        return PQSongbankPlaylist::kSortTitle;
    if (column->identifier() == "time")
        return PQSongbankPlaylist::kSortDuration;
    return 0;
}

const LMStringAttributes& normalAttributes()
{
    static const LMStringAttributes attributes;
    return attributes;
}

} // namespace

PQSongbankDataSource::PQSongbankDataSource()
    : mPlaylistData(LMMutableDictionary::dictionary()), mTrackData(LMMutableDictionary::dictionary())
{
}

PQSongbankDataSource::~PQSongbankDataSource()
{
    // The observer goes first, so that checkSongbankDB is not called on an object being taken
    // apart. The preview is then dropped while the members its finished handler uses through this
    // still exist.
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mPreview.reset();
}

void PQSongbankDataSource::resetSortOrders()
{
    gSortOrders = {-1, -1, -1};
}

std::string PQSongbankDataSource::libraryTitle()
{
    return localizedOr("PQSongbankLibraryPlaylistName", "Songbank Library");
}

KXSoundPreview& PQSongbankDataSource::preview()
{
    // The player is made at first use. Code that only adjusts or stops it tests mPreview instead,
    // so as not to create one for nothing.
    if (!mPreview) {
        mPreview = std::make_unique<KXSoundPreview>();
        // A song that ends turns the flag and the button off; nothing is
        // posted until the next stop.
        mPreview->setFinishedHandler([this] {
            mIsPlaying = false;
            if (mPlayButton && mPlayButton->state() != 0)
                mPlayButton->setState(0);
        });
    }
    return *mPreview;
}

void PQSongbankDataSource::setPreviewVolume(int32_t level)
{
    if (mPreview)
        mPreview->setVolume(level);
}

void PQSongbankDataSource::ensureInitialization()
{
    if (mInitialized)
        return;
    // Set before the work, because loadMusic below reaches updateInterface and displayPlaylist,
    // which call this method again; a later flag would make that recursion endless.
    mInitialized = true;
    const float width = mTableView ? mTableView->frame().size.width : 0;
    if (mTableView) {
        mTableView->setDelegate(this);
        // A double click passes true, so it starts the clicked song even while another is playing
        // instead of stopping.
        mTableView->setDoubleActionHandler([this](LMObject*) { togglePlayStop(true); });
    }

    // The library's location: the last of the recent databases before the
    // first empty entry; this host's music folder when there is none.
    LMUserDefaults& defaults = LMUserDefaults::standardUserDefaults();
    defaults.addSuiteNamed(PQSongbankSharedDomain);
    LMRef<LMArray> recent = defaults.arrayForKey("SongbankRecentDatabases");
    LMRef<LMURL> location;
    // Each turn overwrites the location, so the last usable entry wins: A, B, empty, C gives B. An
    // entry that is not a string ends the search like an empty one.
    for (std::size_t i = 0; recent && i < recent->count(); ++i) {
        auto* text = LMCast<LMString>(recent->objectAtIndex(i));
        if (!text || text->empty())
            break;
        location = LMURL::URLWithString(text->utf8());
    }
    // The fallback applies only to a missing or empty list. If the list's first entry is empty,
    // the location stays null and loadMusic finds no database.
    if (!recent || recent->count() == 0) {
        const std::string music = SBDefaultLibraryURL();
        if (!music.empty())
            location = LMURL::URLWithString(music);
    }
    mDBUrl = location;

    // Widths the user gave the columns before stand; the defaults are for
    // a table that remembers none.
    if (mTableView && !mTableView->restoredAutosavedColumns()) {
        double d1 = std::atof(localizedText("PQSongbankColumn1DefaultWidthDivisor").c_str());
        double d2 = std::atof(localizedText("PQSongbankColumn2DefaultWidthDivisor").c_str());
        // atof gives 0 for a text that holds no number, and the negated test catches NaN as well,
        // so the division below never meets a divisor under 1.1. With the values 1.6 and 4.4, a
        // table 440 wide gets a song column of 275 and an artist column of 100.
        if (!(d1 >= 1.1))
            d1 = 1.6;
        if (!(d2 >= 1.1))
            d2 = 4.4;
        if (LMTableColumn* song = mTableView->tableColumnWithIdentifier("song"))
            song->setWidth(static_cast<float>(std::lround(width / d1)));
        if (LMTableColumn* artist = mTableView->tableColumnWithIdentifier("artist"))
            artist->setWidth(static_cast<float>(std::lround(width / d2)));
    }
    loadMusic();
    // loadMusic ends by turning the buttons on; no song has been picked yet, so they go off again.
    enablePlayStopImport(false);
}

// Reads the database and rebuilds everything shown from it. A missing database isn't an early
// exit: the old data is cleared and the interface is rebuilt for an empty library.
void PQSongbankDataSource::loadMusic()
{
    enablePlayStopImport(false);
    LMRef<LMString> path = mDBUrl && mDBUrl->isFileURL() ? mDBUrl->path() : nullptr;
    LMRef<LMDictionary> database = path ? SBReadLibraryDatabase(path->utf8()) : nullptr;
    LMObject* tracksValue = database ? database->objectForKey("Tracks") : nullptr;
    // Checked before anything is cleared, so a database whose Tracks entry has the wrong type
    // leaves the songs and playlists of the last load in place.
    if (tracksValue && !LMCast<LMDictionary>(tracksValue))
        return;
    ++mReads;
    // The first load registers the observer, once only, and has nothing to clear; later loads
    // empty the dictionaries and the name list first.
    if (!mHaveLoadedData) {
        mHaveLoadedData = true;
        LMNotificationCenter::defaultCenter().addObserver(this, &PQSongbankDataSource::checkSongbankDB,
                                                          LMApplicationDidBecomeActiveNotification);
        mLastUpdate = LMDate::date();
    } else {
        mPlaylistData->removeAllObjects();
        mPlaylistNames.clear();
        mTrackData->removeAllObjects();
    }
    auto* version = database ? database->objectForKeyOfClass<LMNumber>("Major Version") : nullptr;
    // A missing database or a version other than 1 sets the update time to the distant past.
    // checkSongbankDB then reloads at the next activation if the file exists, since its
    // modification time is later than that. Whatever tracks and playlists were found are still
    // read below.
    if (!version || version->integerValue() != 1) {
        mLastUpdate = LMDate::distantPast();
        disableBrowser();
    }
    if (auto* tracks = LMCast<LMDictionary>(tracksValue)) {
        int count = 0;
        for (const auto& [key, value] : tracks->entries()) {
            auto* dictionary = LMCast<LMDictionary>(value.get());
            // A bad entry is reported and skipped without ending the load. The number printed is
            // its place in the walk, not its id.
            if (key.empty() || !dictionary) {
                std::fprintf(stderr, "playlist track %d contains bad track id\n", count);
            } else if (LMRef<PQSongbankPlaylistItem> track = PQSongbankPlaylistItem::playlistItemFromDictionary(dictionary)) {
                mTrackData->setObject(track, key);
            }
            ++count;
        }
    }
    if (auto* playlists = database ? database->objectForKeyOfClass<LMArray>("Playlists") : nullptr) {
        // Playlists come after the tracks because each is built against mTrackData.
        for (const LMRef<LMObject>& entry : *playlists) {
            LMRef<PQSongbankPlaylist> playlist =
                PQSongbankPlaylist::playlistFromDictionary(LMCast<LMDictionary>(entry.get()), mTrackData.get());
            if (playlist)
                addToPlaylistData(playlist.get(), playlist->playlistName()->utf8());
        }
    }
    // Taken from the dictionary once it is complete and before updateInterface, which judges by
    // this list whether there are any playlists.
    mPlaylistNames = mPlaylistData->allKeys();
    enablePlayStopImport(true);
    updateInterface();
    if (mPlaylistPopup && mPlaylistPopup->indexOfItemWithTitle(libraryTitle()) >= 0)
        mPlaylistPopup->selectItemWithTitle(libraryTitle());
    std::fprintf(stderr, "Torvel: the music library holds %u songs in %u playlists\n",
                 static_cast<unsigned>(mTrackData->count()), static_cast<unsigned>(mPlaylistNames.size()));
}

// Runs when the application becomes active and reloads only when the library file has changed or
// vanished since the last load.
void PQSongbankDataSource::checkSongbankDB(LMNotification*)
{
    LMRef<LMString> path = mDBUrl && mDBUrl->isFileURL() ? mDBUrl->path() : nullptr;
    const std::optional<double> changed = path ? SBLibraryModificationTime(path->utf8()) : std::nullopt;
    const double past = LMDate::distantPast()->timeIntervalSinceReferenceDate();
    if (!changed) {
        // A vanished file causes one reload, which empties the display. From then on the update
        // time is the distant past, so further activations do nothing until the file is back.
        if (!mLastUpdate || mLastUpdate->timeIntervalSinceReferenceDate() != past) {
            mLastUpdate = LMDate::distantPast();
            loadMusic();
        }
        return;
    }
    LMRef<LMDate> modified = LMDate::dateWithTimeIntervalSince1970(*changed);
    if (!mLastUpdate || modified->timeIntervalSinceReferenceDate() > mLastUpdate->timeIntervalSinceReferenceDate()) {
        // Stored before loading, because loadMusic may set it back to the distant past when it
        // can't use the version; storing it afterwards would lose that.
        mLastUpdate = modified;
        loadMusic();
    }
}

bool PQSongbankDataSource::haveSomePlaylists()
{
    return !mPlaylistNames.empty();
}

void PQSongbankDataSource::appendItemsToPlaylistPopup(LMPopUpButton* popup)
{
    ensureInitialization();
    if (!popup)
        return;
    // The entry is disabled so that selectAndDisplayFirstPlaylist and updateInterface don't take
    // it for a playlist.
    if (mPlaylistNames.empty()) {
        popup->addItemWithTitle(localizedOr("PQSongbankXMLNotFound", "Music library not found"));
        popup->lastItem()->setEnabled(false);
        return;
    }
    std::vector<std::pair<std::string, std::string>> items; // title, name
    const std::string masterName = localizedOr("PQSongbankDefaultMasterPlaylistName", "Library");
    for (const std::string& name : mPlaylistNames) {
        PQSongbankPlaylist* playlist = playlistNamed(name);
        // A master playlist goes to the front without an indent, the others follow in order, set
        // in by three spaces. Its title becomes the library title only if it has the default
        // master name.
        if (playlist && playlist->isMaster())
            items.insert(items.begin(), {name == masterName ? libraryTitle() : name, name});
        else
            items.emplace_back("   " + name, name);
    }
    for (const auto& [title, name] : items) {
        // The title may be indented or replaced, so the plain name travels as the represented
        // object; changePlaylist looks the playlist up by it.
        popup->addItemWithTitle(title);
        if (LMMenuItem* item = popup->lastItem())
            item->setRepresentedObject(LMString::string(name).get());
    }
}

void PQSongbankDataSource::rebuildPlaylistMenu()
{
    if (!mPlaylistPopup)
        return;
    // The chosen item stays chosen: found again by what it represents (two
    // items may share a title), an item that represents nothing by its title.
    LMMenuItem* item = mPlaylistPopup->selectedItem();
    // The title and the represented object are held by references of their own, because
    // removeAllItems takes away the item they came from.
    LMRef<LMString> selected = item ? mPlaylistPopup->titleOfSelectedItem() : nullptr;
    LMRef<LMObject> represented = item ? LMRef<LMObject>(item->representedObject()) : nullptr;
    mPlaylistPopup->removeAllItems();
    // Keeps the menu from deciding on its own which items are enabled, so the disabled not-found
    // entry stays disabled.
    mPlaylistPopup->menu()->setAutoenablesItems(false);
    appendItemsToPlaylistPopup(mPlaylistPopup.get());
    mPlaylistPopup->synchronizeTitlesAndSelectedItem();
    if (represented) {
        if (const int32_t index = mPlaylistPopup->indexOfItemWithRepresentedObject(represented.get()); index >= 0)
            mPlaylistPopup->selectItemAtIndex(index);
    } else if (selected) {
        if (mPlaylistPopup->indexOfItemWithTitle(selected->utf8()) >= 0)
            mPlaylistPopup->selectItemWithTitle(selected->utf8());
    } else {
        selectAndDisplayFirstPlaylist();
    }
}

void PQSongbankDataSource::selectAndDisplayFirstPlaylist()
{
    if (!mPlaylistPopup)
        return;
    for (int32_t i = 0; i < mPlaylistPopup->numberOfItems(); ++i) {
        LMMenuItem* item = mPlaylistPopup->itemAtIndex(i);
        if (item && !item->isSeparatorItem() && item->isEnabled()) {
            // The selection made here is followed by an explicit changePlaylist, which is what
            // brings the songs into the table.
            mPlaylistPopup->selectItemAtIndex(i);
            changePlaylist();
            return;
        }
    }
}

void PQSongbankDataSource::updateInterface()
{
    // On the first call this may load the library and run this whole method once inside itself;
    // the rest then repeats over the loaded data.
    ensureInitialization();
    rebuildPlaylistMenu();
    LMMenuItem* selected = mPlaylistPopup ? mPlaylistPopup->selectedItem() : nullptr;
    if (!selected || !selected->isEnabled() || selected->isSeparatorItem())
        selectAndDisplayFirstPlaylist();
    else
        changePlaylist();
    if (haveSomePlaylists()) {
        if (mTableView) {
            mTableView->setEnabled(true);
            mTableView->reloadData();
        }
    } else {
        // Cleared before showAll and updateCounts, so that both see an empty list and the count
        // reads zero.
        mCurrentPlaylist = nullptr;
        if (mTableView)
            mTableView->setEnabled(false);
        showAll();
        updateCounts();
    }
}

void PQSongbankDataSource::disableBrowser()
{
    if (mPlaylistPopup)
        mPlaylistPopup->setEnabled(false);
    if (mTableView) {
        mTableView->setEnabled(false);
        mTableView->reloadData();
    }
    mCurrentPlaylist = nullptr;
    if (mPlaylistPopup) {
        mPlaylistPopup->addItemWithTitle(localizedOr("PQSongbankXMLNotFound", "Music library not found"));
        mPlaylistPopup->lastItem()->setEnabled(false);
    }
}

void PQSongbankDataSource::changePlaylist()
{
    LMMenuItem* item = mPlaylistPopup ? mPlaylistPopup->selectedItem() : nullptr;
    LMObject* represented = item ? item->representedObject() : nullptr;
    // An item names a playlist of the library, or is the playlist itself
    // (one that is not the library's, such as an audio disc's).
    if (auto* playlist = LMCast<PQSongbankPlaylist>(represented)) {
        displayPlaylist(playlist);
    } else {
        auto* name = LMCast<LMString>(represented);
        // An item without a name gives an empty string, for which playlistNamed answers null, and
        // the table shows no rows.
        displayMusicForPlaylist(name ? name->utf8() : std::string());
    }
    // The field is emptied together with the filter that showAll clears, so the two agree for the
    // new playlist.
    if (mSearchText)
        mSearchText->setStringValue("");
    showAll();
}

void PQSongbankDataSource::displayMusicForPlaylist(const std::string& name)
{
    ensureInitialization();
    displayPlaylist(playlistNamed(name));
}

void PQSongbankDataSource::displayPlaylist(PQSongbankPlaylist* playlist)
{
    ensureInitialization();
    // Null is allowed and shows an empty table. The playlist is set before showAll, so that a
    // filter left on it from an earlier showing is cleared.
    mCurrentPlaylist = playlist;
    showAll();
    if (mTableView) {
        mTableView->reloadData();
        mTableView->deselectAll(nullptr);
    }
    updateCounts();
}

PQSongbankPlaylist* PQSongbankDataSource::playlistNamed(const std::string& name) const
{
    return name.empty() ? nullptr : mPlaylistData->objectForKeyOfClass<PQSongbankPlaylist>(name);
}

// Adding touches only the dictionary, since loadMusic takes the names from its keys afterwards. A
// null playlist removes the name from both the dictionary and the list. An empty name is ignored,
// as playlistNamed would not look it up either.
void PQSongbankDataSource::addToPlaylistData(PQSongbankPlaylist* playlist, const std::string& name)
{
    if (name.empty())
        return;
    if (playlist) {
        mPlaylistData->setObject(LMRef<LMObject>(playlist), name);
        return;
    }
    mPlaylistData->removeObjectForKey(name);
    std::erase(mPlaylistNames, name);
}

// The song list.

int32_t PQSongbankDataSource::numberOfRowsInTableView(LMTableView*)
{
    // The table counts filtered songs, so its row numbers are positions in the filtered list, and
    // the other table methods hand them to trackAtIndex as such.
    return mCurrentPlaylist ? static_cast<int32_t>(mCurrentPlaylist->filteredCount()) : 0;
}

LMRef<LMObject> PQSongbankDataSource::objectValueForTableColumn(LMTableView*, LMTableColumn* column, int32_t row)
{
    ensureInitialization();
    PQSongbankPlaylistItem* track =
        mCurrentPlaylist && column ? mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row)) : nullptr;
    if (!track)
        return nullptr;
    LMRef<LMString> text;
    if (column->identifier() == "artist")
        text = track->artist();
    else if (column->identifier() == "song")
        text = track->title();
    else
        text = LMString::string(stringForSongbankDuration(track->duration()));
    if (!text)
        text = LMString::string();
    static const LMRef<LMString> ellipsis = PQStringUtils::localizedString("PQEllipsis");
    // The text is cut to the column's width less 6, with the ellipsis fetched once for all cells.
    return PQStringUtils::truncateString(text.get(), column->width() - 6, &normalAttributes(), ellipsis.get());
}

void PQSongbankDataSource::willDisplayCell(LMTableView*, LMCell* cell, LMTableColumn*, int32_t row)
{
    PQSongbankPlaylistItem* track = mCurrentPlaylist ? mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row)) : nullptr;
    if (!track || !cell)
        return;
    // A file is tested the first time its row is about to be drawn, not at load, so a large
    // library costs only the rows that come into view.
    if (track->isOpenable() == PQSongbankPlaylistItem::kOpenabilityUntested)
        track->testItemOpenability();
    const bool openable = track->isOpenable() == PQSongbankPlaylistItem::kOpenable;
    cell->setTextColor(openable ? LMColor::controlTextColor().get() : LMColor::grayColor().get());
    cell->setEnabled(openable);
}

bool PQSongbankDataSource::shouldSelectRow(LMTableView*, int32_t row)
{
    PQSongbankPlaylistItem* track = mCurrentPlaylist ? mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row)) : nullptr;
    // Only a song known not to open is refused. One still untested may be selected, and
    // startCurrentSong finds out whether its file is there.
    return !track || track->isOpenable() != PQSongbankPlaylistItem::kNotOpenable;
}

void PQSongbankDataSource::tableViewSelectionDidChange(LMNotification*)
{
    const int32_t row = mTableView ? mTableView->selectedRow() : -1;
    if (row >= 0)
        selectSongAtIndex(row);
    else
        enablePlayStopImport(false);
}

// Announces the chosen song's URL, or null when the row has no track, and then brings the buttons
// into line with the row. It is reached both from a change of selection and from the start of a
// drag.
void PQSongbankDataSource::selectSongAtIndex(int32_t row)
{
    PQSongbankPlaylistItem* track = mCurrentPlaylist && row >= 0 ? mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row)) : nullptr;
    LMNotificationCenter::defaultCenter().postNotificationName("PQSongbankSelected",
                                                               track ? LMRef<LMObject>(track->URL()) : nullptr);
    // The buttons are touched only when their state has to change; -1 is the one row that turns
    // them off.
    if (!mButtonsEnabled && row != -1)
        enablePlayStopImport(true);
    else if (mButtonsEnabled && row == -1)
        enablePlayStopImport(false);
    mSelectingSongAtIndex = false;
}

void PQSongbankDataSource::enablePlayStopImport(bool enabled)
{
    mButtonsEnabled = enabled;
    if (mPlayButton)
        mPlayButton->setEnabled(enabled);
    if (mImportButton)
        mImportButton->setEnabled(enabled);
}

void PQSongbankDataSource::removeSelectedSong()
{
    // Songs can't be removed from the library here; the request is answered with a beep.
    LMBeep();
}

void PQSongbankDataSource::updateCounts()
{
    // The texts are looked up once and kept. With the fallback texts, 3 shown of 10 reads "3 songs
    // found", 1 of 1 reads "1 song" and an empty playlist reads "0 songs".
    static const std::array<std::string, 5> texts{
        localizedOr("PQSongbankFilterSongsNone", "songs"), localizedOr("PQSongbankFilterSongsSingular", "song"),
        localizedOr("PQSongbankFilterSongsPlural", "songs"), localizedOr("PQSongbankFilterActiveString", " found"),
        localizedOr("PQSongbankFilterCountFormat", "%d %@%@")};
    const std::size_t shown = mCurrentPlaylist ? mCurrentPlaylist->filteredCount() : 0;
    const std::size_t full = mCurrentPlaylist ? mCurrentPlaylist->fullCount() : 0;
    LMRef<LMString> word = LMString::string(shown == 0 ? texts[0] : shown == 1 ? texts[1] : texts[2]);
    LMRef<LMString> suffix = LMString::string(shown == full ? std::string() : texts[3]);
    // The arguments are made from bare pointers, so word and suffix must live until formatText has
    // returned.
    const std::array<LMFormatArg, 3> args{static_cast<int32_t>(shown), word.get(), suffix.get()};
    const std::string line = LMString::formatText(texts[4].c_str(), args);
    if (mSearchCount)
        mSearchCount->setStringValue(line);
    if (mCurrentPlaylist)
        std::fprintf(stderr, "Torvel: the song list shows %u of %u songs\n", static_cast<unsigned>(shown),
                     static_cast<unsigned>(full));
}

void PQSongbankDataSource::controlTextDidChange(LMNotification*)
{
    if (!mSearchText || !mCurrentPlaylist)
        return;
    LMRef<LMString> text = mSearchText->stringValue();
    LMString* current = mCurrentPlaylist->filterText();
    // A notice that leaves the text as it was ends here; going on would clear the selection and
    // stop a running preview.
    if (current && text && current->isEqualToString(text.get()))
        return;
    if (text && !text->empty())
        filterByText(text.get());
    else
        showAll();
}

void PQSongbankDataSource::filterByText(LMString* text)
{
    std::fprintf(stderr, "Torvel: the song list is searched for \"%s\"\n", text ? text->UTF8String() : "");
    // The filter is set before the reload, because the row count comes from the filtered list.
    if (mCurrentPlaylist)
        mCurrentPlaylist->setFilterText(text);
    if (mTableView) {
        mTableView->reloadData();
        mTableView->deselectAll(nullptr);
    }
    // A new search also ends the preview, which showAll does not do.
    stopSelection();
    updateCounts();
}

void PQSongbankDataSource::showAll()
{
    if (mCurrentPlaylist)
        mCurrentPlaylist->clearFilterText();
    if (mTableView) {
        mTableView->reloadData();
        mTableView->deselectAll(nullptr);
    }
    updateCounts();
}

void PQSongbankDataSource::mouseDownInHeaderOfTableColumn(LMTableView* table, LMTableColumn* column)
{
    if (!table || !column)
        return;
    int32_t type = columnType(column);
    int32_t order = 0;
    if (type == 0) {
        std::fprintf(stderr, "unknown sort type in PQSongbankDataSource\n");
        type = PQSongbankPlaylist::kSortArtist;
    } else {
        // Each column keeps its own order while others are used. From the initial -1, the first
        // click on the song header sorts by -1, the second by 1 and the third by -1 again; after a
        // visit to another column, the first click back sorts by the order left here.
        int8_t& stored = gSortOrders[static_cast<std::size_t>(type - 1)];
        if (table->highlightedTableColumn() == column)
            stored = stored == 1 ? -1 : 1;
        order = stored;
        // The arrow of the formerly sorted column is cleared, so that only the clicked one shows a
        // direction.
        for (const char* identifier : {"artist", "song", "time"})
            if (LMTableColumn* other = table->tableColumnWithIdentifier(identifier); other && other != column)
                table->setIndicatorImage("", other);
        table->setIndicatorImage(order == 1 ? "LMDescendingSortIndicator" : "LMAscendingSortIndicator", column);
    }
    LMRef<PQSongbankPlaylistItem> remembered;
    const int32_t row = table->selectedRow();
    // Sorting changes row numbers, so the selected song is remembered as an object.
    if (mCurrentPlaylist && row >= 0)
        remembered = mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row));
    if (mCurrentPlaylist)
        mCurrentPlaylist->sortByColumnType(type, order);
    // Set after the test above, which needs the old highlight to tell a repeated click from a
    // first one.
    table->setHighlightedTableColumn(column);
    table->reloadData();
    if (remembered && mCurrentPlaylist) {
        // Searched by identity, so another entry with the same artist and title isn't taken for
        // the selected song.
        const std::size_t index = mCurrentPlaylist->playlist()->indexOfObjectIdenticalTo(remembered.get());
        if (index != LMNotFound) {
            table->selectRow(static_cast<int32_t>(index), false);
            table->scrollRowToVisible(static_cast<int32_t>(index));
        }
    }
    std::fprintf(stderr, "Torvel: the song list is sorted by %s, order %d\n", column->identifier().c_str(), order);
}

// Preview and import.

void PQSongbankDataSource::togglePlayStop(bool fromTable)
{
    // The button stops a running preview; a call from the table always plays the selected row
    // instead.
    if (mIsPlaying && !fromTable)
        stopSelection();
    else
        playSelection();
    // playSelection may have failed or found no song, so the button shows the flag's state rather
    // than the one asked for.
    if (mPlayButton)
        mPlayButton->setState(mIsPlaying ? 1 : 0);
}

void PQSongbankDataSource::setSongForImmediatePlayback()
{
    const int32_t row = mTableView ? mTableView->selectedRow() : -1;
    PQSongbankPlaylistItem* track = mCurrentPlaylist && row >= 0 ? mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row)) : nullptr;
    // With no row selected this clears the current song, which playSelection and importSelection
    // take as nothing to do.
    mCurrentSong = track;
}

bool PQSongbankDataSource::startCurrentSong()
{
    LMRef<LMString> path = mCurrentSong && mCurrentSong->URL() ? mCurrentSong->URL()->path() : nullptr;
    FLRef file{};
    Boolean folder = false;
    // A song without a path, a file that can't be found and a folder all end here, before the
    // microphone is touched.
    if (!path || FLPathMakeRef(reinterpret_cast<const uint8_t*>(path->UTF8String()), &file, &folder) != noErr || folder)
        return false;
    KXMicrophoneController::endMicListener();
    // Noted before the start is tried, so that the next stopSelection gives the microphone back
    // even if the player refuses the file.
    mListenerEnded = true;
    return preview().start(&file);
}

void PQSongbankDataSource::playSelection()
{
    mSelectingSongAtIndex = true;
    // The former preview is wound up first, with its stop notice and the microphone's return,
    // before the current song is replaced.
    stopSelection();
    setSongForImmediatePlayback();
    if (!mCurrentSong)
        return;
    if (!startCurrentSong()) {
        LMBeep();
        KXLoomDialogs::runAlertWithMessageText(PQStringUtils::localizedString("PQSongbankError").get(),
                                               PQStringUtils::localizedString("PQSongbankFileNotFound").get(),
                                               PQStringUtils::localizedString("OK").get(), nullptr, nullptr, 0, false,
                                               nullptr);
        return;
    }
    // Set only after the player has started and before the notice goes out, so a receiver already
    // finds the flag on.
    mIsPlaying = true;
    LMNotificationCenter::defaultCenter().postNotificationName("PQPlaySong", LMRef<LMObject>(mCurrentSong.get()));
    if (mPlayButton)
        mPlayButton->setState(1);
    std::fprintf(stderr, "Torvel: previewing the song \"%s\"\n",
                 mCurrentSong->title() ? mCurrentSong->title()->UTF8String() : "");
}

void PQSongbankDataSource::stopSelection()
{
    if (mPreview)
        mPreview->stop();
    // The old value decides whether the stop is announced, so repeated calls post one notice at
    // most. The flag itself is cleared before the post.
    const bool wasPlaying = mIsPlaying;
    mIsPlaying = false;
    if (wasPlaying)
        LMNotificationCenter::defaultCenter().postNotificationName("PQStopSong");
    if (mPlayButton)
        mPlayButton->setState(0);
    // The meter listens again once a preview let go of it.
    if (mListenerEnded) {
        // Cleared along with the restart, so the listener begins once for each time a preview
        // ended it.
        mListenerEnded = false;
        KXMicrophoneController::beginMicListener();
    }
}

bool PQSongbankDataSource::shouldImportSelectionIfNotPlaying()
{
    return true;
}

void PQSongbankDataSource::importSelection()
{
    // While a preview runs, the song being played is imported even if another row has been
    // selected since. Otherwise the selected row is taken afresh.
    if (!mCurrentSong || (shouldImportSelectionIfNotPlaying() && !mIsPlaying))
        setSongForImmediatePlayback();
    if (!mCurrentSong || !mCurrentSong->URL())
        return;
    // The URL goes out as the notice's object and the whole playlist item beside it in the
    // dictionary.
    LMNotificationCenter::defaultCenter().postNotificationName(
        "PQImportSong", LMRef<LMObject>(mCurrentSong->URL()),
        LMDictionary::dictionaryWithObjects({{"PQSongbankPlaylistItem", LMRef<LMObject>(mCurrentSong.get())}}));
}

// Dragging.

unsigned PQSongbankDataSource::draggingSourceOperationMaskForLocal(bool isLocal)
{
    // Songs can be dragged only within the program, as copies, and only while dragging is allowed.
    return isLocal && mAllowsDrag ? static_cast<unsigned>(LMDragOperationCopy) : static_cast<unsigned>(LMDragOperationNone);
}

bool PQSongbankDataSource::writeRowsToPasteboard(LMTableView*, const std::vector<int32_t>& rows, LMPasteboard* pasteboard)
{
    if (!mAllowsDrag || rows.empty() || !pasteboard || !mCurrentPlaylist)
        return false;
    mDraggedRow = rows.front();
    PQSongbankPlaylistItem* first = mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(mDraggedRow));
    // The first row decides whether there is a drag at all: without a path for its song nothing is
    // written.
    LMRef<LMString> path = first && first->URL() ? first->URL()->path() : nullptr;
    if (!path)
        return false;
    selectSongAtIndex(mDraggedRow);
    auto tracks = LMMutableArray::array();
    for (int32_t row : rows)
        if (PQSongbankPlaylistItem* track = mCurrentPlaylist->trackAtIndex(static_cast<uint32_t>(row)))
            tracks->addObject(LMRef<LMObject>(track));
    pasteboard->declareTypes({std::string(LMFilenamesPboardType), std::string(PQSongbankPBoardType)}, nullptr);
    // The filenames type carries only the first song's path; the list of all the dragged tracks
    // goes under the songbank's own type.
    pasteboard->setPropertyList(LMArray::arrayWithObjects({path}).get(), LMFilenamesPboardType);
    pasteboard->setPropertyList(LMKeyedArchiver::archivedPropertyList(tracks.get()).toObject().get(),
                                PQSongbankPBoardType);
    return true;
}

// Fractions of a second are cut off and minutes are padded to two places when there are no hours:
// 65000 gives " 1:05", 754000 gives "12:34" and 3725000 gives "1:02:05". Zero or less gives an
// empty text, and anything from 1 to 99 gives "0:00".
std::string PQSongbankDataSource::stringForSongbankDuration(int32_t milliseconds)
{
    if (milliseconds <= 0)
        return {};
    if (milliseconds < 100)
        return "0:00";
    const int32_t s = milliseconds / 1000;
    const int32_t m = s / 60;
    const int32_t h = m / 60;
    const int32_t seconds = s % 60;
    const int32_t minutes = m % 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%d:%02d:%02d", h, minutes, seconds);
    else if (minutes > 0)
        std::snprintf(text, sizeof text, "%2d:%02d", minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%2d:%02d", 0, seconds);
    return text;
}
