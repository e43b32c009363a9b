#pragma once
// The framework's DV video output: plays a movie out as DV frames at the
// display mode's rate (1 for 525/60, 2 for 625/50) to a device that takes
// them one frame period at a time.
//
// Beginning a movie makes a copy of it (the same media) and encodes the copy
// through the DV exporter on a thread of the output's own, into a pipe that
// the output reads ahead, a few seconds at most. The output's clock drives
// the movie: while stopped, each frame period shows the frame at the
// current time again; while running, each frame shown moves the time one
// frame on, until the last frame has gone out. What goes to the device is
// therefore, frame for frame, what the DV exporter writes for the movie.
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovies.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class KSDVVideoOutput {
public:
    static constexpr int32_t kDisplayModeNTSC = 1;
    static constexpr int32_t kDisplayModePAL = 2;
    // Frames read ahead of the one shown.
    static constexpr size_t kFramesAhead = 90;

    explicit KSDVVideoOutput(int32_t displayMode);
    ~KSDVVideoOutput();
    KSDVVideoOutput(const KSDVVideoOutput&) = delete;
    KSDVVideoOutput& operator=(const KSDVVideoOutput&) = delete;

    int32_t displayMode() const { return mDisplayMode; }
    bool isPal() const { return mDisplayMode == kDisplayModePAL; }
    uint32_t frameBytes() const { return isPal() ? 144000u : 120000u; }

    // Begins output of the movie, stopped at its start. The exporter, when
    // given, is a DV exporter with its settings made; the output adopts it
    // and closes it. paramErr without a movie; the status of the pipe or
    // the thread otherwise.
    OSErr beginMovie(Movie movie, ComponentInstance exporter);
    // Stops the encoding and forgets the movie; safe when nothing began.
    void endMovie();
    bool hasBegun() const;

    // The clock runs (each frame shown moves the time on) or stands.
    void setRunning(bool running);
    bool isRunning() const;
    // The movie time of the next frame to show, in the movie's time scale.
    TimeValue movieTime() const;
    // Frames shown while the clock ran.
    int64_t framesPlayed() const;
    // The clock ran through the movie's last frame.
    bool isFinished() const;
    // Waits up to timeoutMs for the time to move past `seen`, or the
    // output to finish or end; the time then.
    TimeValue waitForTimeAfter(TimeValue seen, int timeoutMs) const;
    // The encoder's failure (0 while none, and after a plain end).
    OSErr encodeStatus() const;

    // The device's side, once a frame period: copies the frame to show into
    // the buffer (frameBytes long) and moves the clock when it runs. Waits
    // up to timeoutMs for a frame that is still being encoded; false when
    // there is none to show (not begun, finished, failed or still waiting).
    bool supplyFrame(uint8_t* buffer, uint32_t length, int timeoutMs);

private:
    static OSErr progress(Movie movie, short message, short operation, Fixed percent, long refcon);
    void encode(ComponentInstance exporter, std::string path);
    void readAhead(std::string path);
    void stopThreads();

    int32_t mDisplayMode;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    Movie mCopy = nullptr;
    TimeScale mTimeScale = 600;
    std::string mFolder;
    std::thread mEncoder;
    std::thread mReader;
    std::deque<std::vector<uint8_t>> mAhead;
    std::vector<uint8_t> mCurrent; // the frame at the current time; empty while it is awaited
    bool mBegun = false;
    bool mStopping = false;
    bool mReadDone = false;
    bool mRunning = false;
    bool mFinished = false;
    int64_t mFrame = 0; // frame of the current time
    int64_t mPlayed = 0;
    OSErr mEncodeStatus = 0;
};
