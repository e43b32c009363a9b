#pragma once
// A sound file played once through the default sound output, for the audio
// pane's previews: the file opened as a movie, its sound mixed at 48 kHz in
// stereo a tenth of a second at a time and kept a few buffers ahead on a
// sound channel by a timer of the run loop, at the master volume. It stops
// by itself once everything queued has played, or when asked.
#include "platform/flint/FLFiles.h"

#include <cstdint>
#include <functional>
#include <memory>

class KXSoundPreview {
public:
    KXSoundPreview();
    ~KXSoundPreview();
    KXSoundPreview(const KXSoundPreview&) = delete;
    KXSoundPreview& operator=(const KXSoundPreview&) = delete;

    // Stops what plays and starts the file; false (nothing plays) when the
    // file cannot be opened as a movie or no sound output answers.
    bool start(const FLRef* file);
    void stop();
    bool isPlaying() const noexcept { return mPlaying; }
    // The level of what plays (8.8, 0x100 full), as the master volume moves;
    // it takes effect from the next buffer queued. Nothing when nothing plays.
    void setVolume(int32_t level);
    // Called once when a preview ends by itself.
    void setFinishedHandler(std::function<void()> handler) { mFinished = std::move(handler); }
    // Queues what is due and notices the end (the timer calls it).
    void idle();

private:
    struct State;
    std::unique_ptr<State> mState;
    bool mPlaying = false;
    std::function<void()> mFinished;
};
