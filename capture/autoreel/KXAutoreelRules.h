#pragma once
// The automatic movie's figures and the decisions that depend on nothing but
// them: which camera states let a run go on, how much disk a run needs, which
// clips are too short to keep, how many songs fit under the movie, where a
// scene may get a chapter, how the volume slider is drawn and how the song
// line of the set-up panel is laid out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One song of the automatic movie's playlist.
struct KXAutoreelSong {
    std::string title;
    std::string artist;
    int64_t durationMs = 0;
    std::string path;
};

namespace KXAutoreelRules {

// Waits and limits of a run.
inline constexpr double kMinimumMovieSeconds = 7.5 + 30.0;
inline constexpr double kCameraSearchSeconds = 30.0;
inline constexpr double kReverseRepeatSeconds = 0.5;
inline constexpr double kRewoundAfterStopSeconds = 5.0;
// The longest a rewind may take: a full tape rewinds in a few minutes.
inline constexpr double kRewindLimitSeconds = 15.0 * 60.0;
inline constexpr uint32_t kPlayRepeatTicks = 30;
inline constexpr uint32_t kPlayRetryPauseTicks = 120;
inline constexpr double kCapturePollSeconds = 0.025;
inline constexpr uint32_t kNoNewFrameTicks = 600;
inline constexpr double kFreeSpaceCheckSeconds = 3.0;
inline constexpr double kViewModePauseSeconds = 1.0;
// Assembly.
inline constexpr double kTinyClipSeconds = 2.75;
inline constexpr float kFadeInSpeed = 0.05f;
inline constexpr float kFadeOutSpeed = 0.2f;
inline constexpr float kBetweenSpeed = 0.1f;
inline constexpr int64_t kMusicBeyondEndFrames = 90;
inline constexpr int32_t kMusicFadeOutFrames = 210;
inline constexpr uint32_t kVolumeDrawTicks = 180;
inline constexpr int kVolumeStepMilliseconds = 11;
inline constexpr uint8_t kTitleUndoKind = 18;
inline constexpr int32_t kMaxChaptersBeforeAdding = 97;
// The answers of a modal session's callback during the send.
inline constexpr int32_t kModalSessionAborted = -1001;
inline constexpr int32_t kModalSessionContinues = -1002;

// A camera that the run may use: none of unknown, no deck, recording,
// record-paused, ejected, tray open and no transport control.
bool isAcceptableCameraState(int32_t state);
// The states that mean the camera is set to record rather than to play.
bool isRecordingModeState(int32_t state);

// Seconds of movie the disk must hold: the minimum, plus a second for each
// transition between the clips added so far when transitions are wanted.
double neededSeconds(bool addTransitions, int64_t addedClips);

// Played frames below which a clip counts as tiny.
int64_t tinyClipFrames(double frameRate);

// How many songs of the list, in order, are laid under a movie of the given
// length: the list is cut after the first song that reaches the end.
size_t songsToKeep(const std::vector<int64_t>& durationsMs, int64_t movieMs);

// The slider's target for the chosen music volume: a volume above 1.0 turns
// the clips down around 1.5, a lower one is the clips' volume itself.
float volumeTarget(float volume);
// The slider's value after `elapsed` of the drawing ticks.
float volumeAt(float target, uint32_t elapsedTicks);

// The movie's chapters as the chapter step places new ones among them: a
// chapter may start at a frame not within the first second, while there
// are at most 98 chapters in all, and with none of the others within a
// second either side (a second away blocks it). The frames are kept sorted,
// so a place is weighed against its two neighbours only.
class ChapterPlaces {
public:
    ChapterPlaces(std::vector<int32_t> frames, int32_t framesPerSecond);
    bool allows(int32_t frame) const;
    void add(int32_t frame);
    size_t size() const noexcept { return mFrames.size(); }

private:
    std::vector<int32_t> mFrames;
    int32_t mFramesPerSecond;
};

// The title text as a title plug-in keeps it: a length-prefixed string of
// at most 255 bytes with its length byte, so longer texts are cut to 254
// bytes at the start of a whole character (never inside one).
inline constexpr size_t kMaxTitleBytes = 254;
std::string titleForPlugin(const std::string& text);

// The song line of the set-up panel: as many titles as fit in three lines of
// the field, separated, then the trailer with the count of the songs left,
// then a full stop. `width` measures a text in the field's font.
std::string playlistLine(const std::vector<std::string>& titles, float fieldWidth, const std::string& separator,
                         const std::string& trailerFormat, const std::function<float(const std::string&)>& width);

} // namespace KXAutoreelRules
