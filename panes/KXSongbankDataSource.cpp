/*
 * Runs the audio pane, where one popup switches between library songs, audio discs and sound
 * effects. Songs are left to the base class; overrides such as playSelection and importSelection
 * ask soundEffectsCurrent which side is shown and then either work on the outline's selected
 * record or pass the call on. The library and the effects are read on first use, through
 * ensureInitialization. An eject does its slow work on a detached thread and reports on the main
 * thread to whichever source is then the shared one, where its number tells it from an earlier
 * eject.
 */
#include "panes/KXSongbankDataSource.h"

#include "panes/KXAudioDiscs.h"
#include "panes/KXPluginController.h"
#include "panes/PQSongbankSearchField.h"
#include "panes/PQSongbankTableView.h"

#include "audio/KXMicrophoneController.h"
#include "audio/KXSoundPreview.h"
#include "audio/PQStringUtils.h"
#include "audio/RKSoundEffects.h"
#include "core/RKAudioServices.h"
#include "core/RKProjectFile.h"
#include "platform/discrec/DRDevice.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/runloop/LMTimer.h"
#include "core/RKServiceRegistry.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMDictionary.h"
#include "platform/loom/views/LMButton.h"
#include "platform/loom/views/LMFont.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMScrollView.h"
#include "platform/loom/views/LMTabView.h"
#include "platform/loom/views/LMTableView.h"
#include "platform/loom/views/LMTextField.h"
#include "shell/FilePath.h"
#include "shell/KXAppController.h"
#include "shell/KXListDataSource.h"
#include "shell/KXMainAppDelegate.h"
#include "shell/KXMainProgress.h"
#include "shell/KXNotifications.h"
#include "shell/StringUtil.h"
#include "timeline/DynamicMatrix.h"
#include "timeline/KXTimelineAudioTrack.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMPasteboard.h"

#include <cstdio>
#include <thread>

namespace {

// A plain pointer that owns nothing: the constructor sets it, and the destructor clears it if it
// still points to the source going away.
KXSongbankDataSource* gShared = nullptr;
// Ejects are numbered across the process, so that the late end of one is
// never taken for another's (main thread only).
uint64_t gEjectsStarted = 0;

// The fallback is used when the lookup gives nothing, an empty text, the missing-text marker or
// the key itself, so a raw key does not reach the user.
std::string localized(std::string_view key, std::string_view fallback)
{
    LMRef<LMString> text = StringUtil::localizedString(key);
    if (!text || text->utf8().empty() || text->utf8() == StringUtil::kMissingText || text->utf8() == key)
        return std::string(fallback);
    return text->utf8();
}

bool isUsable(const LMMenuItem* item)
{
    return item && !item->isSeparatorItem() && item->isEnabled();
}

// What moves a tray when no disc is listed, and how long it is waited for.
KXTrayJob& trayJob()
{
    static KXTrayJob job = &KXMoveTrayOfFirstIdleDrive;
    return job;
}

double& trayTimeoutSeconds()
{
    static double seconds = KXSongbankDataSource::kTrayTimeoutSeconds;
    return seconds;
}

// Hands the result of an eject thread to the source on the main thread (to
// the one that is then the shared instance, if any).
void deliverToSharedInstance(std::function<void(KXSongbankDataSource&)> action)
{
    // This runs on detached threads, where an exception that got out would end the process. A
    // failed delivery is logged instead, and the timers started on the main thread still free the
    // button.
    try {
        LMPerformOnMainThread(
            [action = std::move(action)] {
                // Looked up when the block runs, not when it is queued, so a source destroyed in
                // the meantime is passed over.
                if (gShared)
                    action(*gShared);
            },
            false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Torvel: an eject's end was not reported: %s\n", error.what());
    }
}

} // namespace

KXSongbankDataSource::KXSongbankDataSource()
{
    // The newest source becomes the shared one, and the late results of ejects go to it.
    gShared = this;
    // A dropped file that is the current song's takes the song's title.
    KXTimelineAudioTrack::setDroppedFileTitle([](const std::string& path) {
        // The title is given when the dropped path equals the current song's path exactly; in all
        // other cases the answer is an empty string.
        PQSongbankPlaylistItem* song = currentSongOfSharedInstance();
        LMRef<LMString> songPath = song && song->URL() ? song->URL()->path() : nullptr;
        return songPath && song->title() && songPath->utf8() == path ? song->title()->utf8() : std::string();
    });
    LMNotificationCenter& centre = LMNotificationCenter::defaultCenter();
    centre.addObserver(this, &KXSongbankDataSource::tabViewDidChange,
                       KXNotifications::KXSelectedMainTabViewItemDidChangeNotification);
    centre.addObserver(this, &KXSongbankDataSource::stopSongbankPlayback, KXStopSongbankPlaybackNotification);
    centre.addObserver(this, &KXSongbankDataSource::importSong, "PQImportSong");
    // Audio discs are reported from now on, for the life of the process.
    static const bool discsWatched = [] {
        KXRegisterDiskMountHandlers();
        return true;
    }();
    (void)discsWatched;
}

KXSongbankDataSource::~KXSongbankDataSource()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
    if (gShared == this)
        gShared = nullptr;
}

