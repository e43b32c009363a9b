/*
 * Builds the titles page and keeps its controls and the shared settings record gRKCurrentTitleInfo
 * in step. makePage has to run first, since the other methods use the controls it creates. When a
 * style is shown, updateTitlesUIFromInfo carries the settings into the controls; after that the
 * controls' actions write back into the record. Preview, Apply and Update first call
 * completeTextInput, so text still being typed reaches the record before a title is drawn or
 * placed. Title pairs live in the record, and their entry fields are rebuilt from it whenever
 * pairs are added, removed or moved.
 */
#include "panes/KXTitleController.h"
#include "panes/KXTitlePairList.h"

#include "panes/KXEffectsSlider.h"
#include "panes/KXPaneValues.h"

#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKException.h"
#include "core/RKInterfaceState.h"
#include "core/RKCoreState.h"
#include "core/RKListItem.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "effects/RKApplyPlugin.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginLists.h"
#include "effects/RKTitleSettings.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "panes/KXSmallPreview.h"
#include "platform/loom/foundation/LMFormatter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/runloop/LMPerform.h"
#include "platform/loom/views/LMApplication.h"
#include "platform/loom/views/LMColor.h"
#include "platform/loom/views/LMEvent.h"
#include "platform/loom/views/LMPopUpButton.h"
#include "platform/loom/views/LMScrollView.h"
#include "shell/KXAppController.h"
#include "shell/KXDurationFields.h"
#include "shell/KXMainWindowServices.h"
#include "shell/KXMiscUtils.h"
#include "shell/KXPluginDirectionView.h"
#include "shell/KXSmallPreviews.h"
#include "shell/StringUtil.h"
#include "timeline/DynamicTrackHost.h"
#include "timeline/KXChapterMarkerController.h"
#include "timeline/KXMovieView.h"
#include "timeline/KXTimelineVideoTrack.h"
#include "timeline/KXTimelineView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kCompactTimeCode = 0x28;
// Must stay the tag given to the slider in makePage, because drawTitleLabelsAndSliders takes the
// slider off the page by this number.
constexpr int32_t kOtherSliderTag = 11;
constexpr float kEntryHeight = 19.0f;
constexpr float kPairHeight = 2 * kEntryHeight;
// A pair is two entries of 19, so 38 high, and the next one starts 44 further on, which leaves a
// gap of 6. Layout, scrolling and drop targets share these numbers, so a dragged pair lands where
// the pairs are drawn.
constexpr float kPairStep = kPairHeight + 6.0f;
constexpr float kGripWidth = 8.0f;

std::string TimeCode(int32_t frames)
{
    return KXMiscUtils::framesToTimeCode(frames, kCompactTimeCode)->utf8();
}

// Makes a field for a time in seconds, tied to a companion slider through its delegate. The limits
// of 0 to 10 given to the delegate here are provisional: updateTitlesUIFromInfo replaces them with
// the range of the chosen style. Each call appends one delegate to keep, so the order of calls
// decides the delegate's index.
LMRef<KXDurationTextField> DurationField(LMView* page, LMRect frame, LMSlider* companion,
                                         std::vector<LMRef<LMObject>>& keep)
{
    auto field = LMMake<KXDurationTextField>(frame);
    auto formatter = KXPaneDurationFormatter(0.0, 10.0);
    field->setFormatter(formatter.get());
    auto delegate = LMMake<KXDurationFormatterDelegate>(0.0f, 10.0f, companion, 0.0f);
    field->setDelegate(delegate.get());
    // The field does not hold its delegate.
    keep.push_back(delegate);
    page->addSubview(field.get());
    return field;
}

// Asks for the figures anew on each call, so callers call it again after changing a setting to get
// the durations that follow from it. With no plugin the record is returned as constructed.
_RKAppPluginInfo InfoOf(_PluginRec* plugin)
{
    _RKAppPluginInfo info;
    if (plugin)
        RKGetPluginInfo(plugin, &info);
    return info;
}

// Tells the end of a slider drag from its steps: while the knob moves the current event is a drag,
// and on release it is the mouse-up. Without a current event, as when called from a timer, the
// answer is false.
bool LeftMouseUp()
{
    LMEvent* event = LMApplication::sharedApplication().currentEvent();
    return event && event->type() == LMLeftMouseUp;
}

} // namespace

KXTitleController& KXTitleController::sharedInstance()
{
    // Created on first use and never deleted, so the handlers below need no captures: they reach
    // the controller through this function whenever they run.
    static KXTitleController* controller = new KXTitleController;
    return *controller;
}

