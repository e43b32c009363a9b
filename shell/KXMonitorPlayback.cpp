/*
 * Converts between project frames and movie time, chooses how often the play head is updated, and
 * reads or changes the project's track mutes. Times are computed in 64 bits and clamped before
 * they are narrowed to a 32-bit play head. Reading and setting a mute go through one tag lookup,
 * so both accept the same tags.
 */
#include "shell/KXMonitorPlayback.h"

#include "shell/KXPreferences.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKUndo.h"

#include <algorithm>

int64_t KXPlayStartTime(int32_t frame, int64_t movieDuration)
{
    const int64_t start = static_cast<int64_t>(std::max(frame, 0)) * 100;
    // In a movie of 1000 units, frame 7 starts at 700, while frame 8 gives 800, which is not below
    // 800, and starts at 0.
    return start < movieDuration - 200 ? start : 0;
}

std::vector<int32_t> KXMutedAudioBars(const _RKProject* project, bool shelfSelection)
{
    std::vector<int32_t> bars;
    if (!project || shelfSelection)
        return bars;
    if (project->videoTrackMuted)
        bars.push_back(255);
    if (project->audioTrack1Muted)
        bars.push_back(1);
    if (project->audioTrack2Muted)
        bars.push_back(0);
    return bars;
}

int16_t KXMasterMovieVolume()
{
    return static_cast<int16_t>(std::clamp(KXPreferences::masterVolumeLevel(), -32768, 32767));
}

int64_t KXMovieTimeForPlayHead(int32_t playHead, int32_t offset, int64_t movieDuration)
{
    const int64_t time = (static_cast<int64_t>(playHead) - offset) * 100;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    return std::clamp<int64_t>(time, 0, std::max<int64_t>(movieDuration, 0));
}

int64_t KXMovieStartTimeForPlayHead(int32_t playHead, int64_t movieDuration)
{
    const int64_t time = std::max<int64_t>(playHead, 0) * 100;
    return time < movieDuration ? time : std::max<int64_t>(movieDuration - 100, 0);
}

int32_t KXPlayHeadForMovieTime(int64_t movieTime, int32_t offset)
{
    // The division drops a part frame: time 250 with offset 10 gives frame 12.
    const int64_t frame = movieTime / 100 + offset;
    return static_cast<int32_t>(std::clamp<int64_t>(frame, 0, INT32_MAX));
}

int32_t KXOffsetOfFirstSelectedClip(const _RKClip* list)
{
    int64_t offset = 0;
    for (const _RKListBaseItem* item = list; item; item = item->next) {
        // Tested before the addition, so the selected clip's own length is not counted.
        if (item->selected)
            return static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
        offset += RKGetClipPlaybackDuration(static_cast<const _RKClip*>(item));
    }
    return 0;
}

double KXPlayHeadTimerInterval(bool midSpeedMachine, int64_t clockRate, long simultaneousSoundTracks,
                               bool exportingToCamera)
{
    if (exportingToCamera && !midSpeedMachine)
        return 0.0;
    if (midSpeedMachine)
        return clockRate > 989999999 ? (simultaneousSoundTracks <= 5 ? 1.0 / 30.0 : 0.1) : 0.25;
    return simultaneousSoundTracks <= 4 ? 0.25 : 0.5;
}

namespace {

uint8_t* muteFlag(_RKProject* project, int32_t tag)
{
    switch (tag) {
    case 0:
        return &project->audioTrack2Muted;
    case 1:
        return &project->audioTrack1Muted;
    case -1:
        return &project->videoTrackMuted;
    default:
        return nullptr;
    }
}

} // namespace

bool KXTrackMuted(const _RKProject* project, int32_t tag)
{
    // The cast only lets the lookup be shared; the flag is just read here.
    const uint8_t* flag = project ? muteFlag(const_cast<_RKProject*>(project), tag) : nullptr;
    return flag && *flag != 0;
}

bool KXSetTrackMuted(_RKProject* project, int32_t tag, bool mute)
{
    uint8_t* flag = project ? muteFlag(project, tag) : nullptr;
    // An unknown tag or an unchanged flag leaves before an undo step is recorded.
    if (!flag || (*flag != 0) == mute)
        return false;
    // Recorded while the flag still holds its old value.
    RKRecordUndoStep(kKXMuteTrackUndoStep);
    *flag = mute ? 1 : 0;
    RKUpdateDocumentEditedState();
    return true;
}
