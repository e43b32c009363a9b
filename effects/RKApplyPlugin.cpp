// Applying a plug-in to the selection, the placeholder clip and its naming,
// and the re-application of transition clips.
#include "effects/RKApplyPlugin.h"

#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKAudioClip.h"
#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKCoreState.h"
#include "core/RKEditSurgery.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "core/RKUndo.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoBridge.h"
#include "platform/loom/foundation/LMArray.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKEffectRender.h"
#include "effects/RKFilterSettings.h"
#include "effects/RKGraphics.h"
#include "effects/RKHostProcs.h"
#include "effects/RKPluginCall.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKPluginLists.h"
#include "effects/RKSourceAudio.h"
#include "effects/RKTitleSettings.h"
#include "effects/RKTransitionSettings.h"
#include "platform/flint/FourCharCode.h"
#include "platform/gfx/GWorld.h"
#include "platform/gfx/InkPort.h"
#include "platform/media/KSMovies.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kApplyModule = "Sources/Effects/RKApplyPlugin";
// Durations are compared with >=, so 107999 frames is the longest effect accepted and 108000 is
// already refused.
constexpr std::int32_t kRKLongestClip = 108000;

// Why the latest RKApplyPluginToSelection refused, for callers that see just a silent exception.
// It goes back to 0 at the start of each call and is set right before the refusal is thrown, so a
// failure for another reason, such as a missing neighbour, leaves it 0.
std::int16_t gRKLastApplyCode = 0;

// For refusals the user has already been told about, or that the caller learns from the apply
// code. The silent mark makes the handler in RKApplyPluginToSelection skip its alert; the
// exception itself still reaches the caller.
[[noreturn]] void RKThrowSilent(const char* message)
{
    RKException failure{};
    failure.failureMode = kRKOSStatusFailure;
    failure.errorMessage = message;
    failure.moduleName = kApplyModule;
    failure.silent = 1;
    throw failure;
}

// A negative index stands for "no clip". RKNeighbours relies on this when it asks for the item
// before index 0.
_RKClip* RKItemAt(_RKClip* list, std::int16_t index)
{
    return index < 0 ? nullptr : static_cast<_RKClip*>(RKGetNthListItem(list, index));
}

// Treats the index as an insertion point between two clips. In a list of three, index 1 gives
// items 0 and 1, index 0 gives no clip before, and an index past the end, such as 5, gives the
// last clip and no clip after.
void RKNeighbours(_RKClip* list, std::int16_t index, _RKClip** before, _RKClip** after)
{
    const auto count = static_cast<std::int32_t>(RKCountListItems(list));
    if (index - 1 >= count || index > count) {
        *before = static_cast<_RKClip*>(RKGetLastListItem(list));
        *after = nullptr;
        return;
    }
    *before = RKItemAt(list, static_cast<std::int16_t>(index - 1));
    *after = RKItemAt(list, index);
}

// A missing clip counts as 0 frames, so the length tests can run without checking for null first.
std::int32_t RKPlayed(const _RKClip* clip)
{
    return clip ? static_cast<std::int32_t>(RKGetClipPlaybackDuration(clip)) : 0;
}

std::int32_t RKStartOf(_RKClip* list, _RKClip* clip)
{
    return static_cast<std::int32_t>(RKGetClipStartFrame(list, clip, 0));
}

// hh:mm:ss:ff of a frame count at the project's rate.
std::string RKTimeCode(std::int32_t frames)
{
    // The rate is rounded to whole frames per second, and the lower limit of 1 keeps the divisions
    // below from dividing by zero. At 29.97 the divisor is 30, so 1799 frames reads 00:59:29.
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    const int perSecond = std::max(1, static_cast<int>(rate + 0.5));
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / perSecond / 60, frames / perSecond % 60,
                  frames % perSecond);
    return text;
}

// Puts the time code of one frame more than count in place of the first %@ of the localized
// message. A message without the placeholder is shown as it is, and a missing one gives an empty
// text.
void RKShowTimingPanel(std::int16_t code, std::int32_t count)
{
    LMRef<LMString> format = RKShell().localizedStringFromEnumeration("alertStrings", code);
    std::string text = format ? format->utf8() : std::string();
    const std::string timeCode = RKTimeCode(count + 1);
    const auto at = text.find("%@");
    if (at != std::string::npos)
        text.replace(at, 2, timeCode);
    RKShell().KXRunAlertPanel(LMString::stringWithUTF8String(text.c_str()).get(), LMString::string("").get(), nullptr,
                              nullptr, nullptr);
    if (code == kRKApplyAfterTooShort || code == kRKApplyBothTooShort)
        KXNotifyListChanged(&RKGetProject()->timelineClips);
}