LMView* KXTitleController::makePage(LMRect frame)
{
    LMView* page = beginPage(frame);
    // With no new page to fill, the existing tab view is returned and no second set of controls is
    // made.
    if (!page)
        return mTabView.get();
    const float w = frame.size.width;
    const float h = frame.size.height;
    makeOutline(page, LMMakeRect(8, h - 118, w - 16, 110), kKXTitlesListTag);

    const LMRect previewFrame = LMMakeRect(w - 116, h - 206, 108, 81);
    // Both previews take the same frame on purpose: KXShowLivePreview swaps which of the two is
    // seen, so they must stay aligned if either is moved.
    mTitlePreview = LMMake<KXSmallPreview>(previewFrame);
    page->addSubview(mTitlePreview.get());
    mBlackPreview = LMMake<KXSmallBlackTitlesPreview>(previewFrame);
    page->addSubview(mBlackPreview.get());
    mBlackPreview->awakeFromLayout();
    mDirectionView = LMMake<KXPluginDirectionView>(LMMakeRect(w - 176, h - 190, 50, 50));
    page->addSubview(mDirectionView.get());

    // Text pages.
    const LMRect textFrame = LMMakeRect(8, h - 216, w - 196, 94);
    // The three text pages lie on top of each other in one frame. This one starts visible and the
    // other two are hidden, until selectTextPage chooses by the style's text mode.
    mSinglePairPage = LMMake<LMView>(textFrame);
    page->addSubview(mSinglePairPage.get());
    for (int32_t row = 0; row < 2; ++row) {
        // Row 0, the title, sits at 70 and row 1, the subtitle, at 44, since y grows upwards here.
        mSingleEntries[row] = LMMake<LMTextField>(LMMakeRect(0, 70 - 26.0f * static_cast<float>(row), textFrame.size.width, 22));
        mSingleEntries[row]->setTag(104);
        mSingleEntries[row]->setActionHandler([](LMObject* sender) {
            sharedInstance().updateTitleText(LMCast<LMTextField>(sender));
        });
        mSinglePairPage->addSubview(mSingleEntries[row].get());
    }
    mMultiPairPage = LMMake<LMView>(textFrame);
    // The pairs scroll above the add and remove buttons.
    mPairScroll = LMMake<LMScrollView>(LMMakeRect(0, 24, textFrame.size.width, textFrame.size.height - 24));
    mPairScroll->setHasVerticalScroller(true);
    mPairScroll->setAutohidesScrollers(true);
    mPairScroll->setLineScroll(kPairStep / 2);
    // The size is a starting value; layOutPairs makes the list taller as pairs are added.
    mPairList = LMMake<KXTitlePairListView>(
        LMMakeRect(0, 0, mPairScroll->contentSize().width, mPairScroll->contentSize().height));
    mPairList->setDropHandler(
        [](const std::string& index, float depth) { sharedInstance().dropTitlePair(index, depth); });
    mPairList->setScrollEdge(kEntryHeight);
    mPairScroll->setDocumentView(mPairList.get());
    mMultiPairPage->addSubview(mPairScroll.get());
    mMultiPairPage->setHidden(true);
    page->addSubview(mMultiPairPage.get());
    mAddPairButton = LMMake<LMButton>(LMMakeRect(0, 0, 28, 20));
    mAddPairButton->setTitle("+");
    mAddPairButton->setActionHandler([](LMObject*) { sharedInstance().addTitlePair(); });
    mMultiPairPage->addSubview(mAddPairButton.get());
    mRemovePairButton = LMMake<LMButton>(LMMakeRect(32, 0, 28, 20));
    mRemovePairButton->setTitle("−");
    mRemovePairButton->setActionHandler([](LMObject*) { sharedInstance().removeTitlePair(); });
    mMultiPairPage->addSubview(mRemovePairButton.get());
    mTextBlockPage = LMMake<LMView>(textFrame);
    mTextBlockPage->setHidden(true);
    page->addSubview(mTextBlockPage.get());
    mTextBlock = LMMake<LMTextField>(LMMakeRect(0, 0, textFrame.size.width, textFrame.size.height));
    mTextBlock->setActionHandler([](LMObject*) { sharedInstance().updateTitleBlock(); });
    mTextBlockPage->addSubview(mTextBlock.get());
    // Matches the one page left visible above. completeTextInput goes by this name to decide which
    // entries to store, so it must agree with what is shown.
    mTextPage = "single_pair";

    // Speed, pause and the durations.
    const float sliderWidth = w - 130;
    // From here y walks down the page, each row taking its own height off. With h at 600 the speed
    // row is at 360, pause at 324, the time fields at 284, the extra slider at 244 and the size
    // row at 208. The minimum and maximum captions hang 14 below their slider, so a row step must
    // leave room for them.
    float y = h - 240;
    mSpeedLabel = KXPaneCaption(page, LMMakeRect(8, y, 60, 16), 11);
    mSpeedLabel->setStringValue(StringUtil::localizedString("TitleSpeedLabel")->utf8());
    mSpeedSlider = LMMake<KXTitleSlider>(LMMakeRect(70, y, sliderWidth, 20));
    mSpeedSlider->setActionHandler([](LMObject* sender) { sharedInstance().updateTitleSpeed(sender); });
    page->addSubview(mSpeedSlider.get());
    mSpeedMinLabel = KXPaneCaption(page, LMMakeRect(70, y - 14, 60, 14), 10);
    mSpeedMaxLabel = KXPaneCaption(page, LMMakeRect(70 + sliderWidth - 60, y - 14, 60, 14), 10);
    mSpeedMaxLabel->setAlignment(LMRightTextAlignment);
    y -= 36;
    mPauseLabel = KXPaneCaption(page, LMMakeRect(8, y, 60, 16), 11);
    mPauseLabel->setStringValue(StringUtil::localizedString("TitlePauseLabel")->utf8());
    mPauseSlider = LMMake<KXTitleSlider>(LMMakeRect(70, y, sliderWidth, 20));
    mPauseSlider->setActionHandler([](LMObject* sender) { sharedInstance().updateTitlePause(sender); });
    page->addSubview(mPauseSlider.get());
    mPauseMinLabel = KXPaneCaption(page, LMMakeRect(70, y - 14, 60, 14), 10);
    mPauseMaxLabel = KXPaneCaption(page, LMMakeRect(70 + sliderWidth - 60, y - 14, 60, 14), 10);
    mPauseMaxLabel->setAlignment(LMRightTextAlignment);
    y -= 40;
    // The order of these three calls matters: their delegates become entries 0, 1 and 2 of
    // mDelegates, and updateTitlesUIFromInfo sets the ranges by those indexes. The total's
    // companion is the speed slider, because a total typed for a style without a pause sets the
    // speed.
    mSpeedText = DurationField(page, LMMakeRect(8, y, 56, 22), mSpeedSlider.get(), mDelegates);
    KXPaneCaption(page, LMMakeRect(66, y + 2, 12, 16), 11)->setStringValue("+");
    mPauseText = DurationField(page, LMMakeRect(80, y, 56, 22), mPauseSlider.get(), mDelegates);
    KXPaneCaption(page, LMMakeRect(138, y + 2, 12, 16), 11)->setStringValue("=");
    mTotalText = DurationField(page, LMMakeRect(152, y, 56, 22), mSpeedSlider.get(), mDelegates);
    y -= 40;
    mOtherLabel = KXPaneCaption(page, LMMakeRect(8, y, 60, 16), 11);
    mOtherSlider = LMMake<KXTitleSlider>(LMMakeRect(70, y, sliderWidth, 20));
    mOtherSlider->setTag(kOtherSliderTag);
    mOtherSlider->setActionHandler([](LMObject*) { sharedInstance().updateTitleOther(); });
    page->addSubview(mOtherSlider.get());
    mOtherMinLabel = KXPaneCaption(page, LMMakeRect(70, y - 14, 60, 14), 10);
    mOtherMaxLabel = KXPaneCaption(page, LMMakeRect(70 + sliderWidth - 60, y - 14, 60, 14), 10);
    mOtherMaxLabel->setAlignment(LMRightTextAlignment);
    y -= 36;
    KXPaneCaption(page, LMMakeRect(8, y, 60, 16), 11)->setStringValue(StringUtil::localizedString("TitleSizeLabel")->utf8());
    // The font menu shares the size's row, right of a shorter slider, so
    // both stay inside the pane at its narrowest.
    const float fontWidth = std::min(160.0f, std::floor(w * 0.45f));
    // The slider gets what is left after the caption's 70, the margin of 8, a gap of 6 and the
    // menu. With w at 300 the menu is 135 wide and the slider 81, so the slider ends at 151 and
    // the menu starts at 157. The slider never gets narrower than 40.
    mSizeSlider = LMMake<LMSlider>(LMMakeRect(70, y, std::max(w - 70 - 8 - 6 - fontWidth, 40.0f), 20));
    mSizeSlider->setActionHandler([](LMObject* sender) {
        // The size is stored at each step of the drag, but the preview waits for the release.
        gRKCurrentTitleInfo->fontSizeScale = LMCast<LMSlider>(sender)->floatValue();
        if (LeftMouseUp())
            sharedInstance().previewSoon();
    });
    page->addSubview(mSizeSlider.get());
    // The font menu, filled when the styles are first shown.
    mFontPopup = LMMake<LMPopUpButton>(LMMakeRect(w - 8 - fontWidth, y - 3, fontWidth, 26));
    mFontPopup->setActionHandler([](LMObject*) { sharedInstance().fontChanged(true); });
    page->addSubview(mFontPopup.get());

    mOverBlack = LMMake<LMButton>(LMMakeRect(8, 40, 120, 20));
    mOverBlack->setButtonType(LMSwitchButton);
    mOverBlack->setTitle(StringUtil::localizedString("TitlesOverBlack")->utf8());
    mOverBlack->setActionHandler([](LMObject* sender) {
        gRKCurrentTitleInfo->overBlack = LMCast<LMButton>(sender)->state() == 1 ? 1 : 0;
        sharedInstance().previewSoon();
    });
    page->addSubview(mOverBlack.get());
    mMargins = LMMake<LMButton>(LMMakeRect(132, 40, 120, 20));
    mMargins->setButtonType(LMSwitchButton);
    mMargins->setTitle(StringUtil::localizedString("TitlesMargins")->utf8());
    mMargins->setActionHandler([](LMObject* sender) {
        // The checkbox is the reverse of tvSafe: ticked stores 0, cleared stores 1.
        // updateTitlesUIFromInfo applies the same reversal when it sets the box, so the two have
        // to change together.
        gRKCurrentTitleInfo->tvSafe = LMCast<LMButton>(sender)->intValue() == 0 ? 1 : 0;
        sharedInstance().previewSoon();
    });
    page->addSubview(mMargins.get());

    makeCustomAndFileButtons(page, LMMakeRect(8, 8, 60, 26), LMMakeRect(72, 8, 60, 26));
    mUpdateButton = LMMake<LMButton>(LMMakeRect(w - 192, 8, 90, 28));
    mUpdateButton->setTitle(StringUtil::localizedString("Update")->utf8());
    mUpdateButton->setActionHandler([](LMObject*) { sharedInstance().updateTitle(); });
    page->addSubview(mUpdateButton.get());
    mApplyButton = LMMake<LMButton>(LMMakeRect(w - 98, 8, 90, 28));
    mApplyButton->setTitle(StringUtil::localizedString("Apply")->utf8());
    mApplyButton->setActionHandler([](LMObject*) { sharedInstance().applyTitle(); });
    // Stays off until updateTitlesUIFromInfo finds a selected style.
    mApplyButton->setEnabled(false);
    page->addSubview(mApplyButton.get());
    removeTitlePreview();
    return page;
}

