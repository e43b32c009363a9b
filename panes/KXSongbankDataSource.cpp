#include "panes/KXSongbankDataSource.h"

#include "panes/KXPluginController.h"

#include "audio/KXMicrophoneController.h"
#include "audio/KXSoundPreview.h"
#include "audio/RKSoundEffects.h"
#include "core/RKAudioServices.h"
#include "core/RKServiceRegistry.h"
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

#include <cstdio>

namespace {

KXSongbankDataSource* gShared = nullptr;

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

} // namespace

KXSongbankDataSource::KXSongbankDataSource()
{
    gShared = this;
    LMNotificationCenter& centre = LMNotificationCenter::defaultCenter();
    centre.addObserver(this, &KXSongbankDataSource::tabViewDidChange,
                       KXNotifications::KXSelectedMainTabViewItemDidChangeNotification);
    centre.addObserver(this, &KXSongbankDataSource::stopSongbankPlayback, KXStopSongbankPlaybackNotification);
}

KXSongbankDataSource::~KXSongbankDataSource()
{
    LMNotificationCenter::defaultCenter().removeObserver(this);
    mPreview.reset();
    if (gShared == this)
        gShared = nullptr;
}

KXSongbankDataSource* KXSongbankDataSource::sharedInstance()
{
    return gShared;
}

std::string KXSongbankDataSource::soundEffectsLabel()
{
    return localized("soundEffectsPopupLabel", "Sound Effects");
}

std::string KXSongbankDataSource::audioDiscLabel()
{
    return localized("audioCDPopupLabel", "Audio CDs");
}

LMView* KXSongbankDataSource::makePane(LMRect frame)
{
    if (mPane)
        return mPane.get();
    const float w = frame.size.width;
    const float h = frame.size.height;
    mPane = LMMake<LMView>(LMMakeRect(0, 0, w, h));
    mPane->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);

    mPopup = LMMake<LMPopUpButton>(LMMakeRect(8, h - 32, w - 16, 26));
    mPopup->setAutoresizingMask(LMViewWidthSizable | LMViewMinYMargin);
    mPopup->setActionHandler([this](LMObject*) { changePlaylist(); });
    mPane->addSubview(mPopup.get());

    // The song list and the sound-effects list share the middle.
    const LMRect middle = LMMakeRect(8, 96, w - 16, h - 136);
    mMusicSoundTabView = LMMake<LMTabView>(middle);
    mMusicSoundTabView->setTabViewType(LMNoTabsNoBorder);
    mMusicSoundTabView->setAutoresizingMask(LMViewWidthSizable | LMViewHeightSizable);
    auto songs = LMMake<LMTabViewItem>("Songbank");
    songs->setView(LMMake<LMView>(LMMakeRect(0, 0, middle.size.width, middle.size.height)).get());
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
    LMNotificationCenter::defaultCenter().addObserver(this, &KXSongbankDataSource::outlineSelectionChanged,
                                                      LMOutlineViewSelectionDidChangeNotification, mOutline.get());

    mCountLine = LMMake<LMTextField>(LMMakeRect(90, 72, w - 98, 18));
    mCountLine->setEditable(false);
    mCountLine->setSelectable(false);
    mCountLine->setBordered(false);
    mCountLine->setDrawsBackground(false);
    mCountLine->setAutoresizingMask(LMViewWidthSizable | LMViewMaxYMargin);
    mPane->addSubview(mCountLine.get());

    // Left of the buttons the voice-over controls take their place.
    mPlayButton = LMMake<LMButton>(LMMakeRect(90, 32, 80, 28));
    mPlayButton->setTitle(localized("audioPanePlay", "Play"));
    mPlayButton->setAutoresizingMask(LMViewMaxXMargin | LMViewMaxYMargin);
    mPlayButton->setActionHandler([this](LMObject*) {
        if (isPlaying())
            stopSelection();
        else
            playSelection();
    });
    mPane->addSubview(mPlayButton.get());
    mImportButton = LMMake<LMButton>(LMMakeRect(w - 98, 32, 90, 28));
    mImportButton->setTitle(localized("audioPaneImport", "Import"));
    mImportButton->setAutoresizingMask(LMViewMinXMargin | LMViewMaxYMargin);
    mImportButton->setActionHandler([this](LMObject*) { importSelection(); });
    mPane->addSubview(mImportButton.get());
    mPlayButton->setEnabled(false);
    mImportButton->setEnabled(false);

    appendItemsToPlaylistPopup();
    return mPane.get();
}

void KXSongbankDataSource::ensureInitialization()
{
    if (mHasBeenInitialized)
        return;
    mHasBeenInitialized = true;
    const bool progress = KXMainProgress::canOpen();
    if (progress)
        KXMainProgress::openWithTitle(LMString::string(localized("progressLoadingMusic", "Loading music…")).get(),
                                      nullptr, nullptr, true, 100, false, false);
    loadSoundEffects();
    if (progress)
        KXMainProgress::close();
    appendItemsToPlaylistPopup();
    selectFirstRealPopupItem();
}

void KXSongbankDataSource::loadSoundEffects()
{
    RKScanSoundEffectsFolders();
    mRows = LMMutableArray::array();
    for (_RKListBaseItem* item = RKSoundEffectsList(); item; item = item->next) {
        auto* record = static_cast<RKSoundFXRec*>(item);
        if (record->isCategory) {
            KXItemsForGroupName(record->name.get(), mRows.get());
            continue;
        }
        auto wrapped = LMMake<KXListItem>(record);
        if (record->category)
            KXItemsForGroupName(record->category->name.get(), mRows.get())->addObject(wrapped);
        else
            mRows->addObject(wrapped);
    }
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
    for (size_t i = 0; i < mRows->count(); ++i)
        if (KXListDataSource::groupChildren(mRows->objectAtIndex(i)))
            mOutline->expandItem(mRows->objectAtIndex(i));
    std::fprintf(stderr, "Torvel: the audio pane lists %u sound effect records\n",
                 static_cast<unsigned>(RKCountListItems(RKSoundEffectsList())));
}