// A range test, so it depends on the transition kinds keeping consecutive values with AtStart
// first and AtEnd last.
bool RKIsTransitionKind(std::uint8_t kind)
{
    return kind >= kRKPluginKindTransitionAtStart && kind <= kRKPluginKindTransitionAtEnd;
}

} // namespace

// Recognises the speed effect by its programmer name rather than the name shown in menus. A null
// plug-in, or one without such a name, is simply not the speed effect.
bool RKIsSpeedPlugin(const _PluginRec* plugin)
{
    LMString* name = plugin ? RKGetPluginProgrammerName(plugin) : nullptr;
    return name && name->utf8() == "Fast_Slow_Reverse";
}

std::int16_t RKGetLastApplyCode() { return gRKLastApplyCode; }

// Finds the clips around the index, then fills a parameter block with the effect's start, picture
// size and, from the plug-in's own answer, the frames it wants. The caller owns the returned
// block; every failure after its allocation that is handled here disposes of it before throwing.
_PluginParams* RKPrepareEffectParams(_PluginRec* plugin, _RKClip** list, std::int16_t index, _RKClip* settingsClip,
                                     _RKClip** beforeOut, _RKClip** afterOut, std::int32_t requestedFrames)
{
    _RKClip* before = nullptr;
    _RKClip* after = nullptr;
    RKNeighbours(*list, index, &before, &after);
    *beforeOut = before;
    *afterOut = after;
    // With nothing after the insertion point a title is drawn over black. Another kind of plug-in
    // can still work on the clip before, so it is refused only when that is missing too. This runs
    // before the block is allocated, so the throw has nothing to release.
    if (!after) {
        if (plugin->kind == kRKPluginKindTitle)
            gRKCurrentTitleInfo->overBlack = 1;
        else if (!before)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kApplyModule, __LINE__);
    }
    _PluginParams* params = RKNewPluginParams();
    params->frameOffset = 0;
    params->frameCount = 0;
    params->startFrame = RKTimeline().KXGetPlayHead();
    params->requestedFrames = requestedFrames;
    // The effect starts where the clip after it starts or, at the end of the list, where the clip
    // before it ends. RKApplyPluginToSelection later moves this back by the frames taken from the
    // clip before.
    params->startFrame = after ? RKStartOf(*list, after) : RKStartOf(*list, before) + RKPlayed(before);
    params->destRect.top = 0;
    params->destRect.left = 0;
    params->destRect.bottom = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoHeight());
    float width = static_cast<float>(RKMediaLayer().KXGetVideoWidth());
    // Titles take their width from the full-resolution display size; the height that comes with it
    // is dropped, and destRect.bottom keeps the project's video height.
    if (plugin->kind == kRKPluginKindTitle) {
        float height = 0;
        KXGetVideoSizeForFullResolutionDisplay(true, false, &width, &height);
    }
    params->destRect.right = static_cast<std::int16_t>(width);
    std::int32_t answer = 0;
    // A plug-in for which RKIsPluginLoaded holds is not asked for its information.
    // RKApplyPluginToSelection fills in its kind and lengths from the requested frames instead.
    if (!RKIsPluginLoaded(plugin)) {
        RKPluginTransitionInfo* override = settingsClip && settingsClip->effect ? settingsClip->effect->transitionInfo
                                                                                : nullptr;
        // The settings clip's transition settings stand in for the current ones just while the
        // plug-in answers. They are withdrawn right after the call so that later calls do not pick
        // them up.
        RKSetTransitionInfoOverride(override);
        answer = RKCallPlugin(plugin, nullptr, params, kRKPluginMessageGetInfo);
        RKSetTransitionInfoOverride(nullptr);
    }
    try {
        RKEnsureDiskSpaceForFrames(params->duration);
    } catch (const RKException&) {
        RKDisposePluginParams(params);
        throw;
    }
    // A length of 0 passes; a negative one is treated like an error answer from the plug-in.
    if (answer != 0 || params->duration < 0) {
        RKDisposePluginParams(params);
        RKThrowFailure(kRKBadArgumentFailure, answer, nullptr, kApplyModule, __LINE__);
    }
    return params;
}

// Disposes of effects and of the pieces they replaced, so it must be given a private copy of a
// list, as RKApplyPluginToSelection does with sourceClips, and not the project's own. The speed
// effect is left on its clip; other filters go.
void RKStripClipListEffects(_RKClip* first)
{
    for (_RKClip* clip = first; clip; clip = static_cast<_RKClip*>(clip->next)) {
        if (clip->effect)
            RKDisposeEffect(clip->effect);
        clip->effect = nullptr;
        if (clip->filterEffect && !RKIsSpeedPlugin(clip->filterEffect->plugin)) {
            RKDisposeEffect(clip->filterEffect);
            clip->filterEffect = nullptr;
        }
        RKDisposeClipList(&clip->replacedClips);
        RKDisposeClipList(&clip->filteredClips);
    }
}

