/*
 * Finds the clips that need a single-field picture and writes that picture into a new DV file,
 * either by deinterlacing the frames or by shifting their fields. The list-wide entry counts with
 * the same test it later renders by, then swaps finished copies into the list within one undo
 * step. A render copies the clip, opens a media file for the copy and passes frames through one
 * shared frame record: read, change the picture, append. What it holds sits in one local record,
 * given back on success and failure alike. A separate entry exports a finished effect movie into
 * an existing clip's file.
 */
#include "effects/RKSpeedRender.h"

#include "audio/RKSoundOutput.h"
#include "audio/RKSoundStreams.h"
#include "core/RKClipFileRef.h"
#include "core/RKMediaLayerServices.h"
#include "core/KXNotificationsBridge.h"
#include "core/RKClip.h"
#include "core/RKClipMedia.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "core/RKSelection.h"
#include "core/RKServiceRegistry.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "effects/RKEffectFrames.h"
#include "effects/RKGraphics.h"
#include "effects/RKPluginFrames.h"
#include "media/KXMovieExport.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoFormat.h"
#include "media/RKDVAudio.h"
#include "media/RKDVAudioFeed.h"
#include "media/RKDVFiles.h"
#include "platform/flint/FLFiles.h"
#include "platform/gfx/GWorld.h"

#include <string>

namespace {

constexpr const char* kSpeedModule = "Sources/Effects/RKSpeedRender";

bool IsDVProject()
{
    const std::uint32_t codec = RKMediaLayer().KXGetVideoCodecType();
    return codec == FourCC("dvc ") || codec == FourCC("dvcp");
}

bool IsStill(const _RKClip* clip)
{
    return clip->kind == kRKStillClip;
}

// The clip or a clip of its chain of filtered-clip lists is marked for
// deinterlacing before export.
bool ChainWantsDeinterlace(const _RKClip* clip)
{
    for (const _RKClip* c = clip; c; c = c->filteredClips)
        if (c->runtimeState.flags & kRKClipDeinterlaceBeforeExport)
            return true;
    return false;
}

void ClearChainDeinterlace(_RKClip* clip)
{
    for (_RKClip* c = clip; c; c = c->filteredClips)
        c->runtimeState.flags &= ~kRKClipDeinterlaceBeforeExport;
}

// With no current format the answer is false, and then no clip is found to need a render.
bool FormatCanBeDeinterlaced()
{
    KXVideoFormat* format = KXVideoFactory::format();
    return format && format->formatCanBeDeinterlaced();
}

// What one render holds, given back in every case.
struct SpeedRender {
    _RKClip* clip = nullptr; // the new clip, owned until returned
    RKDVFileRef file = nullptr;
    RKPluginFrame* frame = nullptr;
    bool locked = false;
    RKSoundOutput* output = nullptr;
    RKSoundStream* stream = nullptr;

    // Goes from user to used: pixels are unlocked before their frame is disposed of, and the
    // stream goes before the output it was made on. Handles are nulled, so a second call does not
    // free them again. The clip itself stays, with its rendering mark cleared, because a success
    // still has to return it.
    void release()
    {
        if (frame && locked)
            UnlockPixels(GetGWorldPixMap(frame->world));
        locked = false;
        if (stream)
            RKDisposeSoundStream(stream);
        stream = nullptr;
        if (output)
            RKDisposeSoundOutput(output);
        output = nullptr;
        if (frame)
            RKDisposePluginFrame(frame);
        frame = nullptr;
        if (file) {
            RKCloseDVFile(file);
            RKDisposeDVFileRef(&file);
        }
        if (clip)
            clip->runtimeState.flags &= ~kRKClipRendering;
    }
    // After a failure: the half-written file goes with the clip.
    void discard()
    {
        // Runs after release, which has already closed the DV file that sits on this clip's fork.
        if (!clip)
            return;
        // The fork is closed before its file is deleted, and both come before DisposeClip, since
        // the file is reached through the clip.
        if (clip->clipFileRef) {
            if (clip->clipFileRef->forkRefNum != 0)
                RKCloseClipMedia(clip);
            FLDeleteObject(&clip->clipFileRef->fileRef);
        }
        DisposeClip(clip);
        clip = nullptr;
    }
};

// Reads the media frame into the record's DV data, feeds its sound to the
// stream and decodes the picture.
void ReadFrame(_RKClip* clip, std::int64_t mediaFrame, SpeedRender& r)
{
    std::int32_t count = 0;
    bool read = false;
    try {
        // An RKException from the reader is turned into a plain false, so that a failed read, an
        // exception and an empty frame all leave here as the same failure mode.
        read = ReadDVFrameFromClip(clip, static_cast<std::int32_t>(mediaFrame), reinterpret_cast<Ptr>(r.frame->dvData),
                                   &count, nullptr, true);
    } catch (const RKException&) {
        read = false;
    }
    if (!read || count <= 0)
        RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kSpeedModule, __LINE__);
    if (r.stream)
        RKFeedDVFrameAudioToSoundStream(r.stream, clip, r.frame->dvData, RKGetProjectVideoFormat(), 0, 1, 1, -1);
    RKDecompressPluginFrame(r.frame, 1, false);
}