_PluginRec* KXTitleController::selectedPlugin()
{
    return RKGetSelectedTitle();
}

LMSlider* KXTitleController::titleSpeedSlider() const
{
    return mSpeedSlider.get();
}

LMSlider* KXTitleController::titlePauseSlider() const
{
    return mPauseSlider.get();
}

LMSlider* KXTitleController::titleOtherSlider() const
{
    return mOtherSlider.get();
}

LMTextField* KXTitleController::singlePairEntry(int32_t row) const
{
    // Any row other than 0 or 1 gives null rather than reading outside the two entries.
    return row == 0 || row == 1 ? mSingleEntries[row].get() : nullptr;
}

// Entries lie in one flat list, title then subtitle for each pair, so pair 3's subtitle is entry
// 7. A row other than 0 or 1, or a pair beyond the list, gives null.
LMTextField* KXTitleController::pairEntry(size_t pair, int32_t row) const
{
    const size_t at = 2 * pair + static_cast<size_t>(row);
    return (row == 0 || row == 1) && at < mPairs.size() ? mPairs[at].get() : nullptr;
}

void KXTitleController::addTitlePreview()
{
    KXShowLivePreview(mTitlePreview.get(), mBlackPreview.get(), true);
}

void KXTitleController::removeTitlePreview()
{
    KXShowLivePreview(mTitlePreview.get(), mBlackPreview.get(), false);
}