// Gives the clip its kind and name by the plug-in's item type. A filter takes both from the clip
// it is applied to, so the result still appears as that clip; with no such clip it gets the
// plug-in's menu name and keeps its kind.
void RKNameEffectClip(_RKClip* target, _RKClip* after, _PluginRec* plugin, RKEffectRecord* effect)
{
    switch (plugin->itemType) {
    case kRKTransitionPluginItem:
        target->kind = kRKTransitionClip;
        RKSetClipName(RKGetPluginMenuName(plugin), target);
        return;
    case kRKTitlePluginItem: {
        target->kind = kRKTitleClip;
        const _RKPluginTitleInfo* info = effect->titleInfo;
        const _PluginParams* params = effect->renderState ? effect->renderState->params : nullptr;
        // A title clip is named after the first text pair: its title or, if that is null or empty,
        // its subtitle. Without pairs or parameters, or in text mode 4, the menu name is used.
        if (params && params->textMode != 4 && info && info->pairCount > 0 && info->pairs) {
            const char* title = info->pairs[0].title;
            const char* text = title && *title ? title : info->pairs[0].subTitle;
            RKSetClipName(LMString::stringWithUTF8String(text ? text : "").get(), target);
        } else {
            RKSetClipName(RKGetPluginMenuName(plugin), target);
        }
        return;
    }
    default:
        if (after) {
            target->kind = after->kind;
            RKSetClipName(after->name, target);
        } else {
            RKSetClipName(RKGetPluginMenuName(plugin), target);
        }
    }
}

// Builds the clip that stands in the list while the render fills the target clip T. It is a
// duplicate of T with the full length, a copy of the effect, the replaced pieces and a small
// picture. The effect must already have its render state and target clip. The caller owns the
// result; after an RKException it has been disposed of.
_RKClip* RKMakeRenderPlaceholderClip(_PluginRec* plugin, _PluginParams* params, RKEffectRecord* effect,
                                     std::int32_t before, std::int32_t after, LMString* name)
{
    RKAssertNotNull(effect, kApplyModule, __LINE__);
    RKAssertNotNull(effect->renderState, kApplyModule, __LINE__);
    RKAssertNotNull(effect->renderState->clip, kApplyModule, __LINE__);
    _RKClip* T = effect->renderState->clip;
    _RKClip* P = RKDuplicateClip(T);
    try {
        P->clipFileRef = nullptr;
        effect->renderState->clipID = P->uniqueID;
        // T still has an out point of 0 here, so the length has to come from the parameter block.
        RKChangeClipOutPoint(P, P->inPoint + params->frameCount);
        RKEffectRecord* E = RKCopyEffect(effect);
        P->framesTakenBefore = before;
        P->framesTakenAfter = after;
        P->volume = T->volume;
        P->reverseDirection = T->reverseDirection;
        P->clipSpeed = T->clipSpeed;
        P->thumb = T->thumb;
        P->selected = 1;
        P->runtimeState.flags |= kRKClipRendering;
        RKSetClipName(name, P);
        // Only RKAttachCurrentSettings' filter case sets filterInfo, so its presence tells a
        // filter from a title or transition. A filter goes into filterEffect, which leaves an
        // effect the clip already has, such as the transition being filtered, in place.
        const bool filter = effect->filterInfo != nullptr;
        RKEffectRecord*& slot = filter ? P->filterEffect : P->effect;
        if (slot)
            RKDisposeEffect(slot);
        slot = E;
        if (effect->replacedClips) {
            if (!E->replacedClips)
                RKCopyClipListInto(effect->replacedClips, &E->replacedClips);
            _RKClip** pieces = filter ? &P->filteredClips : &P->replacedClips;
            RKDisposeClipList(pieces);
            RKCopyClipListInto(effect->replacedClips, pieces);
        }
        // The place-holder picture.
        CGrafPtr port = nullptr;
        GDHandle device = nullptr;
        // The caller's port and device are saved here, because drawing the small picture switches
        // to another world.
        GetGWorld(&port, &device);
        RKPluginFrame* frame = RKNewPluginFrame(80, 60, 32);
        std::int32_t answer = 0;
        // Without memory for the small frame the clip is still made, just without a new picture:
        // answer stays 0 and nothing is thrown.
        if (frame) {
            _PluginParams* block = E->renderState ? E->renderState->params : nullptr;
            if (block) {
                block->destWorld = frame->world;
                block->destRect = RKPluginRect{frame->bounds.top, frame->bounds.left, frame->bounds.bottom,
                                               frame->bounds.right};
                block->placeHolderFrame = P->thumb;
                block->preview = 1;
            }
            RKSwitchGWorld(frame->world, nullptr);
            const RGBColor black{0, 0, 0};
            RGBBackColor(&black);
            EraseRect(&frame->bounds);
            RKRestoreGWorld(port, device);
            if (block && !RKIsPluginLoaded(plugin))
                answer = RKCallPlugin(plugin, E, block, kRKPluginMessagePlaceHolder);
            // The world is about to pass to the clip or be disposed of with the frame, so the
            // block must not keep pointing to it.
            if (block) {
                block->destWorld = nullptr;
                block->preview = 0;
            }
            if (answer == 0) {
                if (P->thumbnailWorld)
                    DisposeGWorld(P->thumbnailWorld);
                // Ownership of the world moves to the clip. Clearing frame->world keeps the
                // disposal of the frame below from freeing it.
                P->thumbnailWorld = frame->world;
                frame->world = nullptr;
            }
            RKDisposePluginFrame(frame);
            RKRestoreGWorld(port, device);
        }
        // The plug-in's error is held until here, so the frame is disposed of and the port
        // restored before the throw.
        if (answer != 0)
            RKThrowFailure(kRKBadArgumentFailure, answer, nullptr, kApplyModule, __LINE__);
    } catch (const RKException&) {
        DisposeClip(P);
        throw;
    }
    return P;
}

