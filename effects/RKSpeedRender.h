#pragma once
// Single-field re-renders before a movie is shared: clips that play slower
// or backwards at normal speed, stills and clips marked for deinterlacing
// are copied frame by frame into a new DV file, deinterlaced or with their
// fields shifted by one, their sound carried along; the copy takes the
// clip's place and the clip goes to the trash.
#include <cstdint>
#include <functional>

struct _RKClip;
struct _RKProject;

// Whether the clip must be re-rendered single-field.
bool RKClipNeedsSpeedRender(_RKClip* clip);
// The clips that need it in the timeline (or, selected only, the selected
// clips of the list holding the selection); the frame total adds each one's
// media length, 1 for a still.
std::int16_t RKCountClipsToRender(_RKProject* project, double* frameTotal, bool selectedOnly);

// Told after every frame with the label and the fraction done; answers
// false to cancel (failure mode 17).
using RKSpeedRenderProgress = std::function<bool(const char* label, double fraction)>;

// Renders one clip into a new clip with its own DV file. Frames done and
// the fraction advance when both are given. Every failure frees what the
// render held (sound output, stream, frame record, DV file, fork), deletes
// the half-written file and is raised again: a missing file, media that
// cannot be opened or a frame that cannot be read as failure mode 16, a
// cancel as mode 17.
_RKClip* RKRenderSpeedClip(_RKClip* clip, double frameTotal, double* framesDone, double* fraction,
                           const RKSpeedRenderProgress& progress);
// Re-renders every clip that needs it, with one undo step (kind 41). Not
// enough disk raises mode 7 before anything changes; a failure cancels the
// undo step and is raised again, the clips already replaced staying so.
void RKRenderSpeedChangedClips(_RKProject* project, bool selectedOnly, const RKSpeedRenderProgress& progress);

struct MovieRecord;

// The speed effect at the completion of its render: its movie written into
// the clip's media file in the project's format, with the main progress
// panel up when it can open (its cancel allowed unless a project is being
// opened). Answers the file's length in frames, 0 when the user cancelled
// the write, -1 when it failed; the movie stays the caller's.
std::int32_t RKWriteSpeedEffectMovie(MovieRecord* movie, _RKClip* clip);
