// Title settings that the core keeps for the title pane: which title style
// is current, loading a clicked title's settings, copying settings records,
// the slider and over-black controls, and applying the current title again
// to the selected title clip.
#include "core/RKInterfaceState.h"
#include "core/RKEditCommandSteps.h"

#include "core/RKClip.h"
#include "core/RKClipCopies.h"
#include "core/RKClipTiming.h"
#include "core/RKClipTrims.h"
#include "core/RKAudioClip.h"
#include "core/RKCoreState.h"
#include "core/RKEditSurgery.h"
#include "core/RKEffectsServices.h"
#include "core/RKException.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKProjectFile.h"
#include "core/RKSelection.h"
#include "core/RKShellServices.h"
#include "core/RKUndoableEdit.h"

#include <cstring>

namespace {

constexpr uint8_t kUpdateTitleUndoKind = 19;
constexpr int32_t kPreviewWhileDragging = 1;
constexpr int32_t kPreviewOnMouseUp = 2;
constexpr int32_t kPreviewValue = 0x100;

// Plug-in records begin with the core's list header (item type 12).
_RKListBaseItem* asListItem(_PluginRec* plugin)
{
    return reinterpret_cast<_RKListBaseItem*>(plugin);
}

// Hands out the effects service's own record by reference, not a copy, so a write through it
// changes the settings that every later caller sees. The assertion catches a missing record here,
// so callers need no null check.
_RKPluginTitleInfo& currentTitleSettings()
{
    _RKPluginTitleInfo* settings = RKEffects().currentTitleSettings();
    RKAssertNotNull(settings, "core/RKTitleSettings.cpp", __LINE__);
    return *settings;
}

// The pairs and text of a settings record, made before the destination is
// touched so that a failed allocation leaves it as it was.
struct CopiedTexts {
    // Plain owning pointers with no destructor: whoever receives the struct must store or dispose
    // of them. Null pairs or a null block mean the source had none.
    RKTitlePair* pairs = nullptr;
    int16_t pairCount = 0;
    char* block = nullptr;
};

CopiedTexts copyTexts(const _RKPluginTitleInfo& source)
{
    CopiedTexts texts;
    try {
        if (source.pairs != nullptr && source.pairCount > 0) {
            // The pointer and count are stored before the strings are filled in, so that the
            // handler below can dispose of the pairs if setting a string throws.
            texts.pairs = RKEffects().RKNewTitlePairs(source.pairCount, 0);
            texts.pairCount = source.pairCount;
            for (int16_t i = 0; i < source.pairCount; ++i)
                RKEffects().RKSetTitlePairStrings(&texts.pairs[i], source.pairs[i].title, source.pairs[i].subTitle);
        }
        if (source.block != nullptr) {
            // One byte more than blockLength is copied, so a length of 5 allocates and copies 6
            // bytes. The source block must be at least that large.
            const int32_t size = source.blockLength + 1;
            texts.block = reinterpret_cast<char*>(RKNewPtr(size));
            std::memcpy(texts.block, source.block, static_cast<size_t>(size));
        }
    } catch (...) {
        // Only the pairs can need freeing here: the block is allocated last, and nothing after its
        // allocation throws.
        if (texts.pairs != nullptr)
            RKEffects().RKDisposeTitlePairs(texts.pairCount, texts.pairs);
        throw;
    }
    return texts;
}

// Null counts as not a title, so RKUpdateTitleClip can pass on an empty selection or a null apply
// result unchecked.
bool isTitleClip(const _RKClip* clip)
{
    return clip != nullptr && clip->kind == kRKTitleClip;
}

} // namespace

// The current title is whichever style is selected in the style list; no separate pointer is kept
// here. The cast back relies on the list header standing at the start of the plug-in record.
_PluginRec* RKGetSelectedTitle()
{
    return reinterpret_cast<_PluginRec*>(RKGetFirstSelectedListItem(asListItem(RKEffects().titleStyleList())));
}

