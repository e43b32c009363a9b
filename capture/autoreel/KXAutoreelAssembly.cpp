// The automatic movie's editing steps after the capture: each works on the
// clips the run added to the timeline, through the same operations a user's
// selection and the panes would take, and waits for the renders.
#include "capture/autoreel/KXAutoreelMaker.h"

#include "core/RKClip.h"
#include "core/RKClipTiming.h"
#include "core/RKEditCommands.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"

#include <cstdio>

namespace {

namespace R = KXAutoreelRules;

// Progress calls during the sends to the disc-authoring application, over
// the process's life.
int sShareProgressCalls = 0;

_RKClip* nextClip(_RKClip* clip)
{
    return clip ? static_cast<_RKClip*>(clip->next) : nullptr;
}

_RKClip* timeline()
{
    return RKGetProject()->timelineClips;
}

} // namespace

// Events are handled at least once before the renders are asked about. A cancel ends the wait with
// renders possibly still running, so callers check cancelRequested afterwards.
void KXAutoreelMaker::doRendering()
{
    do {
        mHost.processEvents();
    } while (mHost.rendersInProgress() && !cancelRequested());
}

void KXAutoreelMaker::moveTinyClipsToTrash()
{
    // The clear below acts on the whole selection, so anything left selected from before would be
    // removed with the tiny clips.
    mHost.deselectEverything();
    const int64_t tiny = R::tinyClipFrames(mHost.frameRate());
    bool any = false;
    for (_RKClip* clip = firstNewClip(); clip; clip = nextClip(clip)) {
        // Clips are only marked during the walk and cleared together after it, so the walk never
        // follows a link out of a removed clip. A clip exactly at the limit stays.
        if (RKGetClipPlaybackDuration(clip) < tiny) {
            RKSelectClipInList(clip, timeline());
            any = true;
        }
    }
    if (!any)
        return;
    try {
        RKClearSelectedClips();
    } catch (const RKException& failure) {
        mHost.log("automatic movie: the tiny clips could not be cleared (failure " +
                  std::to_string(static_cast<int>(failure.osStatus)) + ")");
    }
}

bool KXAutoreelMaker::addTitle()
{
    static const std::string kTitlePlugin = "Centered Title";
    // Having no title to add counts as success; in this step false means a cancel.
    if (mChoices.title.empty() || !mHost.hasPlugin(kTitlePlugin))
        return true;
    mHost.setStage(KXAutoreelStage::kAddingTitle);
    // The title goes directly behind the insertion clip, so index 4 gives 5; without such a clip
    // it goes to the front, at 0.
    const int32_t index = mInsertAfterClip ? RKGetListItemIndex(timeline(), mInsertAfterClip) + 1 : 0;
    mHost.applyTitle(kTitlePlugin, mChoices.title, index);
    doRendering();
    mHost.processEvents();
    return !cancelRequested();
}

// The fades are applied even when transitions are switched off, as that choice governs only the
// ones between clips. A cancel in one step skips the rest.
bool KXAutoreelMaker::addTransitions()
{
    mHost.setStage(KXAutoreelStage::kAddingTransitions);
    bool ok = addFadeInTransition();
    if (ok && mChoices.addTransitions)
        ok = addBetweenTransitions();
    if (ok)
        ok = addFadeOutTransition();
    return ok;
}

bool KXAutoreelMaker::addFadeInTransition()
{
    _RKClip* clip = firstNewClip();
    // After addTitle the first new clip can be the title; the fade then goes on the clip behind
    // it, or nowhere if there is none.
    if (clip && clip->kind == kRKTitleClip)
        clip = nextClip(clip);
    if (clip) {
        mHost.deselectEverything();
        RKSelectClipInList(clip, timeline());
        mHost.applyTransition("TX FadeIn", "", R::kFadeInSpeed);
        doRendering();
        mHost.processEvents();
    }
    return !cancelRequested();
}

bool KXAutoreelMaker::addBetweenTransitions()
{
    _RKClip* first = firstNewClip();
    // By now the title and the fade-in may stand at the front in either order, so both kinds are
    // skipped until a real clip turns up.
    while (first && (first->kind == kRKTransitionClip || first->kind == kRKTitleClip))
        first = nextClip(first);
    if (first && first->next) {
        if (mChoices.randomTransitions) {
            // Each pair of neighbours gets a pick of its own; the list grows
            // by the transition put between them.
            for (_RKClip* clip = first; clip && clip->next;) {
                // The neighbour is found before the new transition enters the list, and the walk
                // then moves on to it. With clips A, B, C the pairs are A-B and B-C, and the
                // inserted transitions are never taken as clips.
                _RKClip* following = nextClip(clip);
                while (following && following->kind == kRKTransitionClip)
                    following = nextClip(following);
                if (!following)
                    break;
                mHost.deselectEverything();
                RKSelectClipInList(clip, timeline());
                RKSelectClipInList(following, timeline());
                mHost.applyTransition("", mHost.randomTransition(mChoices), R::kBetweenSpeed);
                clip = following;
            }
        } else {
            // One name serves all the gaps, so the whole run is selected and the transition
            // applied in a single call.
            mHost.deselectEverything();
            for (_RKClip* clip = first; clip; clip = nextClip(clip))
                RKSelectClipInList(clip, timeline());
            mHost.applyTransition("", mChoices.transitionName, R::kBetweenSpeed);
        }
        doRendering();
        mHost.processEvents();
    }
    return !cancelRequested();
}

