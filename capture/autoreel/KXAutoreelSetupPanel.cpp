/*
 * Builds the set-up window of an automatic movie, runs it modally and answers what the user chose.
 * The layout function stores the controls in the controller, then setUp fills the pop-up, applies
 * the preferences and settles which controls are enabled. runPanel blocks until start or cancel
 * stops the modal loop; afterwards the caller reads userCanceled and the getters, which mostly
 * look straight at the controls. The songs and their volume are the exception: they are kept in
 * members, which chooseMusic refreshes from the song choice panel.
 */
#include "capture/autoreel/KXAutoreelSetupPanel.h"

#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "effects/RKPluginLists.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMWindow.h"
#include "shell/KXAppController.h"
#include "shell/KXMainWindow.h"
#include "shell/KXPreferences.h"
#include "shell/KXProject.h"
#include "shell/StringUtil.h"

#include <cstdlib>

namespace {

std::string localized(const char* key)
{
    return StringUtil::localizedString(key)->utf8();
}

LMRef<LMButton> checkBox(const char* key, LMRect frame, KXAutoreelSetupPanel* panel)
{
    auto box = LMMake<LMButton>(frame);
    box->setButtonType(LMSwitchButton);
    box->setTitle(localized(key));
    // The handler holds the panel as a plain pointer and does not keep it alive, so the box must
    // not be clicked after the panel is gone.
    box->setActionHandler([panel](LMObject* sender) { panel->toggleCheckBox(sender); });
    return box;
}

// From the top: the title, the transitions, the music, the disc-authoring
// box, then Cancel and Start.
LMRef<LMWindow> buildSetupPanel(LMObject* owner)
{
    // The controls are written into the owner's public members, so an owner of another class
    // cannot be served and the build stops with an exception.
    auto* panel = dynamic_cast<KXAutoreelSetupPanel*>(owner);
    if (!panel)
        LMException::raise(LMGenericException, "the automatic movie's set-up panel needs its controller");
    const float width = 480;
    const float height = 300;
    auto window = LMMake<LMPanel>(LMMakeRect(0, 0, width, height), LMTitledWindowMask);
    window->setTitle(localized("autoreel-setupTitle"));
    LMView* content = window->contentView();
    auto add = [content](LMView* view) { content->addSubview(view); };

    auto intro = LMTextField::labelWithString(localized("autoreel-setupIntro"), LMMakeRect(20, 258, width - 40, 20));
    add(intro.get());
    auto titleLabel = LMTextField::labelWithString(localized("autoreel-setupMovieTitle"), LMMakeRect(20, 226, 110, 20));
    add(titleLabel.get());
    panel->mTitleTextField = LMMake<LMTextField>(LMMakeRect(130, 224, width - 150, 22));
    panel->mTitleTextField->setEditable(true);
    add(panel->mTitleTextField.get());

    panel->mTransitionsCheckBox = checkBox("autoreel-setupAddTransitions", LMMakeRect(20, 190, 200, 22), panel);
    add(panel->mTransitionsCheckBox.get());
    panel->mTransitionPopup = LMMake<LMPopUpButton>(LMMakeRect(230, 188, width - 250, 24));
    // The items are choices, not commands: each stays enabled when the
    // pop-up opens.
    panel->mTransitionPopup->menu()->setAutoenablesItems(false);
    // The random entry has to stay first: didUserRequestRandomTransitions recognises it by index
    // 0, and setUp counts it among the base items that stand before the real transitions.
    panel->mTransitionPopup->addItemWithTitle(localized("autoreel-randomTransition"));
    add(panel->mTransitionPopup.get());

    panel->mMusicCheckBox = checkBox("autoreel-setupAddMusic", LMMakeRect(20, 150, 200, 22), panel);
    add(panel->mMusicCheckBox.get());
    panel->mChooseMusicButton = LMMake<LMButton>(LMMakeRect(width - 150, 148, 130, 26));
    panel->mChooseMusicButton->setTitle(localized("autoreel-chooseMusic"));
    panel->mChooseMusicButton->setActionHandler([panel](LMObject* sender) { panel->chooseMusic(sender); });
    add(panel->mChooseMusicButton.get());
    panel->mPlaylistTextField = LMTextField::labelWithString("", LMMakeRect(40, 110, width - 60, 34));
    add(panel->mPlaylistTextField.get());

    panel->mSendCheckBox = checkBox("autoreel-setupSendToPlatterly", LMMakeRect(20, 76, width - 40, 22), panel);
    add(panel->mSendCheckBox.get());

    panel->mCancelButton = LMMake<LMButton>(LMMakeRect(width - 220, 14, 95, 30));
    panel->mCancelButton->setTitle(localized("Cancel"));
    panel->mCancelButton->setKeyEquivalent("\x1b");
    panel->mCancelButton->setActionHandler([panel](LMObject* sender) { panel->cancel(sender); });
    add(panel->mCancelButton.get());
    panel->mStartButton = LMMake<LMButton>(LMMakeRect(width - 115, 14, 95, 30));
    panel->mStartButton->setTitle(localized("autoreel-start"));
    panel->mStartButton->setKeyEquivalent("\r");
    panel->mStartButton->setActionHandler([panel](LMObject* sender) { panel->start(sender); });
    add(panel->mStartButton.get());
    return window;
}

} // namespace