KXSongbankDataSource* KXSongbankDataSource::sharedInstance()
{
    return gShared;
}

PQSongbankPlaylistItem* KXSongbankDataSource::currentSongOfSharedInstance()
{
    return gShared ? gShared->currentSong() : nullptr;
}

std::string KXSongbankDataSource::soundEffectsLabel()
{
    return localized("soundEffectsPopupLabel", "Sound Effects");
}

std::string KXSongbankDataSource::audioDiscLabel()
{
    return localized("audioCDPopupLabel", "Audio CDs");
}

// Builds the pane on the first call; later calls return the same view and ignore the frame. The
// lists' contents are not read here: the popup gets its fixed items, and the rest waits for
// ensureInitialization.
LMView* KXSongbankDataSource::makePane(LMRect frame)
{
    if (mPane)
        return mPane.get();
    const float w = frame.size.width;
    const float h = frame.size.height;
    mPane = LMMake<LMView>(LMMakeRect(0, 0, w, h));
    mPane->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);

    mPlaylistPopup = LMMake<LMPopUpButton>(LMMakeRect(8, h - 32, w - 84, 26));
    mPlaylistPopup->setAutoresizingMask(LMViewWidthSizable | LMViewMinYMargin);
    mPlaylistPopup->setActionHandler([this](LMObject*) { changePlaylist(); });
    mPane->addSubview(mPlaylistPopup.get());
    mEjectButton = LMMake<LMButton>(LMMakeRect(w - 72, h - 32, 64, 26));
    mEjectButton->setTitle(localized("audioPaneEject", "Eject"));
    mEjectButton->setAutoresizingMask(LMViewMinXMargin | LMViewMinYMargin);
    mEjectButton->setActionHandler([this](LMObject*) { ejectDisc(); });
    mPane->addSubview(mEjectButton.get());

    // The song list and the sound-effects list share the middle.
    const LMRect middle = LMMakeRect(8, 96, w - 16, h - 136);
    // The middle leaves 96 below and 40 above: in a pane 400 high it spans 96 to 360, under the
    // popup that starts at 368 and over the count line that ends at 90.
    mMusicSoundTabView = LMMake<LMTabView>(middle);
    // The tab view shows no tabs of its own; changePlaylist turns its pages by their identifiers.
    mMusicSoundTabView->setTabViewType(LMNoTabsNoBorder);
    mMusicSoundTabView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    auto songs = LMMake<LMTabViewItem>("Songbank");
    auto songView = LMMake<LMView>(LMMakeRect(0, 0, middle.size.width, middle.size.height));
    songView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    // The rounded search field over the song list.
    mSearchBox = LMMake<PQSongbankSearchField>(LMMakeRect(0, middle.size.height - 24, middle.size.width, 22));
    mSearchBox->setAutoresizingMask(LMViewWidthSizable | LMViewMinYMargin);
    mSearchText = LMRef<LMTextField>(mSearchBox->field());
    mSearchText->setDelegate(this);
    songView->addSubview(mSearchBox.get());
    mSongScroll = LMMake<LMScrollView>(LMMakeRect(0, 0, middle.size.width, middle.size.height - 28));
    mSongScroll->setHasVerticalScroller(true);
    mSongScroll->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    mTableView = LMMake<PQSongbankTableView>(LMMakeRect(0, 0, middle.size.width - 16, middle.size.height - 28));
    mTableView->setRowHeight(16);
    for (const auto& [identifier, key] : {std::pair{"song", "PQSongbankColumnSong"}, std::pair{"artist", "PQSongbankColumnArtist"},
                                          std::pair{"time", "PQSongbankColumnTime"}}) {
        auto column = LMMake<LMTableColumn>(identifier);
        column->setHeaderTitle(localized(key, identifier));
        column->setEditable(false);
        column->setWidth(60);
        mTableView->addTableColumn(column.get());
    }
    static_cast<PQSongbankTableView*>(mTableView.get())->awakeFromLayout();
    mTableView->setDataSource(this);
    mTableView->setDelegate(this);
    mSongScroll->setDocumentView(mTableView.get());
    songView->addSubview(mSongScroll.get());
    songs->setView(songView.get());
    mMusicSoundTabView->addTabViewItem(songs.get());
    auto effects = LMMake<LMTabViewItem>("Sound Effects");
    mOutlineScroll = LMMake<LMScrollView>(LMMakeRect(0, 0, middle.size.width, middle.size.height));
    mOutlineScroll->setHasVerticalScroller(true);
    mOutlineScroll->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    mOutline = LMMake<LMOutlineView>(LMMakeRect(0, 0, middle.size.width - 16, middle.size.height));
    mOutline->setHeaderHidden(true);
    mOutline->setRowHeight(16);
    auto name = LMMake<LMTableColumn>("name");
    name->setWidth(middle.size.width - 90);
    name->setEditable(false);
    mOutline->addTableColumn(name.get());
    auto duration = LMMake<LMTableColumn>("duration");
    duration->setWidth(64);
    duration->setEditable(false);
    mOutline->addTableColumn(duration.get());
    mOutlineScroll->setDocumentView(mOutline.get());
    effects->setView(mOutlineScroll.get());
    mMusicSoundTabView->addTabViewItem(effects.get());
    mPane->addSubview(mMusicSoundTabView.get());
    // Observing this outline alone keeps selection changes in other outlines from reaching the
    // handler.
    LMNotificationCenter::defaultCenter().addObserver(this, &KXSongbankDataSource::outlineSelectionChanged,
                                                      LMOutlineViewSelectionDidChangeNotification, mOutline.get());

    mSearchCount = LMMake<LMTextField>(LMMakeRect(90, 72, w - 98, 18));
    mSearchCount->setEditable(false);
    mSearchCount->setSelectable(false);
    mSearchCount->setBordered(false);
    mSearchCount->setDrawsBackground(false);
    mSearchCount->setAutoresizingMask(LMViewWidthSizable | LMViewMaxYMargin);
    mPane->addSubview(mSearchCount.get());

    // Left of the buttons the voice-over controls take their place.
    mPlayButton = LMMake<LMButton>(LMMakeRect(90, 32, 80, 28));
    mPlayButton->setTitle(localized("audioPanePlay", "Play"));
    mPlayButton->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    mPlayButton->setActionHandler([this](LMObject*) { togglePlayStop(false); });
    mPane->addSubview(mPlayButton.get());
    mImportButton = LMMake<LMButton>(LMMakeRect(w - 98, 32, 90, 28));
    mImportButton->setTitle(localized("audioPaneImport", "Import"));
    mImportButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxYMargin);
    mImportButton->setActionHandler([this](LMObject*) { importSelection(); });
    mPane->addSubview(mImportButton.get());
    // Both start disabled because nothing is selected yet.
    mPlayButton->setEnabled(false);
    mImportButton->setEnabled(false);

    mPlaylistPopup->removeAllItems();
    appendFixedItems(mPlaylistPopup.get());
    return mPane.get();
}

