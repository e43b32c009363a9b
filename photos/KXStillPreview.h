#pragma once
// The photos pane's still preview: it draws the photo chosen in the photo
// browser, or the still clip chosen in the timeline, at a zoom and an
// offset, and edits a pan-and-zoom move as two framings, a start and an
// end (dragged with the mouse, zoomed with the slider or the field; Shift
// keeps a drag to one axis, Option on the Start/End switch copies the
// framing being left). Preview plays the move in the view; the move is kept
// in the preferences as the settings for the next photos and is applied to
// the selected timeline stills (Update) or to the browser's photos, which
// are imported with it (Apply). One instance exists, made with the pane.
#include "photos/KXPhotoLibrary.h"
#include "photos/KXStillFraming.h"
#include "platform/loom/views/LMView.h"
#include "timeline/DynamicTrackHost.h"

#include <cstdint>
#include <string>
#include <vector>

struct _RKClip;
class KXDurationFormatterDelegate;
class KXDurationTextField;
class KXPansweepStartEndSwitchView;
class KXPickwellView;
class LMButton;
class LMNotification;
class LMSlider;
class LMTextField;
class LMTimer;
struct KXImportItem;

// The controls of the pan-and-zoom panel, made by the pane.
struct KXStillPreviewControls {
    KXPansweepStartEndSwitchView* startFinishSwitch = nullptr;
    LMSlider* zoomSlider = nullptr;
    LMTextField* zoomText = nullptr;
    KXDurationTextField* durationText = nullptr;
    LMSlider* durationSlider = nullptr;
    LMButton* applyButton = nullptr;
    LMButton* previewButton = nullptr;
    LMButton* reverseButton = nullptr;
    LMButton* pansweepCheckBox = nullptr;
};

class LMCursor;

class KXStillPreview : public LMView {
public:
    // The clip kinds a still preview shows (a still, and the clip holding a
    // still's rendered move), a render under way, a transition to render
    // again.
    static constexpr uint8_t kStillKind = 4;
    static constexpr uint8_t kFilterClipKind = 6;
    static constexpr uint8_t kTransitionKind = 2;
    static constexpr uint32_t kRenderingFlag = 0x80;
    static constexpr uint32_t kRerenderTransitionFlag = 0x200;

    explicit KXStillPreview(LMRect frame);
    ~KXStillPreview() override;
    static KXStillPreview* sharedInstance();

    // Wires the controls and the browser, then the launch set-up.
    void awakeFromLayout(const KXStillPreviewControls& controls, KXPickwellView* browser);
    void applicationDidFinishLaunching();
    // A pan-and-zoom render of the named clip could not start: the controls
    // are given back and the user told.
    void renderFailedNamed(LMString* clipName);

    // Control actions.
    void zoom(LMObject* sender);
    void setWhich(LMObject* sender);
    void setEnd(int32_t which);
    void duplicateCurrentEndToOther();
    float getZoom() const;
    LMPoint getOffset() const;
    void setDuration(LMObject* sender);
    void setDefaultDuration(float seconds);
    void reverse(LMObject* sender);
    void togglePansweep(LMObject* sender);
    void setPansweepState(bool on);
    void previewPanAndZoom(LMObject* sender);
    void drawAnimationFrame();
    // The user is in the zoom field: typing there, or sent there since the
    // preview began.
    bool zoomFieldTakenDuringPreview() const;
    bool zoomFieldHasKeys() const;
    void stopAnimation();
    double frameRateInSeconds() const;
    void saveSettingsInPrefs();
    void refreshMovieView();
    void adjustFrame();

    // The framings and the editing state.
    KXStillFraming startFraming() const { return {mZoomStart, mOffsetStart}; }
    KXStillFraming endFraming() const { return {mZoomEnd, mOffsetEnd}; }
    void setFramings(const KXStillFraming& start, const KXStillFraming& end);
    int32_t whichEnd() const noexcept { return mWhichEnd; }
    bool isAnimating() const noexcept { return mAnimating; }
    float durationInSeconds() const noexcept { return mDurationInSeconds; }
    bool pansweepOn() const;

