#pragma once
// What the monitor plays: the timeline movie, or a movie of the clips
// selected on the shelf. After every edit or selection change the chooser
// decides which (the composition), brings that movie up to date, hands it to
// the monitor and puts the play head where it makes sense in it: on the same
// frame of the same clip when that clip is still part of the composition,
// otherwise at the start of the new selection. It remembers the last
// position in the timeline and in the shelf composition, so moving between
// the two returns to where the user was. Main thread only.
//
// The chooser reads the views through KXMainMovieViews and reaches the
// monitor, the scrubber and the movies through KXMainMovieOutputs, so the
// views that have not joined the window yet (the shelf, the audio tracks)
// answer empty.
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMObject.h"

#include <cstdint>
#include <vector>

class KXKSMovie;
class LMNotification;

// One cell of a track as the chooser sees it: the cell object, and its
// video clip or its audio clip (none for a cell that holds neither).
struct KXMovieCell {
    LMObject* cell = nullptr;
    _RKClip* videoClip = nullptr;
    _RKAudioClip* audioClip = nullptr;
    bool operator==(const KXMovieCell&) const = default;
};
using KXMovieCells = std::vector<KXMovieCell>;

// Where the play head stands: the video clip under it (or, with none, the
// audio clip), the frames from that clip's visible start, and the frame.
struct KXMoviePosition {
    _RKClip* videoClip = nullptr;
    _RKAudioClip* audioClip = nullptr;
    int32_t framesIntoClip = 0;
    int32_t playhead = 0;
    bool operator==(const KXMoviePosition&) const = default;
};

enum KXComposition : int32_t {
    KXCompositionNone = 0,
    KXCompositionTimeline = 1,          // the whole timeline
    KXCompositionShelf = 2,             // the shelf selection
    KXCompositionTimelineSelection = 3, // part of the timeline selected
};

class KXMainMovieViews {
public:
    virtual ~KXMainMovieViews() = default;
    // The timeline's video track: its cells in track order, and the
    // selected ones.
    virtual KXMovieCells videoTrackCells() = 0;
    virtual KXMovieCells videoTrackSelectedCells() = 0;
    // The voice track's cells, then the music track's.
    virtual KXMovieCells audioTrackCells() = 0;
    // The shelf's clip track.
    virtual KXMovieCells shelfCells() = 0;
    virtual KXMovieCells shelfSelectedCells() = 0;
    // The timeline view: its mode (0 timeline, else clip viewer), visible
    // rectangle, scale and the x of a frame.
    virtual uint8_t timelineMode() = 0;
    virtual LMRect timelineVisibleRect() = 0;
    virtual float pixelsPerFrame() = 0;
    virtual float frameXCoordinate(int32_t frame) = 0;
};

class KXMainMovieOutputs {
public:
    virtual ~KXMainMovieOutputs() = default;
    // The timeline movie brought in step with the clip lists (none when it
    // has no movie).
    virtual KXKSMovie* updatedTimelineMovie() = 0;
    // A new movie of the cells' clips, without sound tracks or chapters.
    virtual LMRef<KXKSMovie> shelfMovieFromCells(const KXMovieCells& cells) = 0;
    // The monitor shows the movie (none clears it).
    virtual void setMonitorMovie(KXKSMovie* movie) = 0;
    virtual void scrubberClipChanged() = 0;
};

class KXMainMovie : public LMObject {
public:
    static constexpr int32_t kNoStartingFrame = 2147483647;

    // Registers for the views' about-to-click notifications.
    KXMainMovie(KXMainMovieViews* views, KXMainMovieOutputs* outputs);
    ~KXMainMovie() override;
    // The shared instance (the last one made and not yet gone), or none.
    static KXMainMovie* instance();

    void update();
    void saveCompositionAndPosition();
    // Forgets the saved composition and positions, whose clips go with the
    // project that closes.
    void forgetPositions();
    void aboutToClick(LMNotification* notification);

    KXComposition determineMovieComposition();
    KXMoviePosition determineMoviePosition();
    KXMovieCells getCellsUsedForBuildingKsMovie(KXComposition composition);
    KXMovieCells getCellsUsedForSettingPlayhead();
    KXMovieCells getTimelineCells(bool includeAudio);
    KXMovieCells getSelectedCellsAndHoles();
    _RKClip* getClipListForComposition();
    int32_t getStartingFrameFromCells(const KXMovieCells& cells, _RKClip* list);
    int32_t getMovieOffsetToPlayhead(int32_t frame);
    int32_t getCompositionOffsetToClip(_RKClip* clip);
    int32_t getShelfStartFrameWithSelectedCells(const KXMovieCells& cells, int32_t playhead);
    static bool cellsContainClipAtPosition(const KXMovieCells& cells, const KXMoviePosition& position);
    int32_t getNewPlayhead(const KXMoviePosition& position);
    int32_t getPlayheadForNewSelection();

    KXComposition savedComposition() const noexcept { return mSavedComposition; }
    const KXMoviePosition& savedTimelinePosition() const noexcept { return mSavedTimelinePosition; }
    const KXMoviePosition& savedShelfPosition() const noexcept { return mSavedShelfPosition; }

private:
    // The debug log's context of the chooser ("KXMainMovie").
    uint32_t mDebugContext = 0;
    KXMainMovieViews* mViews;
    KXMainMovieOutputs* mOutputs;
    KXComposition mSavedComposition = KXCompositionNone;
    KXMoviePosition mSavedTimelinePosition;
    KXMoviePosition mSavedShelfPosition;
    LMRef<KXKSMovie> mShelfMovie;
};

