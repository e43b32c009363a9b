/*
 * Pure calculations for an automatic movie run: camera states, disk need, clip and song limits,
 * chapter placing, volume drawing and the fitting of two texts. The free functions keep no state
 * and answer from their arguments alone. ChapterPlaces does hold state, a sorted list of frames: a
 * caller asks allows about a frame and then enters it with add, which makes no check of its own.
 */
#include "capture/autoreel/KXAutoreelRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace KXAutoreelRules {

bool isAcceptableCameraState(int32_t state)
{
    switch (state) {
    case 0:
    case 1:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
        return false;
    default:
        return true;
    }
}

bool isRecordingModeState(int32_t state)
{
    return (state >= 11 && state <= 14) || state == 16;
}

double neededSeconds(bool addTransitions, int64_t addedClips)
{
    // Five added clips have four gaps, so 37.5 + 4 = 41.5 seconds; with one clip or none the
    // minimum stands.
    double seconds = kMinimumMovieSeconds;
    if (addTransitions && addedClips > 1)
        seconds += static_cast<double>(addedClips - 1);
    return seconds;
}

int64_t tinyClipFrames(double frameRate)
{
    // The cast drops the fraction: at 25 frames a second, 68.75 becomes 68.
    return static_cast<int64_t>(kTinyClipSeconds * frameRate);
}

size_t songsToKeep(const std::vector<int64_t>& durationsMs, int64_t movieMs)
{
    int64_t left = movieMs;
    for (size_t i = 0; i < durationsMs.size(); ++i) {
        // For a movie of 60000 ms and songs of 40000, 20000 and 30000 ms, what is left goes to
        // 20000 and then 0, so two songs are kept.
        left -= durationsMs[i];
        if (left <= 0)
            return i + 1;
    }
    return durationsMs.size();
}

float volumeTarget(float volume)
{
    // Above 1.0 the result falls as the volume rises: 1.25 gives 0.5 and 1.5 gives 0.
    return volume > 1.0f ? 2.0f * (1.5f - volume) : volume;
}

float volumeAt(float target, uint32_t elapsedTicks)
{
    const uint32_t ticks = std::min(elapsedTicks, kVolumeDrawTicks);
    return 1.0f - (1.0f - target) * static_cast<float>(ticks) / static_cast<float>(kVolumeDrawTicks);
}

ChapterPlaces::ChapterPlaces(std::vector<int32_t> frames, int32_t framesPerSecond)
    : mFrames(std::move(frames)), mFramesPerSecond(framesPerSecond)
{
    std::sort(mFrames.begin(), mFrames.end());
}

bool ChapterPlaces::allows(int32_t frame) const
{
    if (frame < mFramesPerSecond)
        return false;
    // With 97 chapters present a 98th is still allowed.
    if (static_cast<int64_t>(mFrames.size()) > kMaxChaptersBeforeAdding)
        return false;
    // The first chapter at or after a second before the frame is the only
    // one that can lie within a second of it on either side.
    const int64_t from = static_cast<int64_t>(frame) - mFramesPerSecond;
    const auto nearest = std::lower_bound(mFrames.begin(), mFrames.end(), from,
                                          [](int32_t chapter, int64_t value) { return chapter < value; });
    // For frame 100 at 25 frames a second, chapters at 75 and 125 block it, while 74 and 126 do
    // not.
    return nearest == mFrames.end() || *nearest > static_cast<int64_t>(frame) + mFramesPerSecond;
}

void ChapterPlaces::add(int32_t frame)
{
    mFrames.insert(std::upper_bound(mFrames.begin(), mFrames.end(), frame), frame);
}

std::string titleForPlugin(const std::string& text)
{
    if (text.size() <= kMaxTitleBytes)
        return text;
    // The text is longer than the cut here, so text[cut] exists. A three-byte character starting
    // at byte 253 moves the cut back to 253.
    size_t cut = kMaxTitleBytes;
    // The byte at the cut begins the first character left out; while it
    // continues a character, that character started before the cut.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string playlistLine(const std::vector<std::string>& titles, float fieldWidth, const std::string& separator,
                         const std::string& trailerFormat, const std::function<float(const std::string&)>& width)
{
    auto trailer = [&](size_t count) {
        char text[256];
        std::snprintf(text, sizeof text, trailerFormat.c_str(), static_cast<int>(count));
        return std::string(text);
    };
    // The real count is not known yet, so a two-digit one is measured in its place. A field 103
    // wide with a trailer of 60 gives (300 - 60) * 0.8 = 192.
    const float room = ((fieldWidth - 3.0f) * 3.0f - width(trailer(88))) * 0.8f;
    const float separatorWidth = width(separator);
    std::string line;
    float used = 0;
    for (size_t i = 0; i < titles.size(); ++i) {
        const bool last = i + 1 == titles.size();
        const float titleWidth = width(titles[i]);
        if (used + titleWidth >= room) {
            if (!last)
                line += trailer(titles.size() - i);
            break;
        }
        line += titles[i];
        used += titleWidth;
        if (!last) {
            line += separator;
            used += separatorWidth;
        }
    }
    return line + ".";
}

} // namespace KXAutoreelRules
