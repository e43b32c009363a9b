#include "shell/KXMonitorPlayback.h"

#include "shell/KXPreferences.h"

#include <algorithm>

int64_t KXPlayStartTime(int32_t frame, int64_t movieDuration)
{
    const int64_t start = static_cast<int64_t>(std::max(frame, 0)) * 100;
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
