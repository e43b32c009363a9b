#pragma once
// How the clip viewer and the timeline's video track show the repository's
// cell of one video clip record of any kind but transitions (clips, titles,
// stills, pan-and-zoom stills, black and colour clips): in the clip viewer a slide with
// the clip's name, its duration, its thumbnail, badges for effects, kind and
// speed and a render progress bar; on the timeline a strip that keeps the
// thumbnail in the visible part of the cell. The clip is renamed in place
// with a text field laid over its name.
#include "timeline/DynamicTrackHost.h"

#include "timeline/KXCommonVideoClipCell.h"

#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMStringDrawing.h"
#include "platform/loom/views/LMTextField.h"

#include <string>
#include <string_view>
#include <vector>

class LMView;

class KXVideoClipTrackCell : public DynamicTrackCell, public LMTextFieldDelegate {
public:
    // The longest name the rename field takes.
    static constexpr size_t kMaxNameLength = 127;

    // Stands for the repository's cell (kept); its record is the cell's
    // while the cell is bound to one.
    explicit KXVideoClipTrackCell(KXCommonVideoClipCell* cell);
    ~KXVideoClipTrackCell() override;

    KXCommonVideoClipCell* clipCell() const noexcept { return mCell.get(); }
    _RKClip* rkClip() const override { return mCell ? mCell->rkClip() : nullptr; }
    LMRef<LMString> toolTipString() const override;
    static std::string_view clipClassNameForArchiving() { return "video"; }

    // The slide's size: of "clip_16x9-N" for a 16:9 picture, else of
    // "clip_4x3-N".
    static LMSize standardCellSize();
    static bool isWidePicture();
    static LMStringAttributes lucidaGrandeBlackWithSize(float size, float alpha);

    // The thumbnail of the clip's video cell; none for other cells.
    LMImage* thumb() const noexcept;

    // Trimming: only at a mode ratio of exactly 1.0, while the clip does
    // not render and volume editing is off.
    bool trimWorthy() const;
    bool trimmableOnLeft() const;
    bool trimmableOnRight() const;

    // Renaming.
    void setEditMode(bool editMode) noexcept { mIsInEditMode = editMode; }
    bool isInEditMode() const noexcept { return mIsInEditMode; }
    bool isPointInClipLabel(LMPoint point) const;
    LMRect labelRect() const noexcept { return mLabelRect; }
    void beginEditModeIfRequested(LMView* view);
    void endEditModeIfRequested();
    // Ends a rename: a non-empty text becomes the name with an undo step;
    // an empty one keeps the old name and takes none.
    void endEditMode();
    LMTextField* textField() const noexcept { return mTextField.get(); }
    // The field's text after a change: cut to 127 characters with a beep.
    void controlTextDidChange();
    // The field's delegate: each change, and the end of editing.
    void controlTextDidChange(LMNotification* notification) override;
    void controlTextDidEndEditing(LMNotification* notification) override;

    // Drawing.
    void drawWithFrame(LMRect frame, DynamicTrackHost* host) override;
    void drawWithFrame(LMRect frame, DynamicTrackHost* host, float alpha, float modeRatio);
    LMRect drawClipViewerBackingInRect(LMRect rect, float alpha);
    LMRect drawInteriorWithFrame(LMRect frame, float alpha);
    LMRect drawTimelineInteriorWithFrame(LMRect frame, LMRect visibleRect, float modeRatio);
    LMRect drawClipLabelWithFrame(LMRect frame, float alpha);
    LMRect drawDurationLabelWithFrame(LMRect frame, float alpha);
    void drawClipBadgesWithFrame(LMRect frame, float alpha);
    void drawThumbAt(LMRect rect, float alpha);
    LMRect getProgressBarRect(LMRect frame, float modeRatio) const;
    void drawRenderProgressWithFrame(LMRect frame, float modeRatio);
    void drawPlayHeadInRect(LMRect rect, DynamicTrackHost* host);

    // What the badges show: the effect depth (filter layers) and the names
    // of the images in drawing order.
    int32_t effectDepth() const;
    std::vector<std::string> badgeImageNames() const;
    // The backing image's name for the selection, the picture and theme.
    static std::string backingImageName(bool selected, bool wide, bool blueTheme);
    // Where the thumbnail of the timeline strip goes for a frame and a
    // visible rectangle, and its margin.
    static LMRect timelineThumbRect(LMRect frame, LMRect visibleRect);

private:
    void makeThumbnail();

    LMRef<KXCommonVideoClipCell> mCell;
    bool mThumbnailTried = false;
    LMRect mLabelRect = LMZeroRect;
    bool mIsInEditMode = false;
    LMRef<LMTextField> mTextField;
    bool mIsFlipped = false;
};
