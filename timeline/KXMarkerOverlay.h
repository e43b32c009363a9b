#pragma once
// The volume envelope of one clip cell, drawn over the cell in the timeline
// and edited there with the mouse: an eased line through the clip's volume
// markers (pinned at the clip's ends by hidden end-point markers that exist
// only in the copy each pass makes), a handle on every visible marker, a
// highlight on a selected ramp and a dashed line while a dragged level
// snaps. A click on a handle drags it; a click on the line inserts a marker
// with its ramp. The overlay edits the clip's own marker array in place;
// local x counts frames, local y is the volume.
#include "timeline/KXMarker.h"
#include "timeline/ViewOverlay.h"

#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>

class KXClipCell;
class KXMarkerOverlay;
class LMBezierPath;
class LMColor;
class LMTrackingEventSource;

// What the overlay tells its delegate (the timeline view); a delegate that
// is not one of these hears nothing.
class KXMarkerOverlayDelegate {
public:
    virtual ~KXMarkerOverlayDelegate() = default;
    // At the start of every click the overlay takes: deselect the markers of
    // every clip.
    virtual void markerOverlayWantsDeselectAll(KXMarkerOverlay* overlay) = 0;
    virtual void markerOverlayDidChangeSelection(KXMarkerOverlay* overlay) = 0;
    virtual void markerOverlayDidDragMarker(KXMarker* marker, KXMarkerOverlay* overlay) = 0;
};

class KXMarkerOverlay : public ViewOverlay {
public:
    // Handles within this many points of a click are hit; the line within
    // kLineHitDistance; a dragged level snaps within kSnapDistance.
    static constexpr float kHandleHitDistance = 5.0f;
    static constexpr float kLineHitDistance = 4.0f;
    static constexpr float kSnapDistance = 2.0f;
    static constexpr float kSequenceSnapDistance = 1.0f;
    // A new marker's ramp starts this many frames before it.
    static constexpr float kRampFrames = 30.0f;
    static constexpr float kRedisplayMargin = 10.0f;
    static constexpr uint8_t kVolumeUndoKind = 12;

    // The overlay a clip cell makes for itself, its clip cell set.
    static LMRef<ViewOverlay> makeForClipCell(KXClipCell* cell);
    static LMRef<KXMarkerOverlay> markerOverlay();
    KXMarkerOverlay();

    LMMutableArray* markers() const noexcept { return mMarkerArray.get(); }
    void setMarkers(LMMutableArray* markers) { mMarkerArray = markers; }
    KXClipCell* clipCell() const noexcept { return mClipCell; }
    void setClipCell(KXClipCell* cell) noexcept { mClipCell = cell; }
    LMColor* lineColor() const noexcept { return mLineColor.get(); }
    void setLineColor(LMColor* color);
    LMString* normalMarkerImageName() const noexcept { return mNormalMarkerImageName.get(); }
    void setNormalMarkerImageName(LMString* name) { mNormalMarkerImageName = name; }
    LMString* selectedMarkerImageName() const noexcept { return mSelectedMarkerImageName.get(); }
    void setSelectedMarkerImageName(LMString* name) { mSelectedMarkerImageName = name; }
    LMString* rampStartImageName() const noexcept { return mRampStartImageName.get(); }
    void setRampStartImageName(LMString* name) { mRampStartImageName = name; }
    bool snappingEnabled() const noexcept { return mSnappingEnabled; }
    void setSnappingEnabled(bool on) noexcept { mSnappingEnabled = on; }
    // KXNoVolume where that side has nothing to snap to.
    float leftSnapVolume() const noexcept { return mLeftSnapVolume; }
    void setLeftSnapVolume(float volume) noexcept { mLeftSnapVolume = volume; }
    float rightSnapVolume() const noexcept { return mRightSnapVolume; }
    void setRightSnapVolume(float volume) noexcept { mRightSnapVolume = volume; }
    bool sequenceStarted() const noexcept { return mSequenceStarted; }
    void setSequenceStarted(bool on) noexcept { mSequenceStarted = on; }
    LMMutableArray* markerArrayBeforeSequence() const noexcept { return mMarkerArrayBeforeSequence.get(); }
    void setMarkerArrayBeforeSequence(LMMutableArray* markers) { mMarkerArrayBeforeSequence = markers; }
    float volumeOfLoudestSelection() const noexcept { return mVolumeOfLoudestSelection; }
    void setVolumeOfLoudestSelection(float volume) noexcept { mVolumeOfLoudestSelection = volume; }
    bool drawsSnapLine() const noexcept { return mDrawSnapLine; }
    LMPoint snapLineStartPoint() const noexcept { return mSnapLineStartPt; }
    LMPoint snapLineEndPoint() const noexcept { return mSnapLineEndPt; }