// Copies the current settings into the effect, so changing them afterwards does not alter a render
// that is waiting. Exactly one of the three info fields is filled, and RKMakeRenderPlaceholderClip
// later reads filterInfo to choose the slot.
void RKAttachCurrentSettings(RKEffectRecord* effect, const _PluginRec* plugin)
{
    switch (plugin->itemType) {
    case kRKTitlePluginItem:
        effect->titleInfo = RKNewTitleInfoCopy(gRKCurrentTitleInfo);
        break;
    case kRKTransitionPluginItem:
        effect->transitionInfo = RKNewTransitionInfoCopy(&gRKCurrentTransitionInfo);
        break;
    case kRKPluginItem:
        effect->filterInfo = RKNewFilterInfoCopy(&gRKCurrentFilterInfo);
        break;
    default:
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kApplyModule, __LINE__);
    }
}

_RKClip* RKApplyPluginToSelection(_PluginRec* plugin, _RKClip** list, _RKClip* settingsClip, std::int16_t index,
                                  std::int32_t requestedFrames, std::int32_t, bool reportFailures,
                                  RKUndoSnapshot* undoStep, bool showTimingAlert, bool checkOnly, bool autoAdjust)
{
    gRKLastApplyCode = 0;
    if (!plugin || !list)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kApplyModule, __LINE__);
    _PluginParams* params = nullptr;
    RKEffectRecord* effect = nullptr;
    try {
        _RKClip* B = nullptr;
        _RKClip* A = nullptr;
        params = RKPrepareEffectParams(plugin, list, index, settingsClip, &B, &A, requestedFrames);
        const bool builtIn = RKIsPluginLoaded(plugin);
        // These plug-ins were not asked for their lengths, so the requested frame count is used
        // both as the frames taken from the clip after and as the duration.
        if (builtIn) {
            params->kind = kRKPluginKindEffect;
            params->afterFrames = requestedFrames;
            params->duration = requestedFrames;
        } else {
            params->kind = plugin->kind;
        }
        // b and a are the frames taken from the clips before (B) and after (A). They may shrink
        // below, and the cut, the audio pins and T's record all use the shrunk values.
        std::int32_t b = params->beforeFrames;
        std::int32_t a = params->afterFrames;
        const std::int32_t dB = RKPlayed(B);
        const std::int32_t dA = RKPlayed(A);
        const std::uint8_t kind = plugin->kind;
        // A transition at the end or between clips needs the clip before even if it takes no
        // frames from it; the next line does the same for the clip after.
        const bool needBefore = b != 0 || kind == kRKPluginKindTransitionAtEnd || kind == kRKPluginKindTransitionBetween;
        const bool needAfter = a != 0 || kind == kRKPluginKindTransitionAtStart || kind == kRKPluginKindTransitionBetween;
        std::int16_t code = 0;
        std::int32_t shown = 0;
        bool beforeShort = false;
        if (needBefore) {
            if (!B) {
                RKShell().KXAlertWithMessageKey(1, "kAlertNoClipBefore", false);
                RKThrowSilent("can't do this effect");
            }
            // A clip that is still rendering has no finished frames to give. The user is told
            // here, hence the silent throw.
            if (B->runtimeState.flags & kRKClipRendering) {
                RKShell().KXAlertWithText(1, RKShell().localizedStringFromEnumeration("alertStrings", 2).get(), false);
                RKThrowSilent("can't do this effect");
            }
        }
        if (needAfter) {
            if (!A) {
                RKShell().KXAlertWithMessageKey(1, "kAlertNoClipAfter", false);
                RKThrowSilent("can't do this effect");
            }
            if (A->runtimeState.flags & kRKClipRendering) {
                RKShell().KXAlertWithText(1, RKShell().localizedStringFromEnumeration("alertStrings", 2).get(), false);
                RKThrowSilent("can't do this effect");
            }
        }
        // An effect that overlaps its neighbours must leave part of them standing, so they have to
        // be longer than the frames taken. Other effects may run past the clip after into the
        // clips that follow.
        if (params->overlapsNeighbours) {
            if (needBefore) {
                // Chooses which clip sets the shortened length when B is too short. If A is longer
                // than B, yet also shorter than b, and half of A less one frame still fits in B,
                // A's half is used. With b = 30, B 20 and A 24 frames long, that gives 24 / 2 - 1
                // = 11 instead of 9.
                const bool afterHalf = !checkOnly && A && 0 < dA && dA < b && dA > dB && dA / 2 - 1 < dB;
                // Equal lengths count as too short, because the effect would use up the whole
                // clip.
                if (dB <= b) {
                    beforeShort = true;
                    if (checkOnly || !autoAdjust) {
                        code = kRKApplyBeforeTooShort;
                        shown = params->beforeFrames;
                    } else {
                        const std::int32_t n = std::max(0, (afterHalf ? dA : dB) / 2 - 1);
                        params->beforeFrames = n;
                        params->duration = n;
                        // The after side is brought down to the same count so that it does not
                        // exceed the new duration.
                        if (n < a) {
                            params->afterFrames = n;
                            a = n;
                        }
                        b = n;
                    }
                }
            }
            if (needAfter && dA <= a) {
                if (checkOnly || !autoAdjust) {
                    code = beforeShort ? kRKApplyBothTooShort : kRKApplyAfterTooShort;
                    // When both sides are short, the length shown is the mean of the two plus one:
                    // 30 and 20 frames give 26.
                    shown = beforeShort ? (params->beforeFrames + params->afterFrames) / 2 + 1 : params->afterFrames;
                } else {
                    const std::int32_t m = std::max(0, dA / 2 - 1);
                    if (beforeShort) {
                        a = b = std::min(b, m);
                    } else {
                        // Only A was too short. With A 20 frames long and a = 30, m is 9; the
                        // after frames and the duration become 9, and a larger b comes down to 9
                        // as well.
                        params->afterFrames = m;
                        params->duration = m;
                        a = m;
                        if (m < b) {
                            params->beforeFrames = m;
                            b = m;
                        }
                    }
                }
            }
        } else if (needAfter && A) {
            std::int32_t offset = 0;
            // The effect's last frame must lie inside the list. If A starts at frame 100 and a is
            // 50, a clip has to be found at frame 149.
            if (!RKFindClipAtFrame(*list, RKStartOf(*list, A) + a - 1, &offset)) {
                code = kRKApplyPastListEnd;
                shown = params->afterFrames;
            }
            if (dA <= a) {
                // The frames A cannot supply come from the clips behind it. If A has 40 of 100
                // frames, the walk covers the next 60 and refuses if a clip it reaches is still
                // rendering. A code set above is kept.
                std::int32_t remaining = a - dA;
                for (_RKClip* c = static_cast<_RKClip*>(A->next); c && remaining > 0;
                     c = static_cast<_RKClip*>(c->next)) {
                    if ((c->runtimeState.flags & kRKClipRendering) && code == 0) {
                        code = kRKApplyNeighbourRendering;
                        break;
                    }
                    remaining -= RKPlayed(c);
                }
            }
        }
        // Comes last, so it takes the place of a code found earlier.
        if (params->duration >= kRKLongestClip)
            code = kRKApplyTooLong;
        if (code != 0) {
            gRKLastApplyCode = code;
            // A refusal with no frame count to show, such as a neighbour still rendering, brings
            // up no panel; the caller can read it from the apply code.
            if (shown != 0 && showTimingAlert && !checkOnly)
                RKShowTimingPanel(code, shown);
            RKThrowSilent("can't do effect");
        }
        // Nothing has been created and the list is untouched at this point, so the parameter block
        // is the one thing to release.
        if (checkOnly) {
            RKDisposePluginParams(params);
            return nullptr;
        }
        params->frameCount = params->duration;
        // The effect begins inside the clip before: with a start of 100 and b = 15 it starts at
        // frame 85.
        params->startFrame -= b;

        effect = RKNewEffect();
        effect->plugin = plugin;
        effect->renderState = RKNewEffectRenderState();
        effect->renderState->totalFrames = params->duration;
        effect->renderState->params = params;
        // The effect's render state owns the block from here on. Clearing the local pointer keeps
        // the handler below from disposing of it a second time.
        params = nullptr;
        _PluginParams* block = effect->renderState->params;
        RKPluginFrame* scratch = RKEnsureScratchFrame(block->destRect.right, block->destRect.bottom);
        if (!scratch)
            RKThrowFailure(kRKAllocationFailure, 0, nullptr, kApplyModule, __LINE__);
        block->destWorld = scratch->world;
        block->destRect = RKPluginRect{scratch->bounds.top, scratch->bounds.left, scratch->bounds.bottom,
                                       scratch->bounds.right};
        effect->renderState->undoStep = undoStep;
        if (undoStep)
            RKAddUndoReference(undoStep, effect);
        // The render's source is a snapshot of the list taken before the cut below, so it still
        // holds the frames the effect is about to replace. Effects are stripped from the copy
        // alone.
        RKCopyClipListInto(*list, &effect->renderState->sourceClips);
        RKStripClipListEffects(effect->renderState->sourceClips);
        RKAttachCurrentSettings(effect, plugin);
        if (b != 0 || a != 0)
            RKRepinAudioAfterSplit(B, A, b, a);

        // The target clip.
        _RKClip* T = RKMediaLayer().KXCreateClip(1);
        // Stored at once, so the failure path can reach the target clip through the effect.
        effect->renderState->clip = T;
        OSType creator = 0;
        OSType fileType = 0;
        KXGetMovieFileTypeAndCreator(&creator, &fileType);
        if (_RKClip* at = RKItemAt(*list, index)) {
            if (at->kind == kRKTitleClip)
                T->kind = kRKTitleClip;
            T->shelfX = at->shelfX;
            T->shelfY = at->shelfY;
        }
        FLRef file{};
        RKMakeMediaFileForName(RKGetPluginMenuName(plugin), &file, creator, fileType);
        RKSetClipFileFromFLRef(T, &file);
        RKShell().KXMarkFileRefAsMachineGenerated(&file);
        if (T->clipFileRef)
            T->clipFileRef->fileType = fileType;
        RKChangeClipOutPoint(T, 0);
        T->framesTakenBefore = b;
        T->framesTakenAfter = a;
        T->volume = plugin->itemType == kRKTitlePluginItem && gRKCurrentTitleInfo->overBlack ? 0 : 256;
        if (b != 0 && B)
            RKCopyClipSettings(B, T);
        // A's settings are copied after B's, so A's prevail where both clips give frames. The
        // volume is the exception: it becomes the mean, for example 192 for 256 and 128.
        if (a != 0 && A)
            RKCopyClipSettings(A, T);
        if (b != 0 && B && a != 0 && A)
            T->volume = static_cast<std::int16_t>((B->volume + A->volume) / 2);
        // Done after the settings copies, so that neither mark can carry over from a neighbour.
        T->clipFlags &= ~(kRKClipEatenByFilter | kRKClipIsFullColorClip);
        if (T->volumeMarkers)
            T->volumeMarkers->removeAllObjects();
        T->thumb = plugin->itemType == kRKPluginItem && A ? A->thumb : block->placeHolderFrame;
        // Plug-ins that work on DV frames directly need the target's media open before rendering,
        // so a file that will not open stops the work here, before the list is changed.
        if (RKUsesDVFramesDirectly(plugin) && !RKOpenClipMedia(T, 4, false))
            RKThrowFailure(kRKFileIOFailure, 0, "can't open effect media", kApplyModule, __LINE__);
        T->runtimeState.flags |= kRKClipRendering;
        T->selected = 1;
        RKNameEffectClip(T, A, plugin, effect);
        if (plugin->itemType == kRKPluginItem && A) {
            if (A->replacedClips)
                RKCopyClipListInto(A->replacedClips, &T->replacedClips);
            if (A->effect)
                T->effect = RKCopyEffect(A->effect);
        }

        _RKClip* P = nullptr;
        if (b != 0 || a != 0) {
            // The range is inclusive and reaches from B's tail to A's head. With B covering frames
            // 0 to 99, A starting at 100 and b = a = 15, it runs from 85 to 114, 30 frames. Note
            // that the initializer takes the end before the start.
            const std::int32_t from = b != 0 ? RKStartOf(*list, B) + dB - b : RKStartOf(*list, A);
            const std::int32_t to = a != 0 ? RKStartOf(*list, A) + a - 1 : RKStartOf(*list, B) + dB - 1;
            _RKFrameSelection range{1, to, from};
            RKCopyFrameRangeInto(&range, list, &effect->replacedClips);
            RKPrepareTitleAudio(plugin, effect);
            if (builtIn && RKIsSpeedPlugin(plugin)) {
                // The speed effect's movie of the clip, which the render
                // writes into T when it completes; its length is the
                // effect's.
                Movie movie = A ? KXNewSpeedEffectMovie(A, gRKCurrentFilterInfo.sliders[0], gRKCurrentSpeedReverse)
                                : nullptr;
                if (!movie)
                    RKThrowFailure(kRKBadArgumentFailure, 0, "can't make the speed effect's movie", kApplyModule,
                                   __LINE__);
                // Handed to the render state before the lengths are worked out, so the effect
                // already holds the movie if a later step throws.
                effect->renderState->speedMovie = movie;
                const std::int32_t frames =
                    static_cast<std::int32_t>(GetMovieDuration(movie) / RKMediaLayer().KXGetTimeUnitsPerFrame());
                block->duration = frames;
                block->frameCount = frames;
                effect->renderState->totalFrames = frames;
            }
            P = RKMakeRenderPlaceholderClip(plugin, block, effect, b, a, T->name);
            if (effect->renderState->speedMovie)
                RKChangeClipInOutPoints(P, 0, block->duration);
            RKDeleteFrameRange(&range, list, false, false);
        } else {
            P = RKMakeRenderPlaceholderClip(plugin, block, effect, 0, 0, T->name);
        }
        const bool timeline = list == &RKGetProject()->timelineClips;
        RKInsertListItemAt(list, P, index);
        KXNotifyListChanged(timeline ? static_cast<void*>(&RKGetProject()->timelineClips)
                                     : static_cast<void*>(&RKGetProject()->shelfClips));
        // The clips left on either side are marked at the edge the effect touches: a title or
        // transition removes the fade there, while a filter marks the neighbour as partly taken.
        const bool titleOrTransition = plugin->itemType != kRKPluginItem;
        if (b > 0)
            if (auto* prev = static_cast<_RKClip*>(P->prev)) {
                if (titleOrTransition)
                    prev->runtimeState.flags &= ~kRKRuntimeFadesOut;
                else
                    prev->clipFlags |= kRKClipEatenByFilter;
            }
        if (a > 0)
            if (auto* next = static_cast<_RKClip*>(P->next)) {
                if (titleOrTransition)
                    next->runtimeState.flags &= ~kRKRuntimeFadesIn;
                else
                    next->clipFlags |= kRKClipEatenByFilter;
            }
        if (b != 0 || a != 0)
            RKRestoreAudioPinPositions();
        RKQueueEffectRender(effect);
        return P;
    } catch (const RKException& failure) {
        // params is still set only if the failure came before the effect took it over; after that,
        // completing the effect as failed deals with it.
        if (params)
            RKDisposePluginParams(params);
        if (effect) {
            RKCompleteEffectRender(effect, kRKRenderFailed);
            RKUndoFailedEffectRenders(kRKRenderFailed);
        }
        // Reporting affects the alert alone: the exception is passed on in either case, so callers
        // must be ready to catch it.
        if (reportFailures && !failure.silent)
            RKShell().KXShowRKExceptionAlert(failure);
        throw;
    }
}

