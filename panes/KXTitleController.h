#pragma once
// The titles pane: the title styles, the text in the style's mode (one
// title and subtitle, a list of pairs, or a text block), the speed and
// pause with the durations they give, the style's extra slider, size, over
// black and the TV-safe margins, the direction, the small preview with its
// black placeholder, Update, which puts the settings on the selected title
// clip, and Apply, which puts a new title on the timeline. Every change goes
// into the current title settings.
#include "panes/KXPluginController.h"
#include "panes/KXTitleFonts.h"
#include "panes/KXTitlePairList.h"

#include <memory>
#include <vector>

class KXDurationTextField;
class KXPluginDirectionView;
class KXSmallBlackPreview;
class KXTitleSlider;
class LMPopUpButton;
class LMScrollView;

class KXTitleController : public KXPluginControllerCommon {
public:
    static KXTitleController& sharedInstance();

    LMView* makePage(LMRect frame);

    _PluginRec* selectedPlugin() override;
    LMOutlineView* outlineView() override { return mOutline.get(); }
    LMView* titlePreview() const noexcept { return mTitlePreview.get(); }
    KXSmallBlackPreview* titleBlackPreview() const noexcept { return mBlackPreview.get(); }
    KXPluginDirectionView* directionView() const noexcept { return mDirectionView.get(); }
    LMSlider* titleSpeedSlider() const;
    LMSlider* titlePauseSlider() const;
    LMSlider* titleOtherSlider() const;
    KXDurationTextField* titleSpeedText() const noexcept { return mSpeedText.get(); }
    KXDurationTextField* titlePauseText() const noexcept { return mPauseText.get(); }
    KXDurationTextField* titleTotalFramesText() const noexcept { return mTotalText.get(); }
    LMTextField* titleSpeedMinLabel() const noexcept { return mSpeedMinLabel.get(); }
    LMTextField* titleSpeedMaxLabel() const noexcept { return mSpeedMaxLabel.get(); }
    LMTextField* titlePauseMinLabel() const noexcept { return mPauseMinLabel.get(); }
    LMTextField* titlePauseMaxLabel() const noexcept { return mPauseMaxLabel.get(); }
    LMButton* titlesOverBlack() const noexcept { return mOverBlack.get(); }
    LMButton* ksMarginsCheckBox() const noexcept { return mMargins.get(); }
    LMButton* titleUpdateButton() const noexcept { return mUpdateButton.get(); }
    LMButton* titleApplyButton() const noexcept { return mApplyButton.get(); }
    LMPopUpButton* fontPopup() const noexcept { return mFontPopup.get(); }
    // The font menu, built (and the pop-up filled) on the first call from
    // the machine's fonts, then kept.
    const KXTitleFontMenu& fonts();
    // The pop-up's font becomes the title font: its PostScript name goes
    // into the settings with its font number; a title not in the menu
    // changes nothing. A preview follows unless the pane itself chose.
    void fontChanged(bool preview);
    // The shown text page: "single_pair", "multi_pair" or "textblock".
    const std::string& textPage() const noexcept { return mTextPage; }
    // The single-pair page's title (row 0) and subtitle (row 1).
    LMTextField* singlePairEntry(int32_t row) const;
    // Title and subtitle of pair i of the pair list.
    LMTextField* pairEntry(size_t pair, int32_t row) const;
    size_t pairCount() const noexcept { return mPairs.size(); }
    LMButton* addPairButton() const noexcept { return mAddPairButton.get(); }
    LMButton* removePairButton() const noexcept { return mRemovePairButton.get(); }
    LMTextField* textBlockField() const noexcept { return mTextBlock.get(); }

    void addTitlePreview();
    void removeTitlePreview();
    void drawTitleLabelsAndSliders(_PluginRec* plugin);
    void updateTitlesUIFromInfo(const _RKAppPluginInfo& info);
    // The one-title, pause and total durations of the style.
    void showDurations(const _RKAppPluginInfo& info);
    void completeTextInput();
    void fireTitlePreview();
    void updateTitleSpeed(LMObject* sender);
    void updateTitlePause(LMObject* sender);
    void updateTitleOther();
    // An entry of the single-pair form (pair 0) or of the pair list.
    void updateTitleText(LMTextField* entry);
    void updateTitleBlock();
    void updateTitle();
    // Puts the selected style with the current settings on the timeline in
    // front of the first selected clip (after the last clip when none is
    // selected), as one undo step, and starts its render; false when no
    // title was put there (its failure has been shown).
    bool applyTitle();
    static constexpr uint8_t kApplyTitleUndoKind = 18;
    void setTitleSpeedEnabled(bool enabled);
    void setTitlePauseEnabled(bool enabled);
    // The text pages from the settings (no pairs: the defaults, with an alert).
    void validateTitlePairs();
    void updateSinglePairForm();
    void updateMultiPairForm();
    void updateTextBlockForm();
    // The pair whose entry was chosen last since the list was laid out;
    // -1: none.
    int32_t selectedPairIndex() const;
    // The pair list's buttons: an empty pair after the selected one (or at
    // the end), its title entry then selected; and the removal of the
    // selected pair (nothing without one, or with a single pair).
    void addTitlePair();
    void removeTitlePair();
    // A pair dropped on the pair list: index is the pasteboard's text, depth
    // the drop's distance below the list's top. The pair moves before the
    // pair it was dropped on (after the last when below its middle) and the
    // list is laid out again; a text naming no pair changes nothing.
    void dropTitlePair(const std::string& index, float depth);
    // The grip that drags pair i.
    LMView* pairGrip(size_t pair) const noexcept { return pair < mGrips.size() ? mGrips[pair].get() : nullptr; }

private:
    KXTitleController() = default;
    void selectTextPage(const std::string& page);
    void previewSoon();
    // The pair list laid out from the settings.
    void layOutPairs();
    static int16_t applyIndex();

    LMRef<LMView> mTitlePreview;
    LMRef<KXSmallBlackPreview> mBlackPreview;
    LMRef<KXPluginDirectionView> mDirectionView;
    LMRef<KXTitleSlider> mSpeedSlider;
    LMRef<KXTitleSlider> mPauseSlider;
    LMRef<KXTitleSlider> mOtherSlider;
    LMRef<LMSlider> mSizeSlider;
    LMRef<LMPopUpButton> mFontPopup;
    std::unique_ptr<KXTitleFontMenu> mFonts;
    LMRef<LMTextField> mSpeedLabel, mSpeedMinLabel, mSpeedMaxLabel;
    LMRef<LMTextField> mPauseLabel, mPauseMinLabel, mPauseMaxLabel;
    LMRef<LMTextField> mOtherLabel, mOtherMinLabel, mOtherMaxLabel;
    LMRef<KXDurationTextField> mSpeedText, mPauseText, mTotalText;
    LMRef<LMButton> mOverBlack;
    LMRef<LMButton> mMargins;
    LMRef<LMButton> mUpdateButton;
    LMRef<LMButton> mApplyButton;
    LMRef<LMView> mSinglePairPage, mMultiPairPage, mTextBlockPage;
    LMRef<LMTextField> mSingleEntries[2];
    std::vector<LMRef<LMTextField>> mPairs; // title, subtitle, title, ...
    int32_t mSelectedPair = -1;
    std::vector<LMRef<LMView>> mGrips;      // one per pair
    LMRef<LMScrollView> mPairScroll;
    LMRef<KXTitlePairListView> mPairList;
    LMRef<LMButton> mAddPairButton, mRemovePairButton;
    LMRef<LMTextField> mTextBlock;
    std::string mTextPage;
    std::vector<LMRef<LMObject>> mDelegates;
};
