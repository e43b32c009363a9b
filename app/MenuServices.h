#pragma once
// What the menus ask of the program's views: the timeline's mode, the
// format's full-resolution size, the shelf's and the timeline's selection
// (scrolling to it, similar clips), the timeline as the view that answers
// the edit commands while it has the keyboard, a still clip of the monitor's
// frame, the importer's letterbox and pillarbox, and how a captured clip
// stands to the project's format.
#include "shell/KXMenuValidator.h"

#include <functional>

class DMClipShelf;
class KXMovieView;
class KXTimelineView;

class MenuServices final : public KXMenuServices {
public:
    MenuServices(std::function<KXTimelineView*()> timeline, std::function<DMClipShelf*()> shelf,
                 std::function<KXMovieView*()> monitor);
    ~MenuServices() override;
    MenuServices(const MenuServices&) = delete;
    MenuServices& operator=(const MenuServices&) = delete;

    uint8_t timelineMode() override;
    bool areDeleteableMarkersSelected() override;
    bool deleteSelectedMarkers() override;
    LMSize fullResolutionVideoSize() override;
    void scrollToSelection(bool shelf) override;
    void selectSimilarClips(bool shelf) override;
    void zoomToSelection(LMObject* sender) override;
    bool timelineValidatesMenuItem(LMMenuItem* item) override;
    bool scrubberIsCroppable() override;
    LMResponder* editingView() override;
    bool monitorHasMovie() override;
    bool monitorMovieBoundsEmpty() override;
    GWorldPtr drawFrameForSaving() override;
    void updateVideoPlayThrough() override;
    int32_t framesFromTimecode(const std::string& text) override;
    _RKClip* writeCurrentFrameAsStillClip() override;
    void boxVideoClips(const std::vector<_RKClip*>& clips, bool letterbox) override;
    void updateWidescreenBitForVideoClips(const std::vector<_RKClip*>& clips) override;
    bool cameraWillTranscode() override;
    void clipCellDropMovie(_RKClip* clip) override;
    ClipFit capturedClipFit(_RKClip* clip) override;

private:
    std::function<KXTimelineView*()> mTimeline;
    std::function<DMClipShelf*()> mShelf;
    std::function<KXMovieView*()> mMonitor;
};