// Transition clips.

void RKParseTransitionInfo(const char* text, RKPluginTransitionInfo* info, _RKClip* transition)
{
    if (!text || !info)
        RKThrowArgumentFailure();
    int speed = 0;
    int direction = 0;
    const int read = std::sscanf(text, " speed(%d) dir(%d)", &speed, &direction);
    // Text that yields neither number leaves info as it was.
    if (read != 1 && read != 2)
        return;
    const double frames = transition ? static_cast<double>(RKGetClipDuration(transition)) : 1.0;
    const double rate = RKMediaLayer().KXGetVideoFrameRate();
    // The speed follows from the transition's length, not from the number in the text: one frame
    // gives 0 and ten seconds gives 1. At 30 frames a second, 30 frames give 29 / 299, about
    // 0.097. Without a clip the length counts as 1.
    info->speed = static_cast<float>((frames - 1.0) / (10.0 * rate - 1.0));
    // A text with no direction gets 4; otherwise the low byte of the number is kept.
    info->direction = read == 2 ? static_cast<std::uint8_t>(direction & 0xFF) : 4;
}

// Tells whether the neighbours a transition draws on have finished rendering. A missing neighbour
// does not make it unready, but a clip that is not a transition, or has no effect or plug-in,
// does.
bool RKTransitionNeighboursReady(_RKClip* transition)
{
    if (!transition || transition->kind != kRKTransitionClip || !transition->effect || !transition->effect->plugin)
        return false;
    const bool between = transition->effect->plugin->kind == kRKPluginKindTransitionBetween;
    auto* before = static_cast<_RKClip*>(transition->prev);
    auto* after = static_cast<_RKClip*>(transition->next);
    if ((RKTransitionNeedsClipBefore(static_cast<const _RKClip*>(transition)) || between) && before &&
        (before->runtimeState.flags & kRKClipRendering))
        return false;
    if (((RKTransitionNeedsClipAfter(static_cast<const _RKClip*>(transition)) && after) || (between && before && after)) && after &&
        (after->runtimeState.flags & kRKClipRendering))
        return false;
    return true;
}

