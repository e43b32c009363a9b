#pragma once
// The timeline movie builder: keeps one movie in step with the timeline
// clip list and the audio clip list without ever making it anew after an
// edit. It compares the lists with snapshots of the clips it last used
// (KXClipInfo.h), deletes the stretches of clips that changed or went away,
// inserts stretches for new or changed clips, moves the stretches of clips
// that only changed place, and fixes up a black filler track.
//
// Layout of the movie (time scale: the format's frame rate × 100, so one
// frame is 100 units; positions and lengths are frames, 64-bit):
// - video-clip tracks: the clips' stretches back to back from time 0, with
//   each clip's own sound, its volume track and its effect tracks;
// - one sound track and one volume track per audio clip, at the clip's
//   absolute position (their IDs live in the audio snapshots), untouched by
//   the video side's edits;
// - a black track at layer 32767 from the end of the video to the end of the
//   audio, when the audio lasts longer.
//
// KXMovieBuilder.cpp holds the object and the video side, KXMovieBuilder-
// Audio.cpp the audio side, file references and the copy without audio
// clips, KXMovieBuilderCache.cpp the cache in the project package.
// Main thread only; no lock and no guard against re-entry.
#include "media/KXClipInfo.h"
#include "media/KXKSMovie.h"
#include "core/RKForeignTypes.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMKeyedArchiver.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <set>
#include <string>

class KXMovieBuilder : public LMObject, public LMCoding {
public:
    // The version of the cache archive; archives of any other are not read.
    static constexpr int32_t kMovieBuilderVersion = 12;

    // A builder of that name with empty contents.
    static LMRef<KXMovieBuilder> movieBuilderWithName(LMString* name);
    KXMovieBuilder();

    LMString* name() const noexcept { return mName.get(); }
    void setName(LMString* name) { mName = name; }
    LMMutableArray* videoClipInfoArray() const noexcept { return mVideoClipInfoArray.get(); }
    void setVideoClipInfoArray(LMMutableArray* array) { mVideoClipInfoArray = array; }
    LMMutableArray* audioClipInfoArray() const noexcept { return mAudioClipInfoArray.get(); }
    void setAudioClipInfoArray(LMMutableArray* array) { mAudioClipInfoArray = array; }
    KXKSMovie* movie() const noexcept { return mMovie.get(); }
    // Also sets the movie's play hints.
    void setMovie(KXKSMovie* movie);
    int32_t blackTrackID() const noexcept { return mBlackTrackID; }
    std::string description() const override;

    // No snapshots, a new empty movie at the format's time scale, no black track.
    void clearContents();

    // ---- Building ----
    // clearContents, then an update that advances the progress subtask.
    void rebuildWithVideoList(_RKClip* videoList, _RKAudioClip* audioList);
    // The incremental update: video side, audio side, black track, DV output.
    void updateWithVideoList(_RKClip* videoList, _RKAudioClip* audioList, bool incrementProgress);
    bool doesMovieExactlyMatchVideoList(_RKClip* videoList) const;

    // ---- Track bookkeeping ----
    // Each audio snapshot's sound and volume track IDs, in array order.
    LMRef<LMMutableArray> arrayOfTrackIDsCreatedByAudioClips() const;
    // Every other track of the movie but the black track.
    LMRef<LMMutableArray> arrayOfTrackIDsCreatedByVideoClips() const;
    // The longest of the tracks, in frames; 0 for none.
    int64_t frameDurationOfTracksWithIDs(LMArray* trackIDs) const;
    void updateBlackTrackAfterMovieWasUpdated();
    void deleteBlackTrack();
    // The first video-clip track of tween media, or none.
    Track mainTweenTrack() const;

    // ---- A clip's own movie (through its cell) ----
    static Movie getKSMovieForVideoClip(_RKClip* clip);
    static LMRef<KXKSMovie> getMovieForVideoClip(_RKClip* clip);
    static void ensureThumbnailLoadedForVideoClip(_RKClip* clip);
    static LMRef<LMMutableArray> arrayOfClipCellsForVideoList(_RKClip* videoList);