// Sets up the style's optional extra slider from the second of its slider descriptions. An empty
// label means the style has no such slider, and the control is taken off the page.
void KXTitleController::drawTitleLabelsAndSliders(_PluginRec* plugin)
{
    if (!plugin)
        return;
    const _RKAppPluginInfo info = InfoOf(plugin);
    const _RKPluginFilterSliderInfo& other = info.titleSliders[1];
    KXPluginController::setLabel(mOtherLabel.get(), other.label);
    KXPluginController::setLabel(mOtherMinLabel.get(), other.minLabel);
    KXPluginController::setLabel(mOtherMaxLabel.get(), other.maxLabel);
    if (other.label[0] == '\0') {
        removeControlWithTag(kOtherSliderTag);
    } else {
        // A stored value of -1 means the user has not set this slider, so the style's own default
        // is shown. The stored -1 is left alone here, which lets the next style show its own
        // default too.
        const float value = gRKCurrentTitleInfo->slider1 == -1.0f ? other.value : gRKCurrentTitleInfo->slider1;
        addControl(mOtherSlider.get(), value);
    }
    updateCustomAndFileButtons(&info);
}

void KXTitleController::setTitleSpeedEnabled(bool enabled)
{
    for (LMTextField* field : {mSpeedLabel.get(), mSpeedMinLabel.get(), mSpeedMaxLabel.get()})
        field->setTextColor(enabled ? LMColor::blackColor().get() : LMColor::lightGrayColor().get());
    mSpeedSlider->setEnabled(enabled);
}

void KXTitleController::setTitlePauseEnabled(bool enabled)
{
    for (LMTextField* field : {mPauseLabel.get(), mPauseMinLabel.get(), mPauseMaxLabel.get()})
        field->setTextColor(enabled ? LMColor::blackColor().get() : LMColor::lightGrayColor().get());
    mPauseSlider->setEnabled(enabled);
}

// A name that is none of the three hides all the pages. The name is also kept, since
// completeTextInput decides by it whether the single pair's entries are the ones in use.
void KXTitleController::selectTextPage(const std::string& page)
{
    mTextPage = page;
    mSinglePairPage->setHidden(page != "single_pair");
    mMultiPairPage->setHidden(page != "multi_pair");
    mTextBlockPage->setHidden(page != "textblock");
}

// Builds the font list on the first call and returns the kept one afterwards. The popup is filled
// during that first call alone, so makePage must have made it by then.
const KXTitleFontMenu& KXTitleController::fonts()
{
    if (mFonts)
        return *mFonts;
    mFonts = std::make_unique<KXTitleFontMenu>(KXBuildTitleFontMenu(InstalledFonts()));
    if (mFontPopup) {
        mFontPopup->removeAllItems();
        mFontPopup->addItemsWithTitles(mFonts->items);
        if (!mFonts->items.empty())
            mFontPopup->selectItemAtIndex(0);
        LMRef<LMString> wanted = StringUtil::localizedString("defaultTitleFont");
        std::string name = wanted ? wanted->utf8() : std::string();
        // A lookup that hands back its own key found no translation; the key must not be taken for
        // a font's name, so it is treated as no preference.
        if (name == "defaultTitleFont")
            name.clear();
        const std::string item = mFonts->defaultItem(name);
        if (!item.empty())
            mFontPopup->selectItemWithTitle(item);
    }
    return *mFonts;
}

// Copies the face selected in the popup into the title settings, both its PostScript name and its
// number. Nothing changes when no item is selected or the item matches no known face. The preview
// flag is off when the controls are being filled from the settings, so showing a style does not
// set off a preview.
void KXTitleController::fontChanged(bool preview)
{
    if (!mFontPopup || !mFonts || !gRKCurrentTitleInfo)
        return;
    LMRef<LMString> title = mFontPopup->titleOfSelectedItem();
    const InstalledFont* face = title ? mFonts->faceNamed(title->utf8()) : nullptr;
    if (!face)
        return;
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    // One byte is held back for the terminating zero, so a name longer than the field is cut to
    // fit and still ends properly.
    const std::size_t length = std::min(face->postScriptName.size(), sizeof settings->font - 1);
    std::memcpy(settings->font, face->postScriptName.data(), length);
    settings->font[length] = '\0';
    // The stand-in's PostScript names do not always start with the family
    // name the text drawing knows: the face's family numbers it then.
    int16_t number = KXMiscUtils::fontIDFromPostScriptName(face->postScriptName);
    if (number == 0)
        number = KXMiscUtils::fontIDFromPostScriptName(face->family);
    settings->fontID = number;
    if (preview)
        previewSoon();
}