// Falls back to the interface state's settings when the clip is null, has no effect, or its effect
// has no settings of its own. The style list's selection changes only for a clip with an effect.
void RKSelectTitleOfClip(_RKClip* clip)
{
    const _RKPluginTitleInfo* settings = &RKGetInterfaceStateRecord()->titleSettings;
    if (clip != nullptr && clip->effect != nullptr) {
        if (const _RKPluginTitleInfo* own = RKEffects().RKGetEffectTitleSettings(clip->effect))
            settings = own;
        // Clearing comes first because RKGetSelectedTitle takes the first selected style, and an
        // older selection could otherwise win. If the effect has no plug-in, no style stays
        // selected.
        RKDeselectAllListItems(asListItem(RKEffects().titleStyleList()));
        if (_PluginRec* plugin = RKEffects().RKGetEffectPlugin(clip->effect))
            RKSelectListItem(asListItem(plugin));
    }
    RKCopyTitleSettings(&currentTitleSettings(), settings);
}

// Both records are written because RKSelectTitleOfClip may later copy the interface state's
// settings over the current ones, which would bring back the old direction.
void RKSetEffectDirection(uint8_t direction)
{
    currentTitleSettings().dir = direction;
    RKGetInterfaceStateRecord()->titleSettings.dir = direction;
}

// The destination must already be initialised: its old pairs and block are disposed of unless
// null. It ends up owning its own copies, so either record can later be freed alone.
void RKCopyTitleSettings(_RKPluginTitleInfo* destination, const _RKPluginTitleInfo* source)
{
    if (destination == nullptr || source == nullptr)
        RKThrowArgumentFailure();
    // Copying a record onto itself would free the texts it copies from.
    if (destination == source)
        return;
    CopiedTexts texts = copyTexts(*source);
    destination->fore = source->fore;
    destination->back = source->back;
    destination->overBlack = source->overBlack;
    destination->tvSafe = source->tvSafe;
    destination->fontID = source->fontID;
    destination->speed = source->speed;
    destination->reserved20 = source->reserved20;
    destination->dir = source->dir;
    if (destination->pairs != nullptr)
        RKEffects().RKDisposeTitlePairs(destination->pairCount, destination->pairs);
    destination->pairs = texts.pairs;
    destination->pairCount = source->pairCount;
    if (destination->block != nullptr)
        RKDisposePtr(destination->block);
    destination->block = texts.block;
    destination->blockLength = source->blockLength;
    destination->fontSizeScale = source->fontSizeScale;
    destination->hangTime = source->hangTime;
    std::memcpy(destination->font, source->font, sizeof destination->font);
    destination->slider1 = source->slider1;
}

// Acts only for a title clip that ends the project's timeline. The value shown comes from the
// current settings, not from the clip.
void RKUpdateTitlesOverBlackCheckbox(_RKClip* clip)
{
    if (!isTitleClip(clip))
        return;
    auto* last = static_cast<_RKClip*>(RKGetLastListItem(RKGetProject()->timelineClips));
    if (last != clip || !RKClipsEqual(last, clip))
        return;
    RKEffects().setTitlesOverBlack(currentTitleSettings().overBlack != 0);
}

void RKTitleSliderChanged(int16_t sliderIndex, int32_t, int32_t, LMObject* sliderControl)
{
    // Index 0 sets the font size scale and 1 the hang time; any other index throws before a
    // setting is touched.
    if (sliderIndex != 0 && sliderIndex != 1)
        RKThrowArgumentFailure();
    const float value = RKShell().controlFloatValue(sliderControl);
    _RKPluginTitleInfo& settings = currentTitleSettings();
    (sliderIndex == 0 ? settings.fontSizeScale : settings.hangTime) = value;
    // While dragging, the preview runs with mode 1; on mouse-up it runs with mode 2, and the black
    // preview and text are added once it returns.
    const bool mouseUp = RKShell().currentEventIsMouseUp();
    RKEffects().RKRunEffectPreview(RKEffects().previewView(kRKTitlePreview), RKGetSelectedTitle(),
                                   mouseUp ? kPreviewOnMouseUp : kPreviewWhileDragging, kPreviewValue);
    if (mouseUp)
        RKEffects().addBlackPreviewAndText();
}