// Takes the old transition out and applies the plug-in again at the same place. The transition
// passed in must not be used afterwards, since it may have been disposed of. With null or another
// kind of clip nothing is removed and the plug-in is applied at the end of the timeline.
void RKReapplyTransition(_RKClip* transition, _PluginRec* plugin, bool post, bool keepCopy, bool restorePieces)
{
    RKUndoSnapshot* step = RKRecordUndoStep(17);
    _RKClip* copy = nullptr;
    _RKProject* project = RKGetProject();
    try {
        _RKClip* following = nullptr;
        if (transition && transition->kind == kRKTransitionClip) {
            // The following clip and the copy must both be taken while the transition is still in
            // the list: one marks the place, the other carries the settings for the new render.
            following = static_cast<_RKClip*>(transition->next);
            if (keepCopy)
                copy = RKCopyClip(transition);
            RKRepinAudioAfterSplit(static_cast<_RKClip*>(transition->prev), following,
                                   static_cast<std::int32_t>(transition->framesTakenBefore),
                                   static_cast<std::int32_t>(transition->framesTakenAfter));
            // Either the frames the transition replaced come back into the timeline, or just the
            // transition goes because the pieces are already there, as with the clips marked
            // kRKClipPiecesRestored.
            if (restorePieces) {
                RKRemoveReplacingClip(&project->timelineClips, transition, false);
            } else {
                RKRemoveListItem(&project->timelineClips, transition);
                DisposeClip(transition);
            }
            RKRestoreAudioPinPositions();
        }
        // Worked out after the removal, because restoring pieces can shift the indexes. With no
        // following clip the count is used, which means the end of the list.
        const auto position = static_cast<std::int16_t>(
            following ? RKGetListItemIndex(project->timelineClips, following)
                      : static_cast<std::int32_t>(RKCountListItems(project->timelineClips)));
        if (post)
            KXNotifyListChanged(&project->timelineClips);
        // Automatic adjustment is on and alerts are off, so neighbours that have become too short
        // shorten the transition instead of stopping it.
        RKApplyPluginToSelection(plugin, &project->timelineClips, copy, position, 0, 0, false, step, false, false,
                                 true);
        if (copy)
            DisposeClip(copy);
    } catch (const RKException&) {
        if (copy)
            DisposeClip(copy);
        // With post set, a failure takes back the undo step recorded at the top, which restores
        // the removed transition, and drops the redo step this creates. Otherwise the step is left
        // to the caller.
        if (post) {
            std::uint8_t undone = 0;
            bool playHeadChanged = false;
            std::uint8_t kind = 0;
            RKUndoStep(&undone, &playHeadChanged, &kind);
            RKDiscardRedoSteps();
        }
        throw;
    }
}