void KXSongbankDataSource::ensureInitialization()
{
    if (mHasBeenInitialized) {
        PQSongbankDataSource::ensureInitialization();
        return;
    }
    // Set before the work begins, because methods called from here, such as changePlaylist at the
    // end, call ensureInitialization again. The nested call then takes the short branch above
    // instead of loading everything a second time.
    mHasBeenInitialized = true;
    // Asked once and remembered, so that the close below matches an open made here and does not
    // close a progress window that belongs to someone else.
    const bool progress = KXMainProgress::canOpen();
    if (progress)
        KXMainProgress::openWithTitle(LMString::string(localized("progressLoadingMusic", "Loading music…")).get(),
                                      nullptr, nullptr, true, 100, false, false);
    // The browser's first use reads the music library.
    PQSongbankDataSource::ensureInitialization();
    loadSoundEffects();
    if (progress)
        KXMainProgress::close();
    rebuildPlaylistMenu();
    // Comes last, since it needs the rebuilt menu and loads the page that belongs to the chosen
    // item.
    selectFirstRealPopupItem();
}

// Rescans the folders and rebuilds the outline's rows from the record list. A record with a
// category goes under that category's group row, one without goes to the top level.
void KXSongbankDataSource::loadSoundEffects()
{
    RKScanSoundEffectsFolders();
    mRows = LMMutableArray::array();
    for (_RKListBaseItem* item = RKSoundEffectsList(); item; item = item->next) {
        auto* record = static_cast<RKSoundFXRec*>(item);
        if (record->isCategory) {
            // Called for its side effect: the group row is made even when no effect follows in it,
            // and the groups keep the order in which they are first met.
            KXItemsForGroupName(record->name.get(), mRows.get());
            continue;
        }
        auto wrapped = LMMake<KXListItem>(record);
        if (record->category)
            KXItemsForGroupName(record->category->name.get(), mRows.get())->addObject(wrapped);
        else
            mRows->addObject(wrapped);
    }
    // Without a pane the rows are still built, but there is no outline to show them.
    if (!mOutline)
        return;
    mSource = LMMake<KXListDataSource>(mRows.get());
    mOutline->setOutlineDataSource(mSource.get());
    if (KXAppController* app = KXAppController::sharedInstance()) {
        app->setAudioFXBrowser(mOutline.get());
        if (KXMainAppDelegate* delegate = app->mainAppDelegate())
            mOutline->setOutlineDelegate(delegate);
    }
    mOutline->reloadData();
    // The groups are opened from the start; a row without children is a single effect and has
    // nothing to expand.
    for (size_t i = 0; i < mRows->count(); ++i)
        if (KXListDataSource::groupChildren(mRows->objectAtIndex(i)))
            mOutline->expandItem(mRows->objectAtIndex(i));
    std::fprintf(stderr, "Torvel: the audio pane lists %u sound effect records\n",
                 static_cast<unsigned>(RKCountListItems(RKSoundEffectsList())));
}

