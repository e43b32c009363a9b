#pragma once
// The scrubber bar under the monitor. Its bar stands for what the monitor
// plays (the whole movie, the selected timeline clips or the selected shelf
// clips) and shows where clips meet, the play head and its time code; under
// the bar a marked range of frames (what crop, cut and clear act on) is a
// band with a left and a right marker. Dragging in the bar scrubs; pressing
// in the marker strip, or anywhere with Shift, draws out or moves a marker;
// the arrows nudge the play head and a selected marker. The range is kept
// equal to the project's frame selection both ways.
//
// Frames here are global frames: positions in the play head's frame space.
// The first frame is where what the monitor plays begins; the duration is
// computed once per drawing pass and afresh outside one.
#include "timeline/KXPlayHeadMgr.h"

#include "platform/loom/views/LMImage.h"
#include "platform/loom/views/LMView.h"

#include <cstdint>
#include <functional>
#include <vector>

class LMEvent;
class LMMenuItem;
class LMNotification;
class LMResponder;
class LMTrackingEventSource;

class KXScrubberView2 : public LMView, public KXPlayHeadObserver {
public:
    // What the bar asks of the window above it; the program installs them
    // (asking one that is missing raises LMGenericException).
    struct Neighbours {
        // Deselect every cell of the voice and music tracks.
        std::function<void()> deselectAudioTracks;
        // Enable or disable the effects pane's Apply button.
        std::function<void(bool)> setEffectsApplyEnabled;
        // Who pastes: the shelf (true) or the clip viewer.
        std::function<LMResponder*(bool shelf)> pasteTarget;
        // The shelf's (true) or the clip viewer's refresh after an edit.
        std::function<void(bool shelf)> updateForEdit;
    };

    explicit KXScrubberView2(LMRect frame);
    ~KXScrubberView2() override;

    // The shared instance: the last one made and not yet gone, or none.
    static KXScrubberView2* instance();

    int32_t leftFrame() const noexcept { return mLeftFrame; }
    int32_t rightFrame() const noexcept { return mRightFrame; }
    // Store and mark the view for redisplay, only when the value changes.
    void setLeftFrame(int32_t frame);
    void setRightFrame(int32_t frame);
    LMImage* cachedImage() const noexcept { return mCachedImage.get(); }
    void setCachedImage(LMImage* image) { mCachedImage = image; }
    LMRect cachedRect() const noexcept { return mCachedRect; }
    void setCachedRect(LMRect rect) { mCachedRect = rect; }
    bool isMouseDownInScrubber() const noexcept { return mIsMouseDownInScrubber; }

    // ---- Geometry (view coordinates, y up, integral) ----
    // The larger of the markers' widths and half the play head's; taken once
    // per process (again while still 0).
    static float sideMarginWidth();
    // The height the view needs: the bar and the marker strip under it.
    static float preferredHeight();
    LMRect scrubberBarRect() const;
    LMRect selectionMarkerRect() const;
    LMRect rulerRect() const;
    LMRect selectionRect() const;
    LMRect playHeadRectForLocation(int32_t frame) const;

    // ---- Frames and pixels ----
    float pixelFromFrame(int32_t frame) const;
    int32_t frameFromPixel(float x) const;
    float framesPerPixel() const;
    int32_t firstFrame() const;
    int32_t lastFrame() const;
    int32_t movieDuration() const;
    static int32_t computeMovieDuration();
    static int32_t computeVideoTrackDuration();
    static bool audioOnly();
    void saveMovieDurationNow();
    void clearSavedMovieDuration();

    // ---- Drawing ----
    void drawRect(LMRect rect) override;
    // The drawing pass with the live-resize state given (drawRect passes the
    // view's own).
    void drawPass(LMRect rect, bool liveResize);
    virtual void drawScrubberBarInRect(LMRect rect);
    virtual void drawSelectionInRect(LMRect rect, bool liveResize);
    virtual void drawClipBoundaries(LMRect rect);
    // The boundaries drawn: where clips meet inside the bar, at least three
    // pixels apart, each with whether it lies in the marked range.
    struct Boundary {
        int32_t frame;
        bool inRange;
    };
    std::vector<Boundary> clipBoundaries() const;
    void drawRulerInRect(LMRect) {}
    virtual void drawSelectionMarkersInRect(LMRect rect);
    virtual void drawPlayHeadInRect(LMRect rect);
    virtual void drawTimeCodeInRect(LMRect rect);
    void rebuildCachedImageIfNeeded();
    void drawCachedImage();
    bool doesCachedImageContainRect(LMRect rect) const;
    // The three-part selection band, also the timeline's frame selection.
    static void drawFancyScrubberSelectionInRect(LMRect rect, float alpha);

    void playHeadWasChangedBySender(LMObject* sender) override;
    void viewFrameDidChange(LMNotification* notification);
    void mouseEntered(LMEvent* event) override;
    void mouseExited(LMEvent* event) override;
    void viewDidEndLiveResize() override;
    void themeDidChange(LMNotification* notification);

    // ---- Interaction ----
    bool isPlayHeadSelected() const;
    bool isLeftMarkerSelected() const;
    bool isRightMarkerSelected() const;

    void mouseDown(LMEvent* event) override;
    bool mouseDownInScrubberBar(LMEvent* event);
    bool mouseDownInSelectionMarkers(LMEvent* event);
    // The first step of a marker press; point is replaced by the next
    // event's location when one is awaited. YES to go on dragging.
    bool selectionMarkerInitialMouseDown(LMEvent* event, LMPoint* point);
    bool mouseDownCanMoveWindow() const override { return false; }
    bool acceptsFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return true; }
    bool resignFirstResponder() override { return true; }
    void keyDown(LMEvent* event) override;

    // Key LMLeftArrowFunctionKey or LMRightArrowFunctionKey; any other key
    // changes nothing.
    void moveInDirection(char16_t key, int32_t frames);
    void changeLeftFrame(int32_t frame);
    void changeRightFrame(int32_t frame);
    void updateProjectSelection();
    void resetSelection();
    void selectAll(LMObject* sender);
    bool croppable() const;
    void cut(LMObject* sender);
    void paste(LMObject* sender);
    void clear(LMObject* sender);
    // 0 cut, 1 paste, 2 clear; any other code edits nothing.
    void performEdit(int32_t code);
    ActionHandler handlerForAction(LMSelector action) override;
    bool validateMenuItem(LMMenuItem* item) override;

    void frameSelectionChanged(LMNotification* notification);
    void clipSelectionChanged(LMNotification* notification);
    void clipChanged();

    // Where the press loops take their events and how long each wait may
    // take (tests give queued events).
    void setTrackingEvents(LMTrackingEventSource* source) { mTrackingEvents = source; }
    void setTrackingTimeout(double seconds) { mTrackingTimeout = seconds; }

private:
    LMTrackingEventSource& trackingEvents() const;
    LMRef<LMEvent> nextDragOrUp();
    LMPoint mouseLocationInView() const;
    bool firstResponderIsSelf() const;
    bool isIncrementalMove() const;

    bool mIsMouseDownInScrubber = false;
    int32_t mLeftFrame = 0;
    int32_t mRightFrame = 0;
    mutable int32_t mSavedMovieDuration = -99999;
    int32_t mPlayHead = 0;
    LMRef<LMImage> mCachedImage;
    LMRect mCachedRect{};
    LMTrackingRectTag mTrackingTag = 0;
    LMTrackingEventSource* mTrackingEvents = nullptr;
    double mTrackingTimeout = 60.0;
};

void KXInstallScrubberNeighbours(KXScrubberView2::Neighbours neighbours);