// Compresses the picture and appends it with one frame of the mixed sound.
void AppendFrame(SpeedRender& r)
{
    RKCompressPluginFrame(r.frame, true);
    // The sound goes into the same DV data that is then written to the file, so it must be in
    // place before the write. Without a stream or an output the frame gets silence instead.
    if (r.stream && r.output)
        RKWriteDVFrameAudio(r.frame->dvData, r.output, RKGetProjectVideoFormat(), false);
    else
        RKWriteSilentDVFrameAudio(r.frame->dvData);
    RKWriteDVFileFrame(r.file, r.frame->dvData, static_cast<std::uint64_t>(RKMediaLayer().KXGetFrameBufferSize()));
}

} // namespace

bool RKClipNeedsSpeedRender(_RKClip* clip)
{
    if (!clip || !FormatCanBeDeinterlaced())
        return false;
    // The single-field flag stops the tests for slow, reversed and still clips, so a copy already
    // rendered is not rendered again for those reasons. The forward re-render mark and the
    // deinterlace mark count in spite of it.
    const bool single = clip->clipFlags & kRKClipSingleFieldRendered;
    const float s = clip->clipSpeed;
    if ((s < 0 || (s == 0 && clip->reverseDirection)) && !single)
        return true;
    if (s == 0 && !clip->reverseDirection && (clip->clipFlags & kRKClipNeedsFwdRerender))
        return true;
    if (IsStill(clip) && !single)
        return true;
    return IsDVProject() && ChainWantsDeinterlace(clip);
}

std::int16_t RKCountClipsToRender(_RKProject* project, double* frameTotal, bool selectedOnly)
{
    // The total is set to 0 before any early return, so the caller can read it even for a null
    // project.
    if (frameTotal)
        *frameTotal = 0;
    if (!project)
        return 0;
    _RKClip** list = selectedOnly ? RKGetSelectedClipList() : &project->timelineClips;
    if (!list)
        return 0;
    std::int16_t count = 0;
    for (_RKClip* c = *list; c; c = static_cast<_RKClip*>(c->next)) {
        if (selectedOnly && !c->selected)
            continue;
        if (!RKClipNeedsSpeedRender(c))
            continue;
        ++count;
        // A still renders as one frame whatever its length in the timeline. A still and a clip of
        // 90 frames give a count of 2 and a total of 91.
        if (frameTotal)
            *frameTotal += IsStill(c) ? 1.0 : static_cast<double>(RKGetClipDuration(c));
    }
    return count;
}