// These are lookup keys for RKFindPluginByName, not the texts the user sees. The pop-up and the
// preferences work with the menu names that namesOfAutoreelTransitions derives from them.
const std::vector<std::string>& KXAutoreelSetupPanel::autoreelTransitionPlugins()
{
    // The transitions between two clips that the program's Prismfade
    // plug-in ships.
    static const std::vector<std::string> names = {"Prism Dissolve", "Prism Swipe", "Prism Bars", "Prism Iris",
                                                   "Prism Ripples"};
    return names;
}

LMRef<KXAutoreelSetupPanel> KXAutoreelSetupPanel::panel()
{
    // The initialiser of a static local runs once, so the layout is registered a single time,
    // ahead of the first setUp, which loads the window.
    static const bool registered = [] {
        LMLayout::registerLayout("KXAutoreelSetupPanel", buildSetupPanel);
        return true;
    }();
    (void)registered;
    auto panel = LMMake<KXAutoreelSetupPanel>();
    panel->setUp();
    return panel;
}

void KXAutoreelSetupPanel::setUp()
{
    loadWindow();
    if (!mTitleTextField || !mTransitionPopup)
        LMException::raise(LMGenericException, "the automatic movie's set-up panel could not be made");
    // Must be counted before the transitions are appended, because later code takes the items from
    // this index on as transitions. With one base item and five plug-ins, items 1 to 5 are
    // transitions.
    mNumberOfBaseItemsInTransitionPopup = mTransitionPopup->numberOfItems();
    if (RKIsProjectOpen())
        mTitleTextField->setStringValue(KXProject::projectName(RKGetProject()).get());
    for (const std::string& name : namesOfAutoreelTransitions())
        mTransitionPopup->addItemWithTitle(name);
    // Comes after the pop-up is filled, since the stored transition is looked up among its items.
    // adjustControls comes last because it works from the box states loaded here and may clear one
    // of them.
    loadPreferences();
    updatePlaylistText();
    adjustControls();
}

std::vector<std::string> KXAutoreelSetupPanel::namesOfAutoreelTransitions()
{
    std::vector<std::string> names;
    // A plug-in that is not found, or that has no menu name, is left out without an error, so the
    // result can be shorter than the list of keys, or empty. The order of the keys is kept.
    for (const std::string& programmer : autoreelTransitionPlugins())
        if (_PluginRec* plugin = RKFindPluginByName(programmer.c_str()))
            if (LMString* menuName = RKGetPluginMenuName(plugin))
                names.push_back(menuName->utf8());
    return names;
}