    // Hiding or disabling first deselects every marker.
    void setIsVisible(bool visible) override;
    void setIsEnabled(bool enabled) override;
    // The frame grown by 10 points, so overhanging handles repaint too.
    void setNeedsDisplay() override;
    void drawInRect(LMRect rect) override;
    bool mouseDown(LMEvent* event) override;

    // Drawing.
    bool isDrawable() const;
    // The markers with the clip's end points added, as each pass uses them.
    LMRef<LMMutableArray> adjustedMarkers() const;
    void drawLineForMarkerArray(const LMArray* markers, float alpha);
    void drawLineBetweenMarker(const KXMarker* marker, const KXMarker* next, const LMColor* color, float lineWidth,
                               float alpha, const float* dash, int dashCount);
    LMRef<LMBezierPath> pathForMarkerLineUsingMarkers(const LMArray* markers) const;
    void drawImagesForMarkerArray(const LMArray* markers, float alpha);
    void drawImageForMarker(const KXMarker* marker, float alpha);
    void drawSnapLine();
    void turnOnSnapLineFromPoint(LMPoint start, LMPoint end);
    void turnOffSnapLine();

    // Queries.
    // A ramp start's following marker, or a marker's ramp start; null.
    KXMarker* markerAssociatedWithMarker(const KXMarker* marker) const;
    size_t unadjustedIndexFromAdjustedIndex(size_t index, const LMArray* adjusted) const;
    float volumeOfSelection() const;
    KXMarker* loudestMarkerIncludingRampStart(bool includeRampStart) const;
    float volumeOfLoudestMarkerIncludingRampStart(bool includeRampStart) const;
    LMPoint viewPointOfMarker(const KXMarker* marker) const;

    // Editing.
    bool willMouseDownHitMarker(LMEvent* event);
    bool findMarkerInArray(const LMArray* adjusted, LMPoint point, float distance, int64_t* foundIndex) const;
    bool tryInsertMarkerAtPoint(LMPoint point, const LMArray* adjusted, int64_t* newIndex);
    void dragMarker(KXMarker* marker, LMPoint point, int32_t rampStartOffset);
    void dragRampStartMarker(KXMarker* marker, LMPoint point, bool allowVerticalMovement);
    float snapVolume(float volume, size_t draggedIndex, LMPoint dragPoint, float snapDistance);
    void setSnapLineFromDraggedMarker(const KXMarker* dragged, const KXMarker* left, const KXMarker* right);
    void alignRampStartMarkersWithPreviousMarkers();
    void deleteMarkersWithNoEffect();
    void deselectAllMarkers();
    void deleteSelectedMarkers();
    void beginSettingVolume(float volume);
    void setVolume(float volume, bool onlySelectedMarkers);
    void endSettingVolume();
    // The sequence dropped without touching the markers: the clip left the
    // tracks (an undo, a closed project) while the gesture ran.
    void abandonSettingVolume();
    void restoreMarkersFromBeforeSequence();
    void setPlayHeadToDraggedMarker(const KXMarker* marker);
    void tellDelegateSelectionChanged();
    void tellDelegateMarkerWasDragged(KXMarker* marker);

    // The drag's event source (the application's unless one is given).
    void setTrackingEvents(LMTrackingEventSource* source) noexcept { mTrackingEvents = source; }

private:
    KXMarkerOverlayDelegate* markerDelegate() const;
    LMPoint ownerPointOfEvent(const LMEvent* event) const;
    int32_t minimumLocation() const;

    LMRef<LMMutableArray> mMarkerArray;
    KXClipCell* mClipCell = nullptr;
    LMRef<LMColor> mLineColor;
    LMRef<LMString> mNormalMarkerImageName;
    LMRef<LMString> mSelectedMarkerImageName;
    LMRef<LMString> mRampStartImageName;
    bool mSnappingEnabled = false;
    float mLeftSnapVolume = KXNoVolume;
    float mRightSnapVolume = KXNoVolume;
    bool mDrawSnapLine = false;
    LMPoint mSnapLineStartPt{};
    LMPoint mSnapLineEndPt{};
    bool mSequenceStarted = false;
    float mVolumeOfLoudestSelection = 0.0f;
    LMRef<LMMutableArray> mMarkerArrayBeforeSequence;
    LMTrackingEventSource* mTrackingEvents = nullptr;
};