// Shows a style: fills the controls from the current settings and turns on those the style
// supports. It also writes a few settings back where a stored value is unset or does not suit the
// style.
void KXTitleController::updateTitlesUIFromInfo(const _RKAppPluginInfo& info)
{
    // Called for its effect: the font list must exist before mFonts is used further down, and the
    // popup must be filled before an item can be selected in it.
    fonts();
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    if (mApplyButton)
        mApplyButton->setEnabled(selectedPlugin() != nullptr);
    KXPluginController::sharedInstance().setDirectionFromInfo(info, mDirectionView.get());
    // Modes 2, 3 and 4 each choose a page and fill it. Any other mode leaves the page that was
    // showing, with its contents.
    switch (info.textMode) {
    case 2:
        selectTextPage("single_pair");
        updateSinglePairForm();
        break;
    case 3:
        selectTextPage("multi_pair");
        updateMultiPairForm();
        break;
    case 4:
        selectTextPage("textblock");
        updateTextBlockForm();
        break;
    default:
        break;
    }
    // Bit 0x4 marks a style whose speed can be set, bit 0x20 one that also has a pause. The pause
    // bit decides further down which time fields can be typed into.
    const bool hasSpeed = (info.flags & 0x4) != 0;
    const bool hasPause = (info.flags & 0x20) != 0;
    setTitleSpeedEnabled(hasSpeed);
    mSpeedMinLabel->setStringValue(hasSpeed ? TimeCode(info.minDuration) : "00:00");
    mSpeedMaxLabel->setStringValue(hasSpeed ? TimeCode(info.maxDuration) : "00:00");
    setTitlePauseEnabled(hasPause);
    mPauseMinLabel->setStringValue(hasPause ? TimeCode(info.minPause) : "00:00");
    mPauseMaxLabel->setStringValue(hasPause ? TimeCode(info.maxPause) : "00:00");
    // With a pause, speed and pause are typed and the total is their result. Without one the total
    // is the only time to type, the other two fields are hidden, and it drives the speed.
    mSpeedText->setEditable(hasPause);
    mPauseText->setEditable(hasPause);
    mTotalText->setEditable(!hasPause);
    // A time typed into an editable field and taken sets the speed or the
    // pause; its delegate moves the field's slider over the style's range.
    const double rate = KXPaneFrameRate();
    // Styles give their limits in frames while the delegates work in seconds: at 25 frames a
    // second a limit of 50 frames becomes 2.0. An index without a delegate is passed over.
    const auto range = [&](size_t field, int32_t low, int32_t high) {
        if (auto* delegate = field < mDelegates.size() ? LMCast<KXDurationFormatterDelegate>(mDelegates[field].get())
                                                       : nullptr) {
            delegate->setMin(static_cast<float>(low / rate));
            delegate->setMax(static_cast<float>(high / rate));
        }
    };
    range(0, info.minDuration, info.maxDuration);
    range(1, info.minPause, info.maxPause);
    range(2, info.minDuration, info.maxDuration);
    const LMControl::ActionHandler speed = [](LMObject* sender) { sharedInstance().updateTitleSpeed(sender); };
    const LMControl::ActionHandler pause = [](LMObject* sender) { sharedInstance().updateTitlePause(sender); };
    // Handlers are set again for each style, and cleared on fields that cannot be edited, so a
    // field left over from the previous style's arrangement cannot change the speed or the pause.
    mSpeedText->setActionHandler(hasPause ? speed : nullptr);
    mPauseText->setActionHandler(hasPause ? pause : nullptr);
    mTotalText->setActionHandler(hasPause ? nullptr : speed);
    for (LMTextField* field : {static_cast<LMTextField*>(mSpeedText.get()), static_cast<LMTextField*>(mPauseText.get())})
        field->setHidden(!hasPause);
    if (hasSpeed)
        mSpeedSlider->setFloatValue(settings->speed);
    if (hasPause)
        mPauseSlider->setFloatValue(settings->hangTime);
    else if (settings->hangTime == -1.0f)
        settings->hangTime = 0.0f;
    showDurations(info);
    mDirectionView->setDirection(settings->dir);
    mDirectionView->setNeedsDisplay(true);
    _PluginRec* style = selectedPlugin();
    const LMString* name = style ? style->programmerName.get() : nullptr;
    // This one style is never placed over black. The setting is cleared before the checkbox is set
    // from it below, so the disabled box shows as unticked.
    if (name && name->utf8() == "Title ClipVideo") {
        settings->overBlack = 0;
        mOverBlack->setEnabled(false);
    } else {
        mOverBlack->setEnabled(true);
    }
    mOverBlack->setState(settings->overBlack ? 1 : 0);
    mMargins->setState(settings->tvSafe == 0 ? 1 : 0);
    // A stored font that is not installed matches no face, and both the popup and the settings
    // then stay as they are. For a known face, fontChanged also renews the font number that goes
    // with the name.
    if (const InstalledFont* face = mFonts->faceWithPostScriptName(settings->font)) {
        if (mFontPopup->indexOfItemWithTitle(face->displayName) >= 0)
            mFontPopup->selectItemWithTitle(face->displayName);
        fontChanged(false);
    }
    mSizeSlider->setFloatValue(settings->fontSizeScale);
    float point[2] = {0, 0};
    if (style) {
        // A point of exactly 0, 0 counts as not set. The default is written into the style's own
        // record, so later uses of the style start from it too.
        if (style->point[0] == 0.0f && style->point[1] == 0.0f) {
            style->point[0] = style->defaultPoint[0];
            style->point[1] = style->defaultPoint[1];
        }
        point[0] = style->point[0];
        point[1] = style->point[1];
    }
    // Both previews get the point, so it does not jump when one takes the other's place.
    mBlackPreview->setXAndY(point[0], point[1]);
    if (auto* live = LMCast<KXSmallPreview>(mTitlePreview.get()))
        live->setXAndY(point[0], point[1]);
    const _RKPluginFilterSliderInfo& other = info.titleSliders[1];
    if (other.label[0] != '\0')
        mOtherSlider->setFloatValue(settings->slider1 == -1.0f ? other.value : settings->slider1);
}

// Converts the style's frame counts to seconds for the three fields. Negative counts show as 0.
void KXTitleController::showDurations(const _RKAppPluginInfo& info)
{
    mSpeedText->setFloatValue(static_cast<float>(std::max(info.titleFrames, 0) / KXPaneFrameRate()));
    mPauseText->setFloatValue(static_cast<float>(std::max(info.pauseFrames, 0) / KXPaneFrameRate()));
    mTotalText->setFloatValue(static_cast<float>(std::max(info.duration, 0) / KXPaneFrameRate()));
}

// Brings text still in the fields into the settings. Ending the editing makes a field commit what
// was typed; when the style list has the keyboard it keeps it, so moving through the list is not
// interrupted by a preview.
void KXTitleController::completeTextInput()
{
    if (KXAppController* app = KXAppController::sharedInstance())
        if (LMWindow* window = app->projectWindow())
            if (window->firstResponder() != mOutline.get())
                window->makeFirstResponder(nullptr);
    _PluginRec* style = selectedPlugin();
    // An entry left with Tab or a click sends no action: what the single
    // pair's entries show is stored here, so Apply and Update take it.
    if (mTextPage == "single_pair" && gRKCurrentTitleInfo && gRKCurrentTitleInfo->pairCount > 0) {
        const RKTitlePair& pair = gRKCurrentTitleInfo->pairs[0];
        for (int32_t row = 0; row < 2; ++row) {
            const char* stored = row == 0 ? pair.title : pair.subTitle;
            LMRef<LMString> shown = mSingleEntries[row] ? mSingleEntries[row]->stringValue() : nullptr;
            // Storing is skipped when nothing changed. This also matters because updateTitleText
            // can fire a preview, which calls this method again: once the text is stored as shown,
            // the second pass finds no difference and stops there.
            if (shown && shown->utf8() != (stored ? stored : ""))
                updateTitleText(mSingleEntries[row].get());
        }
    }
    // Both tests are needed. A newly chosen style may already be in block mode while its page is
    // not yet shown, and the field would then still hold text that does not belong to it.
    if (style && InfoOf(style).textMode == 4 && !mTextBlockPage->isHidden())
        updateTitleBlock();
}