bool KXAutoreelMaker::addFadeOutTransition()
{
    // This is the end of the whole timeline, which may be an older clip when the new ones were
    // inserted further forward.
    auto* last = static_cast<_RKClip*>(RKGetLastListItem(timeline()));
    if (!last || RKIsBlackClip(last) || last->kind == kRKTitleClip)
        return !cancelRequested();
    mHost.deselectEverything();
    RKSelectClipInList(last, timeline());
    mHost.applyTransition("TX FadeOut", "", R::kFadeOutSpeed);
    doRendering();
    mHost.processEvents();
    return !cancelRequested();
}

bool KXAutoreelMaker::addMusic()
{
    if (mChoices.playlist.empty())
        return !cancelRequested();
    const int64_t movieMs = mHost.timelineMovieMilliseconds();
    mHost.setStage(KXAutoreelStage::kAddingMusic);
    std::vector<int64_t> durations;
    for (const KXAutoreelSong& song : mChoices.playlist)
        durations.push_back(song.durationMs);
    // Songs are dropped from the end of the playlist, and the shortened list stays in mChoices,
    // where adjustVolume later looks to see whether there is music.
    mChoices.playlist.resize(R::songsToKeep(durations, movieMs));
    mHost.showTimeline();
    waitForSeconds(R::kViewModePauseSeconds);
    _RKClip* first = mInsertAfterClip ? nextClip(mInsertAfterClip) : nullptr;
    mHost.setPlayHead(first ? static_cast<int32_t>(RKGetClipStartFrame(timeline(), first, 0)) : 0, 2);
    // The length is read before the songs are imported, so that music running past the picture
    // cannot move the point where the fade is set.
    const int64_t movieEnd = RKGetMovieLength(true);
    mHost.importSongs(mChoices.playlist);
    mHost.fadeOutAudioClip(static_cast<int32_t>(movieEnd + R::kMusicBeyondEndFrames));
    return !cancelRequested();
}

bool KXAutoreelMaker::adjustVolume()
{
    const float volume = mChoices.volume;
    if (volume == 1.0f || mChoices.playlist.empty())
        return true;
    mHost.setUpperText("autoreel-adjustingVolume");
    const float target = R::volumeTarget(volume);
    mHost.beginVolumeDrag(volume > 1.0f);
    const uint32_t start = mHost.ticks();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 32. A cancel does not break the loop, so a drag once begun is always ended.
    for (uint32_t elapsed = 0; elapsed < R::kVolumeDrawTicks; elapsed = mHost.ticks() - start) {
        mHost.dragVolume(R::volumeAt(target, elapsed));
        mHost.processEvents();
        mHost.sleepMilliseconds(R::kVolumeStepMilliseconds);
    }
    // The last step of the loop may fall short of the full time, so the end of the drag sets the
    // target itself.
    mHost.endVolumeDrag(target);
    return !cancelRequested();
}

bool KXAutoreelMaker::addChapterMarkers()
{
    // Rounds to whole frames: 29.97 becomes 30, where plain truncation would give 29.
    const int32_t fps = static_cast<int32_t>(mHost.frameRate() + 0.5);
    // The movie's chapters are read once; the ones this step adds join
    // them as it goes. The scenes' start frames are counted along the list.
    R::ChapterPlaces places(mHost.chapterFrames(), fps);
    _RKClip* clip = firstNewClip();
    int64_t start = clip ? RKGetClipStartFrame(timeline(), clip, 0) : 0;
    int scene = 1;
    // The start advances in the loop header, so clips skipped by continue still count. Lengths 90,
    // 30 and 60 from frame 0 start at 0, 90 and 120, whichever of them get a chapter.
    for (; clip; start += RKGetClipPlaybackDuration(clip), clip = nextClip(clip)) {
        const RKClipKind kind = clip->kind;
        if (kind == kRKStillClip || kind == kRKTransitionClip || kind == kRKTitleClip || kind == kRKPanZoomClip)
            continue;
        if (clip->filteredClips)
            continue;
        // A chapter's place is kept in 32 bits, as the chapter list keeps it.
        const auto frame = static_cast<int32_t>(start);
        if (!places.allows(frame))
            continue;
        mHost.addChapter(clip, scene);
        // The new place is recorded so that later scenes are tested against it too; the scene
        // number rises only here, so the numbering has no gaps.
        places.add(frame);
        ++scene;
    }
    return true;
}

// A failed or cancelled send still returns true, as the movie is already finished in the project.
bool KXAutoreelMaker::doSharing()
{
    if (!mChoices.sendToDiscAuthoring)
        return true;
    mHost.setStage(KXAutoreelStage::kSending);
    if (!mHost.sendToDiscAuthoring([this] { return handleShareProgress(); })) {
        mHost.log("automatic movie: the movie was not handed to the disc-authoring application");
        // A cancel during the send is the user's own choice; any other
        // failure is told, the movie staying in the project.
        if (!cancelRequested())
            mHost.runAlert("autoreel-CantSendAlert-Title", "autoreel-CantSendAlert-Message", "", "");
    }
    return true;
}

// Runs repeatedly during the send. Events are handled before the cancel is read, so a cancel
// arriving among them is answered by this same call.
int32_t KXAutoreelMaker::handleShareProgress()
{
    ++sShareProgressCalls;
    char text[48];
    std::snprintf(text, sizeof text, "Called %d times", sShareProgressCalls);
    mHost.setLowerText(text);
    mHost.processEvents();
    return cancelRequested() ? R::kModalSessionAborted : R::kModalSessionContinues;
}

int KXAutoreelMaker::shareProgressCalls()
{
    return sShareProgressCalls;
}
