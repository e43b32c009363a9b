// Mixing the sound under a title into one file before its render.
#include "effects/RKSourceAudio.h"

#include "core/KXFileBridge.h"
#include "core/RKClip.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "effects/RKPluginFrames.h"
#include "effects/RKTitleSettings.h"
#include "media/KXKSMovie.h"
#include "media/KXKSUtils.h"
#include "platform/flint/FourCharCode.h"
#include "platform/loom/foundation/LMException.h"
#include "support/RaiseUtil.h"

namespace {

constexpr const char* kSourceAudioModule = "Sources/Effects/RKSourceAudio";

// The movie returned is borrowed from keep, so the caller must hold keep for as long as it uses
// the pointer. A clip without a cell, or whose cell gives some other kind of object, yields null.
KXKSMovie* ClipCellMovie(_RKClip* clip, LMRef<LMObject>& keep)
{
    LMRef<LMObject> cell = RKTimeline().cellForRKClip(clip);
    keep = cell ? RKTimeline().cellMovie(cell.get()) : nullptr;
    return dynamic_cast<KXKSMovie*>(keep.get());
}

void RaiseFailure(const char* text)
{
    RaiseIfErr_Private(paramErr, LMString::string(text).get());
}

} // namespace

void RKPrepareTitleAudio(_PluginRec* plugin, RKEffectRecord* effect)
{
    if (!plugin || plugin->itemType != kRKTitlePluginItem || !gRKCurrentTitleInfo || gRKCurrentTitleInfo->overBlack)
        return;
    RKShellServices& shell = RKShell();
    bool opened = false;
    if (shell.KXMainProgressCanOpen()) {
        shell.KXMainProgressOpen(shell.localizedString("progressAddingTitle").get(), nullptr, nullptr, 0, 100.0, 0, 1);
        opened = true;
    }
    // The destructor closes the panel on every way out of the function, an exception included, and
    // leaves a panel alone that was not opened here.
    struct Closer {
        bool opened;
        ~Closer()
        {
            if (opened)
                RKShell().KXMainProgressClose();
        }
    } closer{opened};
    // The panel has to be up by now: the scan asks whether one is open before it decides to keep
    // it responsive.
    if (RKSourceAudioNeedsRender(plugin, effect))
        RKRenderEffectSourceAudio(effect);
}

bool RKSourceAudioNeedsRender(_PluginRec* plugin, RKEffectRecord* effect)
{
    if (!effect || RKUsesDVFramesDirectly(plugin) || !effect->replacedClips)
        return false;
    RKShellServices& shell = RKShell();
    const bool progress = shell.KXMainProgressIsOpen();
    bool first = true;
    long firstCount = 0;
    double firstRate = 0.0;
    // The first clip sets the measure and the others are compared with it. Two clips with one
    // track each at 44100 and 48000 need the mix, and so does a silent clip beside one with sound.
    // Clips that are all silent agree as 0 tracks at rate 0.0.
    for (auto* clip = effect->replacedClips; clip; clip = static_cast<_RKClip*>(clip->next)) {
        if (progress)
            shell.progressBeResponsive();
        LMRef<LMObject> keep;
        KXKSMovie* movie = ClipCellMovie(clip, keep);
        const long count = movie ? movie->soundTrackCount() : 0;
        // More than one sound track calls for the mix even when the clip is the only one.
        if (count > 1)
            return true;
        const double rate = count == 0 ? 0.0 : KXKSUtils::getMovieSoundSampleRate(movie->KSMovie());
        if (first) {
            first = false;
            firstCount = count;
            firstRate = rate;
        } else if (count != firstCount || rate != firstRate) {
            return true;
        }
    }
    return false;
}

void RKRenderEffectSourceAudio(RKEffectRecord* effect)
{
    RKAssertNotNull(effect, kSourceAudioModule, __LINE__);
    RKEffectRenderState* state = effect->renderState;
    RKAssertNotNull(state, kSourceAudioModule, __LINE__);
    // With no clips the state is emptied, so that a mix from an earlier call is not taken for this
    // render.
    if (!effect->replacedClips) {
        state->audioMovie = nullptr;
        state->audioPath = nullptr;
        state->audioFrame = 0;
        return;
    }
    RKShellServices& shell = RKShell();
    LMRef<LMString> path;
    try {
        FLRef file{};
        if (KXCreateProjectMediaFile(shell.localizedString("baseClipNameRenderingAudio").get(), &file, nullptr,
                                     FourCC("MVPL"), FourCC("AIFF")) != noErr)
            RaiseFailure("KXMakeUniqueProjectFile failed");
        path = shell.pathForFLRef(&file);
        if (!path)
            RaiseFailure("Nil path");
        LMRef<KXKSMovie> mixed = KXKSMovie::createAIFFMovieForClipList(effect->replacedClips, path.get());
        if (!mixed)
            RaiseFailure("Nil audioSourceMovie");
        // The state changes only once the mix exists, so a failure before this leaves its earlier
        // values. After the path is stored here, the handler below sees the same string in the
        // state and keeps the file.
        state->audioMovie = mixed;
        state->audioPath = path;
        state->audioFrame = 0;
    } catch (const LMException&) {
        // The render goes on with the clips' own sound; the half-made file
        // does not stay in the media folder.
        if (path && state->audioPath.get() != path.get())
            shell.deleteFileAtPath(path.get(), false);
    }
}
