/*
 * Builds a text snapshot of the whole project on a repeating timer and prints it when it differs
 * from the last one printed. Comparing text means a change is noticed only if it alters a printed
 * field, and one made and undone between two ticks goes unseen.
 */
#include "TimelineTrace.h"

#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKProject.h"
#include "platform/loom/foundation/LMArray.h"
#include "platform/loom/foundation/LMString.h"
#include "platform/loom/runloop/LMRunLoop.h"
#include "platform/loom/runloop/LMTimer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string nameOf(LMString* name)
{
    return name ? name->utf8() : std::string();
}

// The text brings its own leading space, so callers can append it blindly: three markers give "
// chapters 3", and none or a null array give nothing.
std::string count(const char* what, LMMutableArray* markers)
{
    if (!markers || markers->count() == 0)
        return {};
    return " " + std::string(what) + " " + std::to_string(markers->count());
}

std::string describe(const _RKProject* project)
{
    std::string text = "timeline: video";
    for (auto* item = static_cast<_RKListBaseItem*>(project->timelineClips); item; item = item->next) {
        auto* clip = static_cast<_RKClip*>(item);
        text += " | " + std::to_string(clip->kind) + " " + nameOf(clip->name) + " " + std::to_string(clip->inPoint) +
                "-" + std::to_string(clip->outPoint);
        if (clip->reverseDirection)
            text += " reversed";
        // Only a speed of exactly 0 is left out. std::to_string writes six decimals, so 2 appears
        // as "speed 2.000000".
        if (clip->clipSpeed != 0.0f)
            text += " speed " + std::to_string(clip->clipSpeed);
        text += count("chapters", clip->chapterMarkers);
    }
    text += "\ntimeline: audio";
    for (auto* item = static_cast<_RKListBaseItem*>(project->audioClips); item; item = item->next) {
        auto* clip = static_cast<_RKAudioClip*>(item);
        text += " | " + std::to_string(clip->track) + " " + nameOf(clip->name) + " " + std::to_string(clip->startFrame) +
                " " + std::to_string(clip->inPoint) + "-" + std::to_string(clip->outPoint) +
                count("envelope", clip->volumeMarkers) + count("chapters", clip->chapterMarkers);
    }
    text += "\ntimeline: head " + std::to_string(project->playHead) + "\n";
    return text;
}

} // namespace

void TraceTimelineIfAsked()
{
    if (!std::getenv("TORVEL_TRACE_TIMELINE"))
        return;
    // Both statics must outlive this function, since the timer's callback goes on using the last
    // text. They are set up once, so a second call makes no second timer.
    static std::string last;
    static LMRef<LMTimer> timer = LMTimer::timerWithTimeInterval(
        0.25,
        [](LMTimer*) {
            const _RKProject* project = RKGetProject();
            std::string now = project ? describe(project) : std::string("timeline: none\n");
            // The last text starts empty and a snapshot never is, so the first tick prints even
            // when no project is open.
            if (now == last)
                return;
            last = std::move(now);
            std::fputs(last.c_str(), stderr);
            std::fflush(stderr);
        },
        true);
    // Also while a menu is tracked or a panel runs.
    LMRunLoop& loop = LMRunLoop::currentRunLoop();
    // One timer is added to all three modes, so the modes share a single schedule and a single
    // last text.
    loop.addTimer(timer.get(), LMDefaultRunLoopMode);
    loop.addTimer(timer.get(), LMEventTrackingRunLoopMode);
    loop.addTimer(timer.get(), LMModalPanelRunLoopMode);
}