bool KXSongbankDataSource::soundEffectsCurrent() const
{
    LMMenuItem* selected = mPopup ? mPopup->selectedItem() : nullptr;
    LMRef<LMString> title = selected ? selected->title() : nullptr;
    return title && title->utf8() == soundEffectsLabel();
}

void KXSongbankDataSource::setSoundEffectsEnabled(bool enabled)
{
    if (LMMenuItem* item = mPopup ? mPopup->itemWithTitle(soundEffectsLabel()) : nullptr)
        item->setEnabled(enabled);
}

void KXSongbankDataSource::appendItemsToPlaylistPopup()
{
    if (!mPopup)
        return;
    LMRef<LMString> keep = mPopup->titleOfSelectedItem();
    mPopup->removeAllItems();
    LMMenu* menu = mPopup->menu();
    // No music library has been read: its part says so.
    mPopup->addItemWithTitle(localized("PQSongbankXMLNotFound", "Music library not found"));
    mPopup->lastItem()->setEnabled(false);
    menu->addItem(LMMenuItem::separatorItem().get());
    mPopup->addItemWithTitle(soundEffectsLabel());
    menu->addItem(LMMenuItem::separatorItem().get());
    mPopup->addItemWithTitle(audioDiscLabel());
    mPopup->lastItem()->setEnabled(false);
    mPopup->synchronizeTitlesAndSelectedItem();
    if (keep && mPopup->indexOfItemWithTitle(keep->utf8()) >= 0)
        mPopup->selectItemWithTitle(keep->utf8());
}

void KXSongbankDataSource::selectFirstRealPopupItem()
{
    if (!mPopup || mPopup->numberOfItems() == 0)
        return;
    LMMenuItem* first = mPopup->itemAtIndex(0);
    mPopup->selectItemAtIndex(first && first->isSeparatorItem() ? 1 : 0);
    if (!isUsable(mPopup->selectedItem()))
        mPopup->selectItemWithTitle(soundEffectsLabel());
    changePlaylist();
}

void KXSongbankDataSource::changePlaylist()
{
    ensureInitialization();
    if (!mPopup || !mMusicSoundTabView)
        return;
    stopSelection();
    if (soundEffectsCurrent()) {
        mMusicSoundTabView->selectTabViewItemWithIdentifier("Sound Effects");
        mImportButton->setEnabled(false);
        mCountLine->setStringValue("");
        updateButtons();
        return;
    }
    if (!mPopup->selectedItem())
        return;
    if (mPlaylistsNeedRefresh) {
        mPlaylistsNeedRefresh = false;
        updateInterface();
    }
    mMusicSoundTabView->selectTabViewItemWithIdentifier("Songbank");
    mPlayButton->setEnabled(false);
    mImportButton->setEnabled(false);
}

void KXSongbankDataSource::updateInterface()
{
    ensureInitialization();
    if (soundEffectsCurrent())
        mPlaylistsNeedRefresh = true;
    appendItemsToPlaylistPopup();
}

void KXSongbankDataSource::tabViewDidChange(LMNotification* notification)
{
    auto* tabs = notification ? LMCast<LMTabView>(notification->object()) : nullptr;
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
    if (!RKSoundEffectsListHolds(record))
        return nullptr;
    auto* effect = static_cast<RKSoundFXRec*>(record);
    return effect->isCategory ? nullptr : effect;
}

void KXSongbankDataSource::updateButtons()
{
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
    stopSelection();
    updateButtons();
}

void KXSongbankDataSource::stopSongbankPlayback(LMNotification*)
{
    stopSelection();
}

bool KXSongbankDataSource::isPlaying() const
{
    return mPreview && mPreview->isPlaying();
}

void KXSongbankDataSource::playSelection()
{
    // A preview ends a voice-over recording first; while it goes on,
    // nothing plays.
    if (RKAudio().RKIsMicrophoneRecording())
        RKAudio().RKStopMicrophoneRecording();
    KXMicrophoneController::endMicListener();
    mListenerEnded = true;
    if (RKAudio().RKIsMicrophoneRecording())
        return;
    RKSoundFXRec* effect = soundEffectsCurrent() ? selectedSoundEffect() : nullptr;
    if (!effect)
        return;
    if (!mPreview) {
        mPreview = std::make_unique<KXSoundPreview>();
        mPreview->setFinishedHandler([this] { stopSelection(); });
    }
    if (mPreview->start(&effect->file)) {
        if (mPlayButton)
            mPlayButton->setState(1);
        std::fprintf(stderr, "Torvel: previewing the sound effect \"%s\"\n",
                     effect->name ? effect->name->utf8().c_str() : "");
    }
}

void KXSongbankDataSource::stopSelection()
{
    if (mPreview)
        mPreview->stop();
    if (mPlayButton)
        mPlayButton->setState(0);
    // The meter listens again once a preview let go of it.
    if (mListenerEnded) {
        mListenerEnded = false;
        KXMicrophoneController::beginMicListener();
    }
}

void KXSongbankDataSource::importSelection()
{
    RKSoundFXRec* effect = soundEffectsCurrent() ? selectedSoundEffect() : nullptr;
    LMRef<LMString> path = effect ? FilePath::pathForFLRef(&effect->file) : nullptr;
    if (!path)
        return;
    stopSelection();
    DynamicMatrixNeighbour().importAudioFiles({path->utf8()}, 0,
                                              {effect->name ? effect->name->utf8() : std::string()}, false);
}