// The popup's selected title alone decides which side is shown, so there is no separate mode to
// keep in step. Without a popup or a selection the answer is false, which sends callers to the
// song side.
bool KXSongbankDataSource::soundEffectsCurrent() const
{
    LMMenuItem* selected = mPlaylistPopup ? mPlaylistPopup->selectedItem() : nullptr;
    LMRef<LMString> title = selected ? selected->title() : nullptr;
    return title && title->utf8() == soundEffectsLabel();
}

void KXSongbankDataSource::setSoundEffectsEnabled(bool enabled)
{
    if (LMMenuItem* item = mPlaylistPopup ? mPlaylistPopup->itemWithTitle(soundEffectsLabel()) : nullptr)
        item->setEnabled(enabled);
}

void KXSongbankDataSource::appendItemsToPlaylistPopup(LMPopUpButton* popup)
{
    // Done before the null test, so even a call without a popup makes sure that the library has
    // been read.
    ensureInitialization();
    if (!popup)
        return;
    // The playlists go in first: appendFixedItems puts its notice in when it finds the popup still
    // empty.
    PQSongbankDataSource::appendItemsToPlaylistPopup(popup);
    appendFixedItems(popup);
}

void KXSongbankDataSource::appendFixedItems(LMPopUpButton* popup)
{
    // With no playlists the popup reads: the notice, a separator, Sound Effects, a separator,
    // Audio CDs and then the discs. The notice and the Audio CDs heading are disabled, so neither
    // can be chosen.
    if (popup->numberOfItems() == 0) {
        // Before the library is read its part says it was not found.
        popup->addItemWithTitle(localized("PQSongbankXMLNotFound", "Music library not found"));
        popup->lastItem()->setEnabled(false);
    }
    LMMenu* menu = popup->menu();
    menu->addItem(LMMenuItem::separatorItem().get());
    popup->addItemWithTitle(soundEffectsLabel());
    menu->addItem(LMMenuItem::separatorItem().get());
    popup->addItemWithTitle(audioDiscLabel());
    popup->lastItem()->setEnabled(false);
    // A disc's item represents the disc's playlist itself: a library
    // playlist (or another disc) of the same name keeps an item of its own.
    for (const auto& [identifier, playlist] : KXAudioDiscRegistry()) {
        LMString* name = playlist->playlistName();
        // A disc without a name would give a blank item, so it is left out.
        if (!name || name->empty())
            continue;
        popup->appendItemWithTitle("   " + name->utf8(), playlist.get());
    }
    // The separators were added to the menu directly, past the popup, so its title and selection
    // are brought into line afterwards.
    popup->synchronizeTitlesAndSelectedItem();
}

// Chooses the first item that can be used. A separator at 0 moves the choice to 1; if that item is
// disabled, as the notice of a missing library is, the choice falls to Sound Effects.
void KXSongbankDataSource::selectFirstRealPopupItem()
{
    if (!mPlaylistPopup || mPlaylistPopup->numberOfItems() == 0)
        return;
    LMMenuItem* first = mPlaylistPopup->itemAtIndex(0);
    mPlaylistPopup->selectItemAtIndex(first && first->isSeparatorItem() ? 1 : 0);
    if (!isUsable(mPlaylistPopup->selectedItem()))
        mPlaylistPopup->selectItemWithTitle(soundEffectsLabel());
    // The selection was made in code, so the page change is asked for here and does not depend on
    // the popup's action.
    changePlaylist();
}