// The live preview is put in place for the duration of the call and the black one returns
// afterwards. The text is stored before the drawing, so the preview shows what has just been
// typed.
void KXTitleController::fireTitlePreview()
{
    addTitlePreview();
    completeTextInput();
    KXPluginController::sharedInstance().previewPluginQuick(selectedPlugin(), mTitlePreview.get());
    removeTitlePreview();
}

void KXTitleController::previewSoon()
{
    // The short delay lets the control's action return before the preview is drawn.
    LMPerformAfterDelay([] { sharedInstance().fireTitlePreview(); }, 0.1);
}

// Handles the speed slider, the speed field and the total field, which all end in one stored speed
// from 0 to 1. The slider gives that value directly; a typed time is turned into its place in the
// style's range. Any other sender changes nothing.
void KXTitleController::updateTitleSpeed(LMObject* sender)
{
    _PluginRec* style = selectedPlugin();
    if (!style)
        return;
    const _RKAppPluginInfo before = InfoOf(style);
    const double rate = KXPaneFrameRate();
    if (sender == mSpeedSlider.get()) {
        gRKCurrentTitleInfo->speed = std::clamp(mSpeedSlider->floatValue(), 0.0f, 1.0f);
        mSpeedText->setFloatValue(static_cast<float>(std::max(before.titleFrames, 0) / rate));
    } else if (sender == mSpeedText.get() || sender == mTotalText.get()) {
        // The cast holds because the sender has just been matched to one of the two duration
        // fields. The typed number has to be converted to seconds and frames before floatValue is
        // read for the range.
        auto* field = static_cast<KXDurationTextField*>(sender);
        field->setFloatValueAsSecondsAndFrames(field->superFloatValue());
        // The limits go from frames to seconds to match the field: 30 to 90 frames at 30 a second
        // are passed as 1.0 to 3.0.
        const float s = KXFractionOfRange(field->floatValue(), static_cast<float>(before.minDuration / rate),
                                          static_cast<float>(before.maxDuration / rate));
        mSpeedSlider->setFloatValue(s);
        gRKCurrentTitleInfo->speed = s;
    } else {
        return;
    }
    // The figures are asked for again because the total depends on the speed just stored. When the
    // total itself was typed it is left as the user entered it.
    if (sender == mSpeedSlider.get() || sender == mSpeedText.get())
        mTotalText->setFloatValue(static_cast<float>(std::max(InfoOf(style).duration, 0) / rate));
    // A drag previews on release, while a typed time previews at once, since it has no
    // intermediate steps.
    if (LeftMouseUp() || sender != mSpeedSlider.get())
        fireTitlePreview();
}

// Works as updateTitleSpeed does, for the pause slider and its field. The total is refreshed in
// both cases, as it is never the sender here.
void KXTitleController::updateTitlePause(LMObject* sender)
{
    _PluginRec* style = selectedPlugin();
    if (!style)
        return;
    const _RKAppPluginInfo before = InfoOf(style);
    const double rate = KXPaneFrameRate();
    if (sender == mPauseSlider.get()) {
        gRKCurrentTitleInfo->hangTime = std::clamp(mPauseSlider->floatValue(), 0.0f, 1.0f);
        mPauseText->setFloatValue(static_cast<float>(std::max(before.pauseFrames, 0) / rate));
    } else if (sender == mPauseText.get()) {
        mPauseText->setFloatValueAsSecondsAndFrames(mPauseText->superFloatValue());
        const float v = KXFractionOfRange(mPauseText->floatValue(), static_cast<float>(before.minPause / rate),
                                          static_cast<float>(before.maxPause / rate));
        mPauseSlider->setFloatValue(v);
        gRKCurrentTitleInfo->hangTime = v;
    } else {
        return;
    }
    mTotalText->setFloatValue(static_cast<float>(std::max(InfoOf(style).duration, 0) / rate));
    if (LeftMouseUp() || sender != mPauseSlider.get())
        fireTitlePreview();
}

void KXTitleController::updateTitleOther()
{
    gRKCurrentTitleInfo->slider1 = mOtherSlider->floatValue();
    if (LeftMouseUp())
        fireTitlePreview();
}

// Stores one entry's text in the pair it belongs to. The entry is found by identity, first among
// the single pair's two fields, then in the flat list, where entry 5 is row 1 of pair 2.
void KXTitleController::updateTitleText(LMTextField* entry)
{
    if (!entry)
        return;
    int32_t pair = -1;
    int32_t row = 0;
    if (entry == mSingleEntries[0].get() || entry == mSingleEntries[1].get()) {
        pair = 0;
        row = entry == mSingleEntries[1].get() ? 1 : 0;
    } else {
        for (size_t i = 0; i < mPairs.size(); ++i)
            if (mPairs[i].get() == entry) {
                pair = static_cast<int32_t>(i / 2);
                row = static_cast<int32_t>(i % 2);
            }
    }
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    // An entry found in neither place keeps pair at -1 and is ignored, as is one whose pair no
    // longer exists in the settings.
    if (pair < 0 || pair >= settings->pairCount)
        return;
    const std::string text = KXJoinTitleLines(entry->stringValue()->utf8());
    // The marker passed for the other half leaves that half's text as it is, so the title and the
    // subtitle can be stored separately.
    if (row == 0)
        RKSetTitlePairStrings(&settings->pairs[pair], text.c_str(), kRKKeepTitleText);
    else
        RKSetTitlePairStrings(&settings->pairs[pair], kRKKeepTitleText, text.c_str());
    LMEvent* event = LMApplication::sharedApplication().currentEvent();
    // Return or another key previews the text. A Tab moves to the next entry and a click goes
    // elsewhere, so these store the text without a preview.
    if (event && (event->type() == LMKeyDown || event->type() == LMKeyUp) && !(event->characters() && event->characters()->utf8() == "\t"))
        fireTitlePreview();
}