void KXAutoreelSetupPanel::runPanel()
{
    LMApplication& app = LMApplication::sharedApplication();
    KXAppController* controller = KXAppController::sharedInstance();
    LMWindow* project = controller ? controller->visibleProjectWindow() : nullptr;
    // Cleared at the start of every run, so a cancel from an earlier run does not carry over;
    // Start relies on this and leaves the flag alone.
    mDidCancel = false;
    if (project)
        app.beginSheet(window(), project, nullptr);
    else
        window()->makeKeyAndOrderFront(nullptr);
    // Blocks until start or cancel stops the loop. The project window found above also decides how
    // the panel is taken down, so that beginSheet and endSheet stay paired.
    app.runModalForWindow(window());
    if (project)
        app.endSheet(window());
    window()->orderOut(nullptr);
}

void KXAutoreelSetupPanel::start(LMObject*)
{
    LMApplication::sharedApplication().stopModal();
    savePreferences();
}

void KXAutoreelSetupPanel::cancel(LMObject*)
{
    // Nothing is saved on this path, so the stored preferences keep their former values even
    // though the controls have changed.
    mDidCancel = true;
    LMApplication::sharedApplication().stopModal();
}

void KXAutoreelSetupPanel::toggleCheckBox(LMObject*)
{
    adjustControls();
}

std::string KXAutoreelSetupPanel::titleString() const
{
    LMRef<LMString> text = mTitleTextField->stringValue();
    return text ? text->utf8() : std::string();
}

std::string KXAutoreelSetupPanel::transitionName() const
{
    LMRef<LMString> title = mTransitionPopup->titleOfSelectedItem();
    return title ? title->utf8() : std::string();
}

bool KXAutoreelSetupPanel::shouldAddTransitions() const
{
    return mTransitionsCheckBox->state() == 1;
}

bool KXAutoreelSetupPanel::shouldAddMusic() const
{
    return mMusicCheckBox->state() == 1;
}

std::vector<KXAutoreelSong> KXAutoreelSetupPanel::songsToAdd() const
{
    if (!shouldAddMusic())
        return {};
    return mMusicPlaylist;
}

bool KXAutoreelSetupPanel::shouldSendToDiscAuthoring() const
{
    return mSendCheckBox->state() == 1;
}

bool KXAutoreelSetupPanel::didUserRequestRandomTransitions() const
{
    // Also true when no transition is installed, because adjustControls then selects item 0.
    return mTransitionPopup->indexOfSelectedItem() == 0;
}

std::vector<std::string> KXAutoreelSetupPanel::offeredTransitions() const
{
    std::vector<std::string> names;
    for (int32_t i = mNumberOfBaseItemsInTransitionPopup; i < mTransitionPopup->numberOfItems(); ++i)
        names.push_back(mTransitionPopup->itemAtIndex(i)->title()->utf8());
    return names;
}

std::string KXAutoreelSetupPanel::nameOfRandomlySelectedTransition() const
{
    const int32_t n = mTransitionPopup->numberOfItems() - mNumberOfBaseItemsInTransitionPopup;
    // Without this test the remainder below would divide by zero. With one base item and five
    // transitions, the pick runs from 0 to 4 and the item from 1 to 5.
    if (n <= 0)
        return {};
    const long pick = random() % n;
    return mTransitionPopup->itemAtIndex(mNumberOfBaseItemsInTransitionPopup + static_cast<int32_t>(pick))->title()->utf8();
}