// Renders again the timeline transitions whose pieces were put back, once their neighbours are
// ready. One that still waits for a neighbour keeps its mark for a later call. An RKException ends
// the pass quietly and leaves the remaining transitions marked.
void RKRerenderInvalidTransitions()
{
    _RKProject* project = RKGetProject();
    try {
        for (_RKClip* clip = project->timelineClips; clip;) {
            auto* next = static_cast<_RKClip*>(clip->next);
            if (clip->kind == kRKTransitionClip && (clip->runtimeState.flags & kRKClipPiecesRestored) &&
                RKTransitionNeighboursReady(clip)) {
                // Cleared before the attempt, so that the walk, which starts over after each
                // re-application, does not take up the same clip again.
                clip->runtimeState.flags &= ~kRKClipPiecesRestored;
                if (_PluginRec* plugin = clip->effect ? clip->effect->plugin : nullptr) {
                    // RKAttachCurrentSettings reads the global settings, so the clip's own must be
                    // placed there for the call. They are copied by value, since the clip and its
                    // effect can be gone when the call returns.
                    const RKPluginTransitionInfo saved = gRKCurrentTransitionInfo;
                    if (clip->effect->transitionInfo)
                        gRKCurrentTransitionInfo = *clip->effect->transitionInfo;
                    // The current settings come back whatever the re-application does.
                    try {
                        RKReapplyTransition(clip, plugin, true, true, false);
                    } catch (...) {
                        gRKCurrentTransitionInfo = saved;
                        throw;
                    }
                    gRKCurrentTransitionInfo = saved;
                    // The list changed under the walk: start it again.
                    next = project->timelineClips;
                }
            }
            clip = next;
        }
    } catch (const RKException&) {
    }
}