void KXTitleController::updateTitleBlock()
{
    const std::string text = mTextBlock->stringValue()->utf8();
    // An emptied field leaves the stored block as it was.
    if (text.empty())
        return;
    const std::string block = KXTextBlockForStorage(text);
    // The new block first: a failed allocation leaves the old one in place.
    Ptr fresh = RKNewPtr(static_cast<int32_t>(block.size() + 1));
    // The copy includes the terminating zero but blockLength does not: "abc" takes 4 bytes and has
    // length 3.
    std::memcpy(fresh, block.c_str(), block.size() + 1);
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    // The settings point to the new block before the old one is released, so they never refer to
    // freed memory.
    char* old = settings->block;
    settings->block = fresh;
    settings->blockLength = static_cast<int32_t>(block.size());
    if (old)
        RKDisposePtr(old);
}

// Rewrites the title of the first selected clip on the video track from the current settings.
// Without such a clip it returns before the text fields are touched. Rendering and the play head
// are refreshed even if the update fails.
void KXTitleController::updateTitle()
{
    KXTimelineView* view = KXTimelineView::instance();
    KXTimelineVideoTrack* track = view ? view->videoTrack() : nullptr;
    LMRef<LMArray> cells = track ? track->selectedCells() : nullptr;
    auto* cell = cells && cells->count() > 0 ? LMCast<DynamicTrackCell>(cells->objectAtIndex(0)) : nullptr;
    if (!cell || !cell->rkClip())
        return;
    completeTextInput();
    try {
        RKUpdateTitleClip();
        KXNotifyListChanged(&RKGetProject()->timelineClips);
    } catch (const RKException& failure) {
        if (!failure.silent)
            RKShell().KXShowRKExceptionAlert(failure);
    }
    KXPluginController::sharedInstance().renderPlugins();
    KXSetMovieViewPlayHead();
}

// The title goes where a title style dropped on the first selected clip
// goes: in front of that clip, over its first frames; with no clip selected,
// after the last clip, over black.
int16_t KXTitleController::applyIndex()
{
    _RKClip* list = RKGetProject()->timelineClips;
    auto* first = reinterpret_cast<_RKClip*>(RKGetFirstSelectedListItem(list));
    if (first)
        return RKGetListItemIndex(list, first);
    // The count is held to 32767 because the index is a 16-bit signed number; a larger count would
    // otherwise turn negative.
    return static_cast<int16_t>(std::min<uint32_t>(RKCountListItems(list), 0x7FFF));
}

// Places a new title on the timeline and returns true when a title clip came of it. The position
// is worked out and the undo step recorded before the timeline is touched; if no step can be
// recorded, nothing is applied.
bool KXTitleController::applyTitle()
{
    _PluginRec* style = selectedPlugin();
    if (!style)
        return false;
    completeTextInput();
    _RKClip** list = &RKGetProject()->timelineClips;
    const int16_t index = applyIndex();
    RKUndoSnapshot* step = RKRecordUndoStep(kApplyTitleUndoKind);
    if (!step)
        return false;
    // Chapter markers stay on the frames they mark: they are taken off
    // while the frames under the title are replaced, then put back.
    LMRef<LMMutableArray> markers;
    // A title over black takes no markers off, so markers stays null and the later step is
    // skipped.
    if (!gRKCurrentTitleInfo->overBlack)
        markers = KXChapterMarkerController::extractChapterMarkersFromClipList(*list);
    bool applied = false;
    try {
        // A title that would run past the timeline's end shows the timing
        // panel rather than leaving the timeline as it was without a word.
        _RKClip* titleClip = RKApplyPluginToSelection(style, list, nullptr, index, 0, 0, true, step, true, false,
                                                      false);
        RKUpdateTitlesOverBlackCheckbox(titleClip);
        applied = titleClip != nullptr;
    } catch (const RKException& failure) {
        // The apply has shown its alert (a silent failure has shown its
        // own panel, or none) and left the list as it was.
        RKCancelUndoStep();
        std::fprintf(stderr, "Torvel: the title was not applied (failure mode %d, status %d%s%s)\n",
                     static_cast<int>(failure.failureMode), static_cast<int>(failure.osStatus),
                     failure.errorMessage ? ": " : "", failure.errorMessage ? failure.errorMessage : "");
    }
    // Outside the try on purpose: the markers have to go back after a failed apply as well, or
    // they would be lost. The list is read again through its address, because a title placed in
    // front may have become its first clip.
    if (markers)
        KXChapterMarkerController::applyChapterMarkers(markers.get(), *list);
    if (applied && mUpdateButton)
        mUpdateButton->setEnabled(true);
    KXPluginController::sharedInstance().renderPlugins();
    KXSetMovieViewPlayHead();
    KXNotifyListChanged(list);
    KXMainWindowNeighbours().updateMainMovie();
    return applied;
}

// Called before a form reads the pairs. When the settings hold none, default texts are put in and
// the user is told that the text was lost.
void KXTitleController::validateTitlePairs()
{
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    if (settings->pairCount > 0)
        return;
    RKSetDefaultTitleTexts(settings);
    RKShell().KXRunAlertPanel(KXLocalizedString("titleTextLost-title").get(),
                              KXLocalizedString("titleTextLost-msg").get(), KXLocalizedString("OK").get(), nullptr,
                              nullptr);
}

void KXTitleController::updateSinglePairForm()
{
    validateTitlePairs();
    const RKTitlePair& pair = gRKCurrentTitleInfo->pairs[0];
    mSingleEntries[0]->setStringValue(pair.title ? pair.title : "");
    mSingleEntries[1]->setStringValue(pair.subTitle ? pair.subTitle : "");
}