void KXAutoreelSetupPanel::loadPreferences()
{
    mTransitionsCheckBox->setState(KXPreferences::shouldAddTransitionsToAutoreel() ? 1 : 0);
    mMusicCheckBox->setState(KXPreferences::shouldAddMusicToAutoreel() ? 1 : 0);
    mSendCheckBox->setState(KXPreferences::shouldSendAutoreelToPlatterly() ? 1 : 0);
    LMRef<LMString> stored = KXPreferences::autoreelTransition();
    // A stored transition whose plug-in is no longer in the pop-up gives a negative index, and the
    // choice falls back to the random entry.
    const int32_t index = stored ? mTransitionPopup->indexOfItemWithTitle(stored->utf8()) : -1;
    mTransitionPopup->selectItemAtIndex(index >= 0 ? index : 0);
}

void KXAutoreelSetupPanel::savePreferences()
{
    KXPreferences::setAddTransitionsToAutoreel(shouldAddTransitions());
    KXPreferences::setAddMusicToAutoreel(shouldAddMusic());
    KXPreferences::setSendAutoreelToPlatterly(shouldSendToDiscAuthoring());
    // The title is stored rather than the index, so the choice still finds its item when the set
    // of installed transitions changes.
    KXPreferences::setAutoreelTransition(LMString::string(transitionName()).get());
}

void KXAutoreelSetupPanel::adjustControls()
{
    const int32_t n = mTransitionPopup->numberOfItems() - mNumberOfBaseItemsInTransitionPopup;
    if (n > 0) {
        mTransitionsCheckBox->setEnabled(true);
        mTransitionPopup->setEnabled(shouldAddTransitions());
    } else {
        // With nothing to offer, the box is cleared as well as disabled, so that
        // shouldAddTransitions answers false whatever the preferences held.
        mTransitionsCheckBox->setEnabled(false);
        mTransitionsCheckBox->setState(0);
        mTransitionPopup->setEnabled(false);
        mTransitionPopup->selectItemAtIndex(0);
    }
    mChooseMusicButton->setEnabled(shouldAddMusic());
}

void KXAutoreelSetupPanel::chooseMusic(LMObject*)
{
    LMRef<KXDVDMusicPanel> music = KXDVDMusicPanel::panel();
    // Each call makes a new song panel, so earlier choices have to be handed over. On the first
    // visit there are none, and the slider keeps the value its layout gave it.
    if (!mMusicItems.empty()) {
        music->setPlaylistItems(mMusicItems);
        music->setMusicVolume(mMusicVolume);
    }
    music->showWindow();
    // The songs are taken without asking how the panel ended, because on a cancel showWindow has
    // already put back the list it started with.
    setMusicPlaylist(music->playlistItems(), music->musicVolume());
}

void KXAutoreelSetupPanel::setMusicPlaylist(KXDVDMusicPanel::Songs songs, float volume)
{
    // Two forms of one choice, to be set together: the full records, which reopen the song panel,
    // and the plain entries the movie uses. autoreelSongs drops songs without a path, so the
    // second list can be the shorter one.
    mMusicItems = std::move(songs);
    mMusicPlaylist = KXDVDMusicPanel::autoreelSongs(mMusicItems);
    mMusicVolume = volume;
    updatePlaylistText();
}

void KXAutoreelSetupPanel::updatePlaylistText()
{
    if (mMusicPlaylist.empty()) {
        mPlaylistTextField->setStringValue(StringUtil::localizedString("autoreel-noMusicSelected").get());
        return;
    }
    LMStringAttributes attributes;
    attributes.font = mPlaylistTextField->font();
    std::vector<std::string> titles;
    for (const KXAutoreelSong& song : mMusicPlaylist)
        titles.push_back(song.title);
    // The titles are measured with the field's own font; another font would make the line break
    // off too early or overflow the field.
    const std::string line = KXAutoreelRules::playlistLine(
        titles, mPlaylistTextField->frame().size.width, localized("ocmMusicPlaylistSeparator"),
        localized("ocmMusicPlaylistTrailer"),
        [&attributes](const std::string& text) { return static_cast<float>(LMStringSize(text, attributes).width); });
    mPlaylistTextField->setStringValue(LMString::string(line).get());
}
