#pragma once
// The core's timeline services that this library answers: the play head,
// the clip cells, volume and chapter markers under edits, and the collection helpers. The
// program derives its installed timeline services from this class; what the
// later views answer stays with the base's missing-service failure.
#include "core/RKTimelineServices.h"

class KXTimelineCoreServices : public RKTimelineServices {
public:
    int32_t KXGetPlayHead() override;
    void KXSetPlayHead(int32_t frame) override;
    void setPlayHeadWithoutSender(int32_t frame) override;
    int32_t playHeadRelativeToSelection() override;

    // Clip cells: the repository's cells, their movies and disposal watch.
    void setCellForClip(LMObject* cell, _RKClip* clip) override;
    LMRef<LMObject> cellForRKClip(_RKClip* clip) override;
    void setCellMovie(LMObject* cell, LMObject* movie) override;
    LMRef<LMObject> cellMovie(LMObject* cell) override;
    void willDisposeOfRKClip(LMObject* watcher, _RKClip* clip) override;
    void willDisposeOfRKAudioClip(LMObject* watcher, _RKAudioClip* clip) override;

    // The shelf's first free slot and push-displacement (the slot after
    // the given one is freed); a program without a shelf answers (-1, -1)
    // and changes nothing.
    void shelfFirstFreeCell(int16_t* x, int16_t* y) override;
    void shelfPushDisplaceAfterPoint(int16_t* x, int16_t* y) override;

    // The timeline view shows the timeline (a dragged sound effect is
    // dropped there); nothing without a view.
    void changeViewToTimelineModeAndAnimate(bool animate) override;

    // True while the full-screen player prepares its copy of the movie.
    bool isAboutToPlayFullscreen() override;
    // The old text format's bookmarks.
    LMRef<LMObject> createBookmarkAtLocation(int32_t frame) override;
    void setBookmarkLocation(LMObject* bookmark, int32_t frame) override;

    void deselectMarkersInArray(LMArray* markers, bool hideRampStart) override;
    void adjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint) override;
    void adjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint) override;
    void cropVolumeMarkersForAudioClip(_RKAudioClip* clip, int32_t oldTrimmedStartFrame) override;
    void splitVolumeMarkers(_RKAudioClip* first, _RKAudioClip* second) override;
    void adjustClipMarkersForSpeed(LMMutableArray* markers, _RKClip* clip) override;
    void adjustMarkersForFades(_RKClip* clip, _RKAudioClip* audioClip, bool fadeIn, bool fadeOut,
                               int64_t fadeInFrames, int64_t fadeOutFrames) override;
    LMRef<LMObject> markerAtLocation(int32_t frame) override;
    void setMarkerLocation(LMObject* marker, int32_t frame) override;
    void setMarkerVolume(LMObject* marker, float volume) override;
    void setMarkerFlagsUnselectedUnprotected(LMObject* marker, uint32_t flags) override;

    LMRef<LMObject> chapterMarkerAtLocation(int32_t frame, LMString* title) override;
    void setChapterMarkerLocation(LMObject* marker, int32_t frame) override;
    void setChapterMarkerTitle(LMObject* marker, LMString* title) override;
    LMRef<LMMutableArray> extractChapterMarkersFromClipList(_RKClip** list) override;
    void applyChapterMarkers(LMArray* markers, _RKClip** list) override;
    void splitChapterMarkers(LMArray* markers, int32_t splitLocation, LMMutableArray* first,
                             LMMutableArray* second) override;
    void adjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t inPoint, int64_t outPoint,
                              int64_t inAdjust) override;
    void removeBadChapterMarkers() override;
    void removeCroppedVolumeMarkersFromAllAudioClips() override;

    LMRef<LMMutableArray> deepCopiedMutableArrayFromArray(LMArray* array) override;
    bool isArrayIdenticalToArray(LMArray* a, LMArray* b) override;
};