void KXTitleController::updateMultiPairForm()
{
    validateTitlePairs();
    layOutPairs();
}

void KXTitleController::updateTextBlockForm()
{
    const char* block = gRKCurrentTitleInfo->block;
    std::string text = block ? block : "";
    // The stored block separates lines with carriage returns; the field needs line feeds.
    std::replace(text.begin(), text.end(), '\r', '\n');
    mTextBlock->setStringValue(text);
}

// Throws away the pair entries and grips and builds them again from the settings, which also
// clears the selection. Run it after any change to the number or order of pairs, because grips and
// handlers carry the pair's number from the time they were made.
void KXTitleController::layOutPairs()
{
    mSelectedPair = -1;
    for (auto& entry : mPairs)
        entry->removeFromSuperview();
    mPairs.clear();
    for (auto& grip : mGrips)
        grip->removeFromSuperview();
    mGrips.clear();
    const _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    const LMSize visible = mPairScroll->contentSize();
    const float width = visible.width;
    // The list is at least as tall as the visible area and grows with the pairs: five pairs need
    // 220. A negative count is taken as 0.
    const float top = std::max(visible.height, kPairStep * static_cast<float>(std::max<int16_t>(settings->pairCount, 0)));
    mPairList->setFrame(LMMakeRect(0, 0, width, top));
    for (int16_t i = 0; i < settings->pairCount; ++i) {
        const float pairTop = kPairStep * static_cast<float>(i);
        auto grip = LMMake<KXTitlePairGrip>(LMMakeRect(0, pairTop, kGripWidth, kPairHeight), i);
        mPairList->addSubview(grip.get());
        mGrips.push_back(grip);
        for (int32_t row = 0; row < 2; ++row) {
            // For pair 2 the title entry is at 88 and the subtitle entry at 107.
            const float y = pairTop + kEntryHeight * static_cast<float>(row);
            auto entry = LMMake<KXTitlePairEntry>(LMMakeRect(kGripWidth + 2, y, width - kGripWidth - 2, kEntryHeight));
            // The number is captured by value, so each entry reports its own pair when it is
            // selected.
            entry->setSelectHandler([i] { sharedInstance().mSelectedPair = i; });
            const char* text = row == 0 ? settings->pairs[i].title : settings->pairs[i].subTitle;
            entry->setStringValue(text ? text : "");
            entry->setActionHandler([](LMObject* sender) {
                sharedInstance().updateTitleText(LMCast<LMTextField>(sender));
            });
            mPairList->addSubview(entry.get());
            // Title before subtitle, pair after pair: pairEntry, updateTitleText and addTitlePair
            // work out positions from this order.
            mPairs.push_back(entry);
        }
    }
    // The last remaining pair cannot be removed; removeTitlePair makes the same check.
    mRemovePairButton->setEnabled(settings->pairCount > 1);
}

// Gives -1 when nothing is selected or the remembered number no longer fits the pair count, so
// callers need not trust mSelectedPair directly.
int32_t KXTitleController::selectedPairIndex() const
{
    const _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    return settings && mSelectedPair >= 0 && mSelectedPair < settings->pairCount ? mSelectedPair : -1;
}

void KXTitleController::addTitlePair()
{
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    if (!settings || settings->pairCount <= 0)
        return;
    int32_t selected = selectedPairIndex();
    if (selected < 0 || selected >= settings->pairCount) {
        // With no pair selected, the new one goes after the last.
        selected = settings->pairCount - 1;
    } else {
        // The text being typed into the selected pair is kept first.
        const size_t at = static_cast<size_t>(selected) * 2;
        for (size_t row = at; row < at + 2 && row < mPairs.size(); ++row)
            updateTitleText(mPairs[row].get());
    }
    RKInsertTitlePair(static_cast<int16_t>(selected));
    // Ends editing while the old entries still exist, before layOutPairs discards them. The new
    // pair comes after the selected one, so the selected pair's own number still holds at this
    // point.
    if (LMWindow* window = mPairList->window())
        window->makeFirstResponder(nullptr);
    layOutPairs();
    // The new pair's title entry, ready for typing.
    const size_t title = static_cast<size_t>(selected + 1) * 2;
    // With pair 2 selected, the new pair is number 3, its title is entry 6 and it is scrolled to
    // at 132. The test covers an insertion that added no pair.
    if (title < mPairs.size()) {
        mPairList->scrollRectToVisible(
            LMMakeRect(0, kPairStep * static_cast<float>(selected + 1), mPairList->bounds().size.width, kPairHeight));
        mPairs[title]->selectText(nullptr);
    }
}

// Moves a dragged pair to where it was dropped. The drop position and the index text must both
// come out valid against the current pair count, or nothing happens.
void KXTitleController::dropTitlePair(const std::string& index, float depth)
{
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    if (!settings)
        return;
    const std::optional<KXTitlePairDrop> drop = KXTitlePairDropTarget(settings->pairCount, depth, kPairStep, kPairHeight);
    const std::optional<int16_t> from = KXTitlePairIndexFromText(index, settings->pairCount);
    if (!drop || !from)
        return;
    // Typed text is stored before the move, while the entries still stand for the pairs they were
    // made for.
    completeTextInput();
    if (!RKMoveTitlePair(*from, drop->target, drop->pastLast))
        return;
    updateMultiPairForm();
    previewSoon();
}

void KXTitleController::removeTitlePair()
{
    _RKPluginTitleInfo* settings = gRKCurrentTitleInfo;
    const int32_t selected = selectedPairIndex();
    if (!settings || selected < 0 || selected >= settings->pairCount || settings->pairCount <= 1)
        return;
    // Editing ends before the removal, so text being typed goes to its own pair. Afterwards the
    // same entry position would stand for the pair that moved up.
    if (LMWindow* window = mPairList->window())
        window->makeFirstResponder(nullptr);
    RKRemoveTitlePair(static_cast<int16_t>(selected));
    layOutPairs();
}