    // ---- Audio side, file references, copies (KXMovieBuilderAudio.cpp) ----
    void updateWithAudioList(_RKAudioClip* audioList, bool incrementProgress);
    // Points every data reference of the movie that names one of the files
    // at nothing, so the movie holds no reference to a deleted file.
    void removeReferencesToFilesInArray(LMArray* paths);
    void removeReferenceToFile(LMString* path);
    void removeReferenceToFile(LMString* path, Media media);
    void removeReferenceToFile(LMString* path, Media media, int16_t dataRefIndex);
    // A new movie of the video-clip tracks only.
    LMRef<KXKSMovie> copyOfMovieWithoutAudioClips() const;

    // ---- The cache in the project package (KXMovieBuilderCache.cpp) ----
    // "<name> Movie Data.plist" (the archived builder) and "<name>
    // Movie.mov" (the movie as a reference movie) in the Cache folder.
    // Failures are silent: a cache that cannot be read is rebuilt.
    void writeToCache();
    static LMRef<KXMovieBuilder> readCachedMovieBuilderWithName(LMString* name);
    // Copies the stored movie file next to the destination and renames it
    // into place; false on any failure (the old destination then stays).
    bool makeCopyOfCachedMovieToPath(LMString* destination) const;
    std::string classNameForArchiving() const override { return "KXMovieBuilder"; }
    void encodeWithCoder(LMKeyedArchiver& coder) const override;
    // nil for an archive of another version or one that does not make a
    // builder (its arrays hold snapshots only).
    static LMRef<LMObject> initWithCoder(LMKeyedUnarchiver& coder);
    // The classes a cache archive may hold: the builder, the two snapshot
    // classes and volume markers.
    static const LMKeyedUnarchiver::ClassTable& cacheArchiveClasses();

private:
    // Video side.
    void updateWithVideoList(_RKClip* videoList, bool incrementProgress);
    // The played frames before each snapshot, carried along one update's
    // insertions (KXMovieBuilder.cpp).
    class StartFrames;
    // Each step of the video side finds clips and snapshots through maps
    // by unique ID made once per update and is handed list indexes and
    // start frames, so it never walks the list or the array per clip.
    void deleteSegmentsChangedInVideoList(_RKClip* videoList);
    void insertSegmentsAddedToVideoList(_RKClip* videoList, bool incrementProgress);
    // The clip at its index in the list; the audio track IDs of the update
    // and those with the black track's.
    void insertSegmentForVideoClip(_RKClip* clip, size_t listIndex, LMArray* audioTrackIDs,
                                   const std::set<long>& notOfVideoClips, StartFrames& starts, bool incrementProgress);
    void moveSegmentsForRelocatedVideoClipsInList(_RKClip* videoList);
    void copySegmentForVideoClipsInRange(KXRange range, size_t position, LMArray* trackIDsToProtect);
    void deleteSegmentForVideoClipsInRange(KXRange range, LMArray* trackIDsToProtect);
    // Audio side.
    void deleteSegmentsChangedInAudioList(_RKAudioClip* audioList);
    void deleteSegmentForAudioClipInfo(KXAudioClipInfo* info);
    void insertSegmentsAddedToAudioList(_RKAudioClip* audioList, bool incrementProgress);
    void insertSegmentForAudioClip(_RKAudioClip* clip, _RKAudioClip* audioList, bool incrementProgress);
    // The progress panel's text for a clip, and its subtask's advance.
    static void reportProgressForClip(LMString* clipName, bool incrementProgress);
    // The IDs of the tracks that are not the video clips': the audio
    // snapshots' (given) and the black track.
    std::set<long> trackIDsNotOfVideoClips(LMArray* audioTrackIDs) const;
    // The video-clip tracks' extent in movie units.
    int64_t videoClipTracksDuration(const std::set<long>& notOfVideoClips) const;

    LMRef<LMString> mName;
    LMRef<LMMutableArray> mVideoClipInfoArray;
    LMRef<LMMutableArray> mAudioClipInfoArray;
    int32_t mBlackTrackID = 0;
    LMRef<KXKSMovie> mMovie;
};