// Takes the selected title clip out of its list, applies the current style in its place, then
// frees the old record. With no title clip selected nothing is taken out, and the style is applied
// to the selection.
void RKUpdateTitleClip()
{
    _PluginRec* title = RKGetSelectedTitle();
    _RKProject* project = RKGetProject();
    if (RKIsTimelineEmpty(project))
        return;
    RKStopActiveRecording();
    RKUndoableEdit edit(kUpdateTitleUndoKind);
    auto* item = RKGetFirstSelectedItem();
    _RKClip** list = RKGetSelectedClipList();
    if (list == nullptr)
        return;
    _RKClip* old = nullptr;
    // Stays -1 when the selected item is not a clip, and is passed on that way.
    int32_t index = -1;
    bool tookOutTitle = false;
    if (item != nullptr && RKIsClipItem(item)) {
        old = static_cast<_RKClip*>(item);
        index = RKGetListItemIndex(*list, old);
    }
    if (isTitleClip(old)) {
        // The null list makes the check walk the project's timeline. It sets bits in broken that
        // tell RKRemoveBrokenTransitions which neighbours to take out.
        uint32_t broken = 0;
        if (RKCheckTransitionsForEdit(nullptr, kRKRemoveEdit, &broken)) {
            // The user is asked before any list is changed, so refusing only has to cancel the
            // edit.
            if (!RKShell().KXRunDeleteInvalidTransitionsAlert(kRKRemoveEdit)) {
                edit.cancel();
                return;
            }
            // Removing transitions can join and free neighbouring records, so the title is found
            // again by its ID instead of trusting the old pointer.
            const uint64_t titleID = old->uniqueID;
            RKRemoveBrokenTransitions(&project->timelineClips, broken);
            old = RKFindClipByUniqueID(*list, titleID);
            RKAssertNotNull(old, "core/RKTitleSettings.cpp", __LINE__);
            // A transition removed ahead of the title shifts it: a title at index 3 moves to 2.
            index = RKGetListItemIndex(*list, old);
        }
        // The audio is repinned while the title is still in the list, using its full playback
        // duration. The pin positions are restored once it is out.
        RKRepinAudioAfterSplit(old, nullptr, static_cast<int32_t>(RKGetClipPlaybackDuration(old)), 0);
        // The record itself outlives the removal, as its shelf position is still needed and the
        // failure path may have to free it.
        RKRemoveReplacingClip(list, old, false);
        RKRestoreAudioPinPositions();
        tookOutTitle = true;
    }
    _RKClip* made = nullptr;
    try {
        made = RKEffects().RKApplyPluginToSelection(title, list, nullptr, index, 0, 1, true, edit.snapshot(), true,
                                                    false);
        // A null result is accepted only when no title was taken out. Otherwise the list would
        // have lost its title, so this throws into the handler below.
        if (tookOutTitle && made == nullptr)
            RKThrowFailure(kRKProgrammerFailure, 0, "no title clip took the place of the old one");
    } catch (...) {
        // The title taken out is in no list: the lists come back from the
        // undo snapshot, so this record is freed.
        if (tookOutTitle && !RKListContainsItem(*list, old))
            DisposeClip(old);
        throw;
    }
    RKUpdateTitlesOverBlackCheckbox(made);
    // If the apply step returned the same record, it is the clip now in use and must not be freed.
    // Otherwise the shelf position is copied first, while the old record can still be read.
    if (tookOutTitle && made != old) {
        made->shelfX = old->shelfX;
        made->shelfY = old->shelfY;
        // The title was taken out of the list; what a list or a replacing
        // clip still holds is never freed here.
        if (!RKListContainsItem(*list, old) && !RKListContainsItem(made->replacedClips, old))
            DisposeClip(old);
    }
    RKAdoptListSelection(*list, true, nullptr);
}