_RKClip* RKRenderSpeedClip(_RKClip* clip, double frameTotal, double* framesDone, double* fraction,
                           const RKSpeedRenderProgress& progress)
{
    RKAssertNotNull(clip, kSpeedModule, __LINE__);
    std::string label;
    // The label is built only when progress is counted. Only the first "%@" is replaced, by the
    // clip's name or by nothing when it has none.
    if (framesDone && fraction) {
        LMRef<LMString> format = RKShell().localizedString("kProgressRenderSlowMotionFormat");
        const std::string name = clip->name ? clip->name->utf8() : std::string();
        label = format ? format->utf8() : std::string();
        if (const auto at = label.find("%@"); at != std::string::npos)
            label.replace(at, 2, name);
    }
    // The record has no destructor, so both the normal end and the handler must call release
    // themselves.
    SpeedRender r;
    try {
        r.clip = RKDuplicateClip(clip);
        // Discard deletes the file behind this reference. With null here, a failure before the new
        // file is set deletes nothing, and the source clip's media is out of its reach.
        r.clip->clipFileRef = nullptr;
        FLRef file{};
        RKMakeMediaFileForName(RKShell().localizedString("baseClipNameVideo").get(), &file, FourCC("Qlmk"),
                               FourCC("dvc!"));
        RKSetClipFileFromFLRef(r.clip, &file);
        RKShell().KXMarkFileRefAsMachineGenerated(&file);
        if (!r.clip->clipFileRef || !RKOpenClipMedia(r.clip, 4, false))
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kSpeedModule, __LINE__);
        // The DV file works on the fork just opened for the copy, so that fork has to stay open
        // until the DV file is closed.
        r.file = RKNewDVFileRef(r.clip->clipFileRef->forkRefNum);
        if (!r.file)
            RKThrowFailure(kRKBadArgumentFailure, 0, nullptr, kSpeedModule, __LINE__);
        r.clip->runtimeState.flags |= kRKClipRendering;
        const std::int32_t frameSize = RKMediaLayer().KXGetFrameBufferSize();
        RKOpenDVFileForWrite(r.file, static_cast<std::uint64_t>(frameSize), 1);
        const bool still = IsStill(clip);
        const std::int64_t n = still ? 1 : RKGetClipDuration(clip);

        r.frame = RKNewPluginFrame(static_cast<std::int16_t>(RKMediaLayer().KXGetVideoWidth()),
                                   static_cast<std::int16_t>(RKMediaLayer().KXGetVideoHeight()), 32);
        // The result is kept because release may unlock only pixels that were really locked.
        if (r.frame)
            r.locked = LockPixels(GetGWorldPixMap(r.frame->world));
        r.output = RKNewSoundOutputForStandard(clip->mediaFormat == 1);
        if (r.output) {
            r.stream = RKNewSoundStream(r.output);
            if (r.stream)
                RKSetSoundStreamUnityVolume(r.stream);
        }

        const bool single = clip->clipFlags & kRKClipSingleFieldRendered;
        const bool slower = clip->clipSpeed < 0;
        // Deinterlacing takes precedence over shifting. A still or a clip with negative speed
        // deinterlaces unless it is already single-field, and in a DV project a mark in the
        // filtered chain is enough. A clip at speed 0 that runs backwards, or is marked for a
        // forward re-render, has its fields shifted if no reason to deinterlace was found.
        bool deinterlace = (slower || still) && !single;
        if (!deinterlace && IsDVProject() && ChainWantsDeinterlace(clip))
            deinterlace = true;
        const bool shift = !deinterlace && clip->clipSpeed == 0 &&
                           (clip->reverseDirection || (clip->clipFlags & kRKClipNeedsFwdRerender));
        if ((deinterlace || shift) && r.frame) {
            const std::int64_t in = clip->inPoint;
            PixMapHandle pixels = GetGWorldPixMap(r.frame->world);
            // Shifting works with the next frame in hand, so after the first frame the reads run
            // one ahead. With 3 frames, the first pass reads frames 0 and 1, the second reads
            // frame 2, and the third reads nothing because 2 + 1 is past the end. When
            // deinterlacing, ahead stays 0 and each pass reads its own frame.
            std::int32_t ahead = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                if (i + ahead < n)
                    ReadFrame(clip, in + i + ahead, r);
                if (shift && i == 0) {
                    RKBeginFieldShift(pixels);
                    ahead = 1;
                    // A clip of a single frame has no next one to read, so the shift works with
                    // the frame already there.
                    if (n > 1)
                        ReadFrame(clip, in + 1, r);
                }
                if (deinterlace)
                    RKDeinterlacePixMap(pixels, 0);
                else
                    RKShiftField(pixels, clip->reverseDirection);
                AppendFrame(r);
                if (shift && i == n - 1) {
                    RKEndFieldShift(pixels, clip->reverseDirection);
                    AppendFrame(r);
                }
                // The counter belongs to the caller and runs on from clip to clip. With 50 of 200
                // frames done before this clip, its first frame reports 51 / 200 = 0.255. A total
                // of 0 reports 1.0 rather than dividing by it.
                if (framesDone && fraction) {
                    *framesDone += 1;
                    *fraction = frameTotal > 0 ? *framesDone / frameTotal : 1.0;
                    // An empty callback is not called. A refusal is thrown like any other failure,
                    // so the handler below also removes the unfinished file and the copy.
                    if (progress && !progress(label.c_str(), *fraction))
                        RKThrowFailure(kRKUserCancelledFailure, 0, nullptr, kSpeedModule, __LINE__);
                }
            }
            RKSetClipMediaFrameCount(r.clip, n);
            // Setting this flag and clearing the re-render mark keeps RKClipNeedsSpeedRender from
            // picking the copy again.
            r.clip->clipFlags |= kRKClipSingleFieldRendered;
            r.clip->clipFlags &= ~kRKClipNeedsFwdRerender;
            // The new file begins with the frame at the source's in point, so the range starts
            // over: in point 30 with 60 frames becomes 0 to 60. A still keeps the points it was
            // copied with.
            if (!still) {
                r.clip->inPoint = 0;
                r.clip->outPoint = n;
            }
            // The mark is read only in a DV project, so it is cleared only there and stays on the
            // copy otherwise.
            if (IsDVProject())
                ClearChainDeinterlace(r.clip);
        }
        r.release();
    } catch (...) {
        // Release comes first because the DV file must be closed before discard closes the fork
        // and deletes the file.
        r.release();
        r.discard();
        throw;
    }
    RKCloseClipMedia(r.clip);
    return r.clip;
}

