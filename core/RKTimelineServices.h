#pragma once
// What the core needs of the timeline, clip display and monitor: the play
// head, the clip cells, the shelf and clip viewer, the marker controllers,
// bookmarks, full-screen playback and a collection utility. Every entry
// point not overridden throws the programmer failure with its name.
#include "core/RKForeignTypes.h"
#include "core/RKServiceRegistry.h"

#include <cstdint>

class RKTimelineServices {
public:
    virtual ~RKTimelineServices() = default;

    // Play head.
    virtual int32_t KXGetPlayHead() { RKThrowServiceMissing(__func__); }
    virtual void KXSetPlayHead(int32_t frame) { RKThrowServiceMissing(__func__); }
    // The play-head manager's `setPlayHead:sender:` with no sender.
    virtual void setPlayHeadWithoutSender(int32_t frame) { RKThrowServiceMissing(__func__); }
    virtual int32_t playHeadRelativeToSelection() { RKThrowServiceMissing(__func__); }

    // Clip cells: the cell is told just before its record is freed.
    virtual void setCellForClip(LMObject* cell, _RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMObject> cellForRKClip(_RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void setCellMovie(LMObject* cell, LMObject* movie) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMObject> cellMovie(LMObject* cell) { RKThrowServiceMissing(__func__); }
    virtual void willDisposeOfRKClip(LMObject* watcher, _RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void willDisposeOfRKAudioClip(LMObject* watcher, _RKAudioClip* clip) { RKThrowServiceMissing(__func__); }

    // Shelf and clip viewer.
    virtual void shelfFirstFreeCell(int16_t* x, int16_t* y) { RKThrowServiceMissing(__func__); }
    virtual void shelfPushDisplaceAfterPoint(int16_t* x, int16_t* y) { RKThrowServiceMissing(__func__); }
    virtual void updateVideoTrack() { RKThrowServiceMissing(__func__); }
    virtual void updateVoiceTrack() { RKThrowServiceMissing(__func__); }
    virtual void updateMusicTrack() { RKThrowServiceMissing(__func__); }
    virtual int32_t clipViewerMode() { RKThrowServiceMissing(__func__); }
    virtual void changeViewToTimelineModeAndAnimate(bool animate) { RKThrowServiceMissing(__func__); }

    // Volume markers.
    virtual void deselectMarkersInArray(LMArray* markers, bool hideRampStart) { RKThrowServiceMissing(__func__); }
    virtual void adjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint) { RKThrowServiceMissing(__func__); }
    virtual void adjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint) { RKThrowServiceMissing(__func__); }
    virtual void cropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame) { RKThrowServiceMissing(__func__); }
    virtual void splitVolumeMarkers(_RKAudioClip* first, _RKAudioClip* second) { RKThrowServiceMissing(__func__); }
    virtual void adjustClipMarkersForSpeed(LMMutableArray* markers, _RKClip* clip) { RKThrowServiceMissing(__func__); }
    virtual void adjustMarkersForFades(_RKClip* clip, _RKAudioClip* audioClip, bool fadeIn, bool fadeOut,
                                       int64_t fadeInFrames, int64_t fadeOutFrames) { RKThrowServiceMissing(__func__); }

    // Volume markers (`markerAtLocation:` and the setters; flags are set
    // with the marker left unselected and unprotected).
    virtual LMRef<LMObject> markerAtLocation(int32_t frame) { RKThrowServiceMissing(__func__); }
    virtual void setMarkerLocation(LMObject* marker, int32_t frame) { RKThrowServiceMissing(__func__); }
    virtual void setMarkerVolume(LMObject* marker, float volume) { RKThrowServiceMissing(__func__); }
    virtual void setMarkerFlagsUnselectedUnprotected(LMObject* marker, uint32_t flags) { RKThrowServiceMissing(__func__); }

    // Chapter markers and bookmarks.
    virtual LMRef<LMObject> chapterMarkerAtLocation(int32_t frame, LMString* title) { RKThrowServiceMissing(__func__); }
    virtual void setChapterMarkerLocation(LMObject* marker, int32_t frame) { RKThrowServiceMissing(__func__); }
    virtual void setChapterMarkerTitle(LMObject* marker, LMString* title) { RKThrowServiceMissing(__func__); }
    virtual void setBookmarkLocation(LMObject* bookmark, int32_t frame) { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMMutableArray> extractChapterMarkersFromClipList(_RKClip** list) { RKThrowServiceMissing(__func__); }
    virtual void applyChapterMarkers(LMArray* markers, _RKClip** list) { RKThrowServiceMissing(__func__); }
    virtual void splitChapterMarkers(LMArray* markers, int32_t splitLocation, LMMutableArray* first,
                                     LMMutableArray* second) { RKThrowServiceMissing(__func__); }
    virtual void adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t inPoint, int64_t outPoint,
                                      int64_t inAdjust) { RKThrowServiceMissing(__func__); }
    virtual void removeBadChapterMarkers() { RKThrowServiceMissing(__func__); }
    // Drops the volume markers outside each audio clip's trimmed range.
    virtual void removeCroppedVolumeMarkersFromAllAudioClips() { RKThrowServiceMissing(__func__); }
    virtual LMRef<LMObject> createBookmarkAtLocation(int32_t frame) { RKThrowServiceMissing(__func__); }

    // Collections: a new mutable array of copies of the elements.
    virtual LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) { RKThrowServiceMissing(__func__); }
    virtual bool isArrayIdenticalToArray(LMArray* a, LMArray* b) { RKThrowServiceMissing(__func__); }

    // Monitor and full screen.
    virtual bool isAboutToPlayFullscreen() { RKThrowServiceMissing(__func__); }
    // Draws the frame at the offset into a clip whose media is still being
    // rendered into the view (the movie view's class operation).
    virtual void displayFrameFromRenderingClip(int32_t offset, _RKClip* clip, LMObject* view) { RKThrowServiceMissing(__func__); }
};