void KXSongbankDataSource::changePlaylist()
{
    ensureInitialization();
    if (!mPlaylistPopup || !mMusicSoundTabView)
        return;
    // Whatever plays belongs to the list being left, so it stops before the page turns.
    stopSelection();
    if (soundEffectsCurrent()) {
        mMusicSoundTabView->selectTabViewItemWithIdentifier("Sound Effects");
        mImportButton->setEnabled(false);
        if (mSearchText)
            mSearchText->setEnabled(false);
        mSearchCount->setStringValue("");
        // An effect may still be selected from an earlier visit, in which case Play and Import are
        // enabled again at once.
        updateButtons();
        return;
    }
    if (!mPlaylistPopup->selectedItem())
        return;
    // Makes up for the refresh that updateInterface put off while the sound effects were shown.
    // The flag is cleared first, so one pending refresh runs once.
    if (mPlaylistsNeedRefresh) {
        mPlaylistsNeedRefresh = false;
        PQSongbankDataSource::updateInterface();
    }
    mMusicSoundTabView->selectTabViewItemWithIdentifier("Songbank");
    PQSongbankDataSource::changePlaylist();
    if (mSearchText)
        mSearchText->setEnabled(true);
    // Play and Import wait for a song to be chosen.
    enablePlayStopImport(false);
}

void KXSongbankDataSource::updateInterface()
{
    ensureInitialization();
    if (soundEffectsCurrent()) {
        // The song table is out of sight, so its refresh waits for changePlaylist. The menu is
        // rebuilt now because the popup stays visible on either page.
        mPlaylistsNeedRefresh = true;
        rebuildPlaylistMenu();
        return;
    }
    PQSongbankDataSource::updateInterface();
}

void KXSongbankDataSource::loadMusic()
{
    // The discs stay listed across re-reads of the library: their items
    // come from the disc registry each time the popup is built.
    PQSongbankDataSource::loadMusic();
    // Reading the library again can leave the popup on nothing, on a separator or on a disabled
    // item. Sound Effects is then selected, without going through changePlaylist.
    LMMenuItem* selected = mPlaylistPopup ? mPlaylistPopup->selectedItem() : nullptr;
    if (mPlaylistPopup && (!selected || !selected->isEnabled() || selected->isSeparatorItem()))
        mPlaylistPopup->selectItemWithTitle(soundEffectsLabel());
}

void KXSongbankDataSource::tabViewDidChange(LMNotification* notification)
{
    auto* tabs = notification ? LMCast<LMTabView>(notification->object()) : nullptr;
    // The audio tab loads its lists when it is first shown. Any other tab, or a notification
    // without a tab view, stops the playback.
    LMTabViewItem* item = tabs ? tabs->selectedTabViewItem() : nullptr;
    if (item && item->identifier() == "audio")
        ensureInitialization();
    else
        stopSelection();
}

RKSoundFXRec* KXSongbankDataSource::selectedSoundEffect() const
{
    if (!mOutline || mOutline->selectedRow() < 0)
        return nullptr;
    auto* entry = LMCast<KXListItem>(mOutline->itemAtRow(mOutline->selectedRow()));
    _RKListBaseItem* record = entry ? entry->rkListItem() : nullptr;
    // The outline's item may outlast its record, so the pointer is looked up in the current list
    // before anything is read through it. The isCategory test has to stay after this one.
    if (!RKSoundEffectsListHolds(record))
        return nullptr;
    auto* effect = static_cast<RKSoundFXRec*>(record);
    // A category row can be selected too, but it has no sound to play or import.
    return effect->isCategory ? nullptr : effect;
}

void KXSongbankDataSource::updateButtons()
{
    // Meant for the sound-effects side: while songs are shown the result is false and both buttons
    // would be disabled. Both callers here make sure of the side first.
    const bool selected = soundEffectsCurrent() && selectedSoundEffect();
    if (mPlayButton)
        mPlayButton->setEnabled(selected);
    if (mImportButton)
        mImportButton->setEnabled(selected);
}

void KXSongbankDataSource::outlineSelectionChanged(LMNotification*)
{
    if (!soundEffectsCurrent())
        return;
    // The sound of the effect selected before must not go on under the new selection.
    stopSelection();
    updateButtons();
}

