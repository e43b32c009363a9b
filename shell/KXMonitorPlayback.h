#pragma once
// The monitor's playback rules that do not depend on the monitor itself:
// where Play starts in the movie, and which of the project's sound tracks a
// movie for playback or export mutes.
#include "core/RKProject.h"

#include <cstdint>
#include <vector>

// Movie time of a play started at the frame (100 units a frame): a
// negative frame plays from 0, and so do the movie's last two frames, so
// that Play at the end plays the movie again from its start; the
// third-to-last frame and those before it play from where they are.
int64_t KXPlayStartTime(int32_t frame, int64_t movieDuration);

// The audio bars a movie of the project mutes, in the order they are
// applied: 255 for the clips' own sound, 1 for the voice track, 0 for the
// music track, each only when the project mutes it. A selection on the
// shelf plays with no mutes.
std::vector<int32_t> KXMutedAudioBars(const _RKProject* project, bool shelfSelection);

// The master volume preference as a movie volume (8.8, 0x100 full).
int16_t KXMasterMovieVolume();

// Movie time is 100 units a frame. The time a play head shows in a movie
// whose first frame is the project frame offset: never before the movie's
// start nor past its duration.
int64_t KXMovieTimeForPlayHead(int32_t playHead, int32_t offset, int64_t movieDuration);
// Where a movie handed to the monitor starts: a play head (relative to the
// movie) at or past the end starts one frame before the end, or at 0 when
// the movie is shorter than a frame.
int64_t KXMovieStartTimeForPlayHead(int32_t playHead, int64_t movieDuration);
// The play head for a movie time of a movie that starts at the project
// frame offset; never negative.
int32_t KXPlayHeadForMovieTime(int64_t movieTime, int32_t offset);
// The project frame at which a movie of the list's selection starts: the
// played lengths of the clips before the list's first selected clip; 0
// when none is selected.
int32_t KXOffsetOfFirstSelectedClip(const _RKClip* list);

// How often the play head follows a playing movie, in seconds, by the
// machine's class and clock rate (Hz) and the most sound tracks the movie
// plays at once; 0 while the movie is exported to a camera on a machine
// below the middle speed class: the play head then stays where it is.
double KXPlayHeadTimerInterval(bool midSpeedMachine, int64_t clockRate, long simultaneousSoundTracks,
                               bool exportingToCamera = false);

// A track's mute flag in the project: tag 0 the music track, 1 the voice
// track, -1 the clips' own sound (other tags name no track). A change
// records its undo step first; true when the flag changed.
bool KXSetTrackMuted(_RKProject* project, int32_t tag, bool mute);
// The flag a tag names (false for other tags).
bool KXTrackMuted(const _RKProject* project, int32_t tag);
inline constexpr uint8_t kKXMuteTrackUndoStep = 43;