    // The previewed source (photo, timeline clip cell, or none).
    enum class SourceKind : std::uint8_t { None, Photo, Clip };
    SourceKind sourceKind() const noexcept { return mSourceKind; }
    PWSnapvaultPicture* photo() const { return mPhoto.get(); }
    DynamicTrackCell* clipCell() const { return mCell.get(); }
    const std::string& currImageThumbPath() const noexcept { return mCurrImageThumbPath; }
    LMButton* applyButton() const { return mControls.applyButton; }
    void setBrowserStillImagePreview(LMObject* object);
    void clipChanged(LMNotification* notification);
    void pickwellImageSelected(KXPickwellView* browser);
    void pickwellImageSelectedNotification(KXPickwellView* browser);
    void enteringPhotosPane();
    // A clip that can be previewed: a still (or its rendered move) with an
    // image file.
    static bool isPreviewableClip(const _RKClip* clip);

    // Applying the move.
    void applyPanAndZoom(LMObject* sender);
    // False when the clip's render could not start.
    bool applyPanAndZoomForVideoClip(DynamicTrackCell* cell);
    void showRenderFailedAlert(LMString* clipNames);
    // The hands over the picture, drawn by the pictures "openHand" and "closedHand".
    static LMCursor* openHandCursor();
    static LMCursor* closedHandCursor();
    bool scaleCurrentSettingsIntoClip(_RKClip* clip);
    // A still whose start framing changed with the move off: a new still
    // record, drawn at that framing, takes its place in the timeline.
    void rebuildStillAtStartFraming(_RKClip* clip, DynamicTrackCell* cell, const std::string& imagePath);
    void applyPanAndZoomForSnapvaultSelection();
    std::vector<KXImportItem> importerItemsForSnapvaultSelection(std::vector<std::string>* titles) const;
    uint64_t diskSpaceForImageCount(int32_t count) const;
    bool preflightDiskSpaceForImageCount(int32_t count);
    void setUserDefaultsIntoClip(_RKClip* clip);
    void setZeroMotionIntoClip(_RKClip* clip);
    void setPanZoomForAutoreelVendraLogoClip(_RKClip* clip);
    // The importer's question for each still it makes: the move written by
    // its pan-and-zoom setting (1 none, 2 the logo's, else the editor's);
    // true when a render is wanted.
    bool importerApplyMove(_RKClip* clip, uint8_t panZoomSetting);

    void drawRect(LMRect dirtyRect) override;
    void mouseDown(LMEvent* event) override;
    void resetCursorRects() override;
    bool isOpaque() const override { return true; }
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }

private:
    void setPhotoObject(SourceKind kind, PWSnapvaultPicture* photo, DynamicTrackCell* cell);
    void setCurrImageThumbPath(std::string path) { mCurrImageThumbPath = std::move(path); }
    void showZoomInControls();
    void setEditedFraming(float zoom, LMPoint offset);
    bool photosPaneSelected() const;
    std::vector<DynamicTrackCell*> selectedTimelineCells() const;
    void deselectTimelineCells();
    // Frame pixels per view point, across and up.
    LMSize frameScale() const;
    int32_t committedMoveFrames();

    KXStillPreviewControls mControls;
    KXPickwellView* mBrowser = nullptr;
    SourceKind mSourceKind = SourceKind::None;
    LMRef<PWSnapvaultPicture> mPhoto;
    LMRef<DynamicTrackCell> mCell;
    int32_t mWhichEnd = 0;
    float mZoomStart = 0, mZoomEnd = 0;
    LMPoint mOffsetStart{}, mOffsetEnd{};
    LMPoint mDragDelta{};
    bool mAnimating = false;
    LMRef<LMTimer> mTimer;
    // The zoom field had the keyboard when the preview began.
    bool mZoomFieldHadKeysAtPreview = false;
    float mDurationInSeconds = 0;
    int32_t mAnimationTicks = 0;
    float mMovingZoom = 1;
    LMPoint mMovingOffset{};
    std::string mCurrImageThumbPath;
    _RKClip* mLastImportedClip = nullptr;
    bool mIgnoreNextNotification = false;
    bool mShouldAlternate = false;
    bool mAlternateDirection = false;
    bool mApplicationDidFinishLaunching = false;
    bool mCursorRectShown = false;
    LMRef<KXDurationFormatterDelegate> mDurationDelegate;
    LMRef<KXDurationFormatterDelegate> mZoomDelegate;
};

// Traced on standard error with TORVEL_TRACE_PHOTOS: the pane shown, the
// source previewed, the end edited.
void KXTracePhotos(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The photos pane: the browser over the still preview and its panel. The
// library folder is the preference's, else the desktop's pictures folder.
LMRef<LMView> KXMakePhotosPane(LMRect frame);