void KXSongbankDataSource::stopSongbankPlayback(LMNotification*)
{
    stopSelection();
}

void KXSongbankDataSource::setSongForImmediatePlayback()
{
    // While the effects are shown the request is dropped, so no library song is lined up behind
    // them.
    if (!soundEffectsCurrent())
        PQSongbankDataSource::setSongForImmediatePlayback();
}

bool KXSongbankDataSource::shouldImportSelectionIfNotPlaying()
{
    return !soundEffectsCurrent();
}

void KXSongbankDataSource::playSelection()
{
    // A preview ends a voice-over recording first; while it goes on,
    // nothing plays.
    if (RKAudio().RKIsMicrophoneRecording())
        RKAudio().RKStopMicrophoneRecording();
    KXMicrophoneController::endMicListener();
    mListenerEnded = true;
    // Asked again after the stop, as the recording may still be running; the preview is then given
    // up.
    if (RKAudio().RKIsMicrophoneRecording())
        return;
    if (!soundEffectsCurrent()) {
        PQSongbankDataSource::playSelection();
        return;
    }
    RKSoundFXRec* effect = selectedSoundEffect();
    if (!effect)
        return;
    // Ends an earlier preview first, so that two sounds do not overlap.
    stopSelection();
    KXMicrophoneController::endMicListener();
    mListenerEnded = true;
    // The playing state and the button change after a successful start; if the file cannot be
    // started, both stay as stopSelection left them.
    if (preview().start(&effect->file)) {
        mIsPlaying = true;
        if (mPlayButton)
            mPlayButton->setState(1);
        std::fprintf(stderr, "Torvel: previewing the sound effect \"%s\"\n",
                     effect->name ? effect->name->utf8().c_str() : "");
    }
}

void KXSongbankDataSource::stopSelection()
{
    // Asked before the base class stops, so that the answer is about the song that was current
    // when the stop was requested.
    const bool onDisc = currentSong() && currentSong()->isOnCD();
    PQSongbankDataSource::stopSelection();
    // A disc track's preview lets go of its file, so that the disc can leave.
    if (onDisc)
        mPreview.reset();
}

// An eject is either a listed disc being unmounted or a tray being moved; ejectDisc sets one of
// the two and endEject clears both.
bool KXSongbankDataSource::ejectUnderWay() const noexcept
{
    return mEjectingDisc || mMovingTray;
}

void KXSongbankDataSource::ejectDisc()
{
    // One eject at a time: a press while one is under way (the button is
    // disabled meanwhile) asks for what is already being done.
    if (ejectUnderWay()) {
        std::fprintf(stderr, "Torvel: Eject waits for the eject under way\n");
        return;
    }
    LMMenuItem* selected = mPlaylistPopup ? mPlaylistPopup->selectedItem() : nullptr;
    auto* chosen = selected ? LMCast<PQSongbankPlaylist>(selected->representedObject()) : nullptr;
    // A song still playing from a disc could keep its file open and the disc in use.
    if (currentSong() && currentSong()->isOnCD())
        stopSelection();
    // The disc chosen in the popup comes first, provided it is still listed and has a mount point.
    // Otherwise the first listed disc with a mount point is taken, so Eject also works while a
    // playlist or the sound effects are selected.
    PQSongbankPlaylist* disc = chosen && chosen->ejectableMountPoint() && KXAudioDiscIsListed(chosen) ? chosen : nullptr;
    for (const auto& [identifier, playlist] : KXAudioDiscRegistry()) {
        if (disc)
            break;
        if (playlist->ejectableMountPoint())
            disc = playlist.get();
    }
    // If eject 3 has timed out and eject 4 is under way, a late answer to 3 carries 3, does not
    // match mEjectNumber and changes nothing.
    const uint64_t number = mEjectNumber = ++gEjectsStarted;
    if (disc) {
        // This reference keeps the playlist alive after the registry drops it, so the later checks
        // can still ask about it.
        mEjectingDisc = disc;
        updateEjectButton();
        // Copied into a string, so the thread does not touch the playlist, which belongs to the
        // main thread.
        std::string mountPoint = disc->ejectableMountPoint()->utf8();
        std::fprintf(stderr, "Torvel: ejecting the disc at %s\n", mountPoint.c_str());
        // The thread is detached and captures neither this nor the disc, so the source may go away
        // while the unmount goes on.
        std::thread([mountPoint, number] { threadedUnmount(mountPoint, number); }).detach();
        return;
    }
    // No disc listed: the first idle drive's tray moves. Looking for the
    // drives can take long (the burning library's scan, a burn under way),
    // so it is done on a thread of its own and waited for at most
    // kTrayTimeoutSeconds.
    mMovingTray = true;
    updateEjectButton();
    // The job is copied here on the main thread, so a later setTrayJob does not affect a move
    // already started.
    std::thread([job = trayJob(), number] {
        const KXTrayOutcome outcome = job();
        deliverToSharedInstance([number, outcome](KXSongbankDataSource& source) { source.trayMoveEnded(number, outcome); });
    }).detach();
    // The answer and this timer race. The first to arrive ends the eject and clears mMovingTray;
    // the second finds it cleared, or another number, and returns. An empty outcome stands for no
    // answer in time.
    LMPerformAfterDelay(
        [number] {
            if (gShared)
                gShared->trayMoveEnded(number, std::nullopt);
        },
        trayTimeoutSeconds());
}

