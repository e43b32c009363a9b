#pragma once
// The trash window's preview: the monitor's movie view over a controller
// bar. The bar holds a play and pause button at its left and the movie's
// position as a track with a knob, which a press or a drag moves (playback
// stops first). Play at the clip's end plays it again from its start. Shown or hidden, the bar never changes the view's frame:
// the picture gives up the bar's strip while it shows. A clip's picture
// keeps the project format's shape inside that area, in black bars.
//
// A row's clip is shown as a new movie holding a copy of the clip's movie
// over its whole duration (an audio clip's sound over a black picture of
// the same length), so that nothing done here reaches the clip's own
// movie. The preview moves neither the play head nor the main window's
// play controls. Main thread only.
#include "shell/KXTrashPreview.h"

#include "platform/loom/runloop/LMTimer.h"

class KXKSMovie;
class KXMovieView;

class KXTrashMovieView final : public KXTrashPreview {
public:
    static constexpr float kBarHeight = 22.0f;

    explicit KXTrashMovieView(LMRect frame);
    ~KXTrashMovieView() override;

    void showNothing() override;
    void showVideoClip(_RKClip* clip, bool play) override;
    void showAudioClip(_RKAudioClip* clip, bool play) override;
    void start(LMObject* sender) override;
    void stop(LMObject* sender) override;
    bool isPlaying() const override;
    bool isControllerVisible() const override { return mBarVisible; }

    KXMovieView* movieView() const noexcept { return mView.get(); }
    // The bar's play button and position track, in the view's coordinates.
    LMRect playButtonRect() const;
    LMRect trackRect() const;

    void drawRect(LMRect dirtyRect) override;
    void mouseDown(LMEvent* event) override;
    void mouseDragged(LMEvent* event) override;
    void mouseUp(LMEvent* event) override;
    bool acceptsFirstMouse(LMEvent*) override { return true; }
    bool mouseDownCanMoveWindow() const override { return false; }
    void setFrame(LMRect frame) override;

private:
    void showMovie(LMRef<KXKSMovie> movie, bool play);
    void setBarVisible(bool visible);
    void rewindAtEnd();
    // Where the picture may go: the view above the bar while it shows.
    LMRect pictureArea() const;
    void layoutPicture();
    // The movie's time put where the point lies along the track.
    void scrubTo(LMPoint point);
    // Played fraction of the movie, 0 … 1.
    float position() const;
    void playingChanged(bool playing);

    LMRef<KXMovieView> mView;
    LMRef<LMTimer> mFollower;
    bool mBarVisible = false;
    bool mScrubbing = false;
};
