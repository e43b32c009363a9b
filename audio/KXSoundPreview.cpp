/*
 * Plays one file at a time by keeping a sound channel supplied with short mixed buffers. start
 * builds a State, makes the first idle call to fill the queue and then sets the timer; the timer's
 * idle calls release played buffers, mix the next ones and notice the end. The count of played
 * buffers is raised by the channel's callback and read by idle, hence atomic.
 */
#include "audio/KXSoundPreview.h"

#include "core/RKException.h"
#include "core/RKMovieFileReader.h"
#include "platform/loom/runloop/LMTimer.h"
#include "platform/media/KSMovies.h"
#include "platform/media/KSSoundMix.h"
#include "platform/sound/SoundBuffers.h"
#include "shell/KXPreferences.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr long kChunk = 4800;
// Four buffers of 4800 frames are 0.4 seconds of sound, so a timer call every 0.05 seconds can
// come late without a gap.
constexpr int64_t kLead = 4;
constexpr double kIdleInterval = 0.05;

void bufferPlayed(SndChannelPtr, SndCommand* command)
{
    reinterpret_cast<std::atomic<int64_t>*>(command->param2)->fetch_add(1);
}

} // namespace

struct KXSoundPreview::State {
    std::unique_ptr<RKMovieFileReader> reader;
    SndChannelPtr channel = nullptr;
    std::atomic<int64_t> played{0};
    int64_t queued = 0;
    int64_t framesQueued = 0;
    bool allQueued = false;
    std::deque<std::unique_ptr<SndQueuedBuffer>> buffers;
    LMRef<LMTimer> timer;

    ~State()
    {
        // The order matters: the timer goes first so that idle is not called again, then the
        // channel, which may still be playing from the buffers and counting in played, and only
        // then the buffers and the movie.
        if (timer)
            timer->invalidate();
        if (channel)
            SndDisposeChannel(channel, true);
        buffers.clear();
        if (reader) {
            try {
                reader->close("CloseMovieStorage FAILED");
            } catch (const RKException&) {
                // The preview is over either way.
            }
        }
    }
};

KXSoundPreview::KXSoundPreview() = default;

KXSoundPreview::~KXSoundPreview()
{
    mState.reset();
}

bool KXSoundPreview::start(const FLRef* file)
{
    stop();
    if (!file)
        return false;
    auto state = std::make_unique<State>();
    try {
        state->reader = std::make_unique<RKMovieFileReader>(file);
    } catch (const RKException&) {
        std::fprintf(stderr, "Torvel: the sound could not be opened for its preview\n");
        return false;
    }
    Movie movie = state->reader->movie();
    if (!movie)
        return false;
    const int32_t master = std::clamp(KXPreferences::masterVolumeLevel(), 0, 0x7FFF);
    SetMovieVolume(movie, static_cast<short>(master));
    if (SndNewChannel(&state->channel, sampledSynth, initStereo, &bufferPlayed) != noErr) {
        std::fprintf(stderr, "Torvel: no sound output for the preview\n");
        state->channel = nullptr;
        return false;
    }
    mState = std::move(state);
    mPlaying = true;
    idle();
    // A sound of no length ends inside the idle call above, which has already dropped mState and
    // called the finished handler; no timer is wanted then.
    if (mPlaying)
        mState->timer = LMTimer::scheduledTimerWithTimeInterval(kIdleInterval, [this](LMTimer*) { idle(); }, true);
    return true;
}

void KXSoundPreview::setVolume(int32_t level)
{
    if (mPlaying && mState && mState->reader)
        if (Movie movie = mState->reader->movie())
            SetMovieVolume(movie, static_cast<short>(std::clamp(level, 0, 0x7FFF)));
}

void KXSoundPreview::stop()
{
    mPlaying = false;
    mState.reset();
}

void KXSoundPreview::idle()
{
    if (!mPlaying || !mState)
        return;
    State& s = *mState;
    Movie movie = s.reader->movie();
    const int64_t played = s.played.load();
    // The left side is the number of the oldest buffer still held: with 6 queued and 4 held it is
    // buffer 2, released once 3 have played.
    while (!s.buffers.empty() && s.queued - static_cast<int64_t>(s.buffers.size()) < played)
        s.buffers.pop_front();
    const double unitsPerSample = static_cast<double>(GetMovieTimeScale(movie)) / kRate;
    const TimeValue duration = GetMovieDuration(movie);
    while (!s.allQueued && s.queued - played < kLead) {
        // Worked out from the total of frames rather than added up, so rounding does not build up.
        // At a time scale of 600, 4800 frames are 60 units.
        const auto at = static_cast<TimeValue>(std::llround(static_cast<double>(s.framesQueued) * unitsPerSample));
        if (at >= duration) {
            s.allQueued = true;
            break;
        }
        const auto left = static_cast<long>(std::ceil(static_cast<double>(duration - at) / unitsPerSample));
        const long frames = std::clamp(left, 1L, kChunk);
        std::vector<float> mix(static_cast<size_t>(frames) * 2);
        KSMixMovieSound(movie, at, frames, kRate, 2, mix.data());
        auto buffer = SndMakeQueuedBuffer(mix.data(), frames, 2, kRate);
        if (!SndQueueBuffer(s.channel, *buffer, &s.played)) {
            s.allQueued = true;
            break;
        }
        s.buffers.push_back(std::move(buffer));
        ++s.queued;
        s.framesQueued += frames;
    }
    if (s.allQueued && s.played.load() >= s.queued) {
        // stop destroys the State that s refers to, so s is not used after it. The handler comes
        // last and finds the preview stopped.
        stop();
        if (mFinished)
            mFinished();
    }
}