// Runs on the eject's thread and may block there. The result is not kept here but travels to the
// main thread as copies.
void KXSongbankDataSource::threadedUnmount(const std::string& mountPoint, uint64_t number)
{
    std::string error;
    const bool ejected = DiskArbUnmountAndEjectDeviceAtPath(mountPoint, 60, &error);
    deliverToSharedInstance([number, ejected, mountPoint, error](KXSongbankDataSource& source) {
        source.discEjectEnded(number, ejected, mountPoint, error);
    });
}

void KXSongbankDataSource::discEjectEnded(uint64_t number, bool ejected, const std::string& mountPoint,
                                          const std::string& error)
{
    // Logged before the number is compared, so the failure of an eject already given up still
    // leaves a trace.
    if (!ejected)
        std::fprintf(stderr, "Torvel: the disc at %s was not ejected: %s\n", mountPoint.c_str(), error.c_str());
    if (number != mEjectNumber || !mEjectingDisc)
        return;
    if (!ejected) {
        endEject();
        LMBeep();
        return;
    }
    // The disc's playlist leaves when the disk-mount service reports the
    // unmount; should that report not come, the button returns anyway.
    if (!KXAudioDiscIsListed(mEjectingDisc.get())) {
        endEject();
        return;
    }
    // Normally discsChanged ends the eject before this fires, and the tests then find no disc or a
    // newer number. If the same disc is still being waited for, the button is given back.
    LMPerformAfterDelay(
        [number] {
            if (!gShared || number != gShared->mEjectNumber || !gShared->mEjectingDisc)
                return;
            std::fprintf(stderr, "Torvel: the disc at %s was ejected but is still listed\n",
                         gShared->mEjectingDisc->ejectableMountPoint()->UTF8String());
            gShared->endEject();
        },
        kEjectReportSeconds);
}

void KXSongbankDataSource::trayMoveEnded(uint64_t number, std::optional<KXTrayOutcome> outcome)
{
    if (number != mEjectNumber || !mMovingTray)
        return;
    // Comes before the outcome is looked at, so the button returns whether the tray moved, refused
    // or did not answer. The thread itself is not stopped by a timeout.
    endEject();
    if (!outcome) {
        std::fprintf(stderr, "Torvel: no drive answered within %g s\n", trayTimeoutSeconds());
        LMBeep();
        return;
    }
    switch (*outcome) {
    case KXTrayOutcome::Moved:
        return;
    case KXTrayOutcome::Refused:
        LMBeep();
        return;
    case KXTrayOutcome::NoIdleDrive:
        std::fprintf(stderr, "Torvel: no disc to eject and no idle drive\n");
        LMBeep();
        return;
    }
}

void KXSongbankDataSource::discsChanged()
{
    // A change to another disc leaves the eject alone; it ends when the disc being ejected is no
    // longer listed.
    if (mEjectingDisc && !KXAudioDiscIsListed(mEjectingDisc.get()))
        endEject();
}

void KXSongbankDataSource::endEject()
{
    // The number is left as it is. A late report of this same eject is turned away because neither
    // state is set any more.
    mEjectingDisc = nullptr;
    mMovingTray = false;
    updateEjectButton();
}

void KXSongbankDataSource::updateEjectButton()
{
    if (mEjectButton)
        mEjectButton->setEnabled(!ejectUnderWay());
}