void RKRenderSpeedChangedClips(_RKProject* project, bool selectedOnly, const RKSpeedRenderProgress& progress)
{
    double total = 0;
    // Returning here leaves no empty undo step behind. It also covers a null project, whose count
    // is 0, before the list is taken from it below.
    if (RKCountClipsToRender(project, &total, selectedOnly) == 0)
        return;
    RKEnsureDiskSpaceForFrames(static_cast<std::int32_t>(total));
    RKRecordUndoStep(41);
    _RKClip** list = selectedOnly ? RKGetSelectedClipList() : &project->timelineClips;
    double done = 0;
    double fraction = 0;
    try {
        for (_RKClip* c = list ? *list : nullptr; c;) {
            // The successor is taken before the swap, since c leaves the list. It also means the
            // copy inserted after c is not visited.
            _RKClip* next = static_cast<_RKClip*>(c->next);
            if ((!selectedOnly || c->selected) && RKClipNeedsSpeedRender(c)) {
                _RKClip* made = RKRenderSpeedClip(c, total, &done, &fraction, progress);
                // The copy goes in while the old clip still marks the place; removing first would
                // lose the anchor. The old clip is handed to the trash and not disposed of here.
                RKInsertListItemAfter(list, made, c);
                RKRemoveListItem(list, c);
                RKShell().KXTrashAddVideoClip(c);
            }
            c = next;
        }
    } catch (const RKException&) {
        RKCancelUndoStep();
        throw;
    }
    RKGetCurrentSelection();
    KXNotifyListChanged(list);
    RKShell().KXTrashUpdateSize(1, 0);
}

std::int32_t RKWriteSpeedEffectMovie(MovieRecord* movie, _RKClip* clip)
{
    if (!movie || !clip || !clip->clipFileRef)
        return -1;
    bool opened = false;
    if (RKShell().KXMainProgressCanOpen()) {
        LMRef<LMString> upper = RKShell().localizedString("progressRenderingEffectForClip");
        std::string text = upper ? upper->utf8() : std::string();
        if (const auto at = text.find("%@"); at != std::string::npos)
            text.replace(at, 2, clip->name ? clip->name->utf8() : std::string());
        RKShell().KXMainProgressOpen(RKShell().localizedString("progressRenderingEffect").get(),
                                     LMString::string(text).get(), nullptr, 0, 100.0,
                                     RKGetProjectRepairFlag() ? 0 : 1, 0);
        opened = true;
    }
    OSErr status = noErr;
    try {
        // An exception becomes an error status, so that control still reaches the lines that close
        // the panel.
        status = KXCompressMovieFile(movie, &clip->clipFileRef->fileRef, kKXExportToDV, KXMovieProgressProc);
    } catch (...) {
        status = paramErr;
    }
    // The user's cancel is asked for while the panel is still open, and it counts even if the
    // export itself reported success.
    const bool cancelled = opened && RKShell().KXMainProgressDidUserCancel();
    if (opened)
        RKShell().KXMainProgressClose();
    if (cancelled || status == userCanceledErr)
        return 0;
    if (status != noErr)
        return -1;
    const std::int32_t frames = KXGetMovieFileDurationFrames(&clip->clipFileRef->fileRef);
    // A file without frames answers -1, because 0 already means that the user cancelled.
    return frames > 0 ? frames : -1;
}
