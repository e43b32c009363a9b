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