// Tries the drives in order, passes over the busy ones and toggles the tray of the first idle one:
// with drive one burning and drive two closed, drive two opens. If that tray refuses, no further
// drive is tried. The default job runs on the eject's thread and so uses no state of the source.
KXTrayOutcome KXMoveTrayOfFirstIdleDrive()
{
    for (const DRDeviceInfo& device : DRDevices()) {
        if (DRDeviceMediaIsBusy(device.address))
            continue;
        const bool done = DRDeviceTrayIsOpen(device.address) ? DRDeviceCloseTray(device.address)
                                                             : DRDeviceOpenTray(device.address);
        if (!done) {
            std::fprintf(stderr, "Torvel: the tray of %s did not move\n", device.address.c_str());
            return KXTrayOutcome::Refused;
        }
        return KXTrayOutcome::Moved;
    }
    return KXTrayOutcome::NoIdleDrive;
}

void KXSongbankDataSource::setTrayJob(KXTrayJob job, double timeoutSeconds)
{
    // The timeout is set first because the next line moves the job away, after which testing it
    // would say nothing. An empty job restores both defaults and ignores the timeout passed in.
    trayTimeoutSeconds() = job ? timeoutSeconds : kTrayTimeoutSeconds;
    trayJob() = job ? std::move(job) : KXTrayJob(&KXMoveTrayOfFirstIdleDrive);
}

void KXSongbankDataSource::selectPlaylistWhenHaveProject(LMTimer* timer)
{
    // Returns with the timer still valid, so a repeating timer asks again until a project is open
    // and a progress window could be opened.
    if (!timer || !RKIsProjectOpen() || !KXMainProgress::canOpen())
        return;
    auto* playlist = LMCast<PQSongbankPlaylist>(timer->userInfo());
    // The refresh comes before the search, because an index is good only for the menu as it
    // stands.
    updateInterface();
    // The disc's own item, whatever else shares its name.
    const int32_t index = playlist && mPlaylistPopup ? mPlaylistPopup->indexOfItemWithRepresentedObject(playlist) : -1;
    if (index >= 0)
        selectPlaylistAtIndex(index);
    // The timer ends here even when the disc has no item, for instance because it was taken out
    // while waiting; the selection then stays as it was.
    timer->invalidate();
}

void KXSongbankDataSource::selectPlaylistAtIndex(int index)
{
    // An index outside 0 to numberOfItems - 1 is ignored, and the current playlist goes on
    // undisturbed.
    if (!mPlaylistPopup || index < 0 || index >= mPlaylistPopup->numberOfItems())
        return;
    mPlaylistPopup->selectItemAtIndex(index);
    changePlaylist();
}

// Songs are passed to the base class. A sound effect is a local file, so its reference is turned
// into a path and imported from here; without a selected effect or a path nothing happens and the
// preview plays on.
void KXSongbankDataSource::importSelection()
{
    if (!soundEffectsCurrent()) {
        stopSelection();
        PQSongbankDataSource::importSelection();
        return;
    }
    RKSoundFXRec* effect = selectedSoundEffect();
    LMRef<LMString> path = effect ? FilePath::pathForFLRef(&effect->file) : nullptr;
    if (!path)
        return;
    stopSelection();
    DynamicMatrixNeighbour().importAudioFiles({path->utf8()}, 0,
                                              {effect->name ? effect->name->utf8() : std::string()}, false);
}

// Takes the file from the notification's object, a URL, and the title from the track in its user
// info. Without a path nothing is imported; without a track the song goes in with an empty title.
void KXSongbankDataSource::importSong(LMNotification* notification)
{
    auto* url = notification ? LMCast<LMURL>(notification->object()) : nullptr;
    LMDictionary* info = notification ? notification->userInfo() : nullptr;
    auto* track = info ? info->objectForKeyOfClass<PQSongbankPlaylistItem>("PQSongbankPlaylistItem") : nullptr;
    LMRef<LMString> path = url ? url->path() : nullptr;
    if (!path)
        return;
    const std::string title = track && track->title() ? track->title()->utf8() : std::string();
    std::fprintf(stderr, "Torvel: importing the song \"%s\"\n", title.c_str());
    DynamicMatrixNeighbour().importAudioFiles({path->utf8()}, 0, {title}, false);
}

bool KXSongbankDataSource::writeRowsToPasteboard(LMTableView* table, const std::vector<int32_t>& rows,
                                                 LMPasteboard* pasteboard)
{
    // If the base class writes nothing, no drag begins and the view stays as it is. After a
    // success the timeline is brought up as the place to drop, except while a modal window is
    // open.
    if (!PQSongbankDataSource::writeRowsToPasteboard(table, rows, pasteboard))
        return false;
    // The song is dropped on a music track.
    if (!LMApplication::sharedApplication().modalWindow())
        RKTimeline().changeViewToTimelineModeAndAnimate(true);
    return true;
}
