// Rewriting an audio clip's media into a new AIFF file that holds only the
// span the clip uses.
#include "core/RKAudioClip.h"

#include "core/KXFileBridge.h"
#include "core/KXNotificationsBridge.h"
#include "core/KXObjectBridge.h"
#include "core/RKAudioServices.h"
#include "core/RKClipFileRef.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMovieFileReader.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "core/RKUndo.h"
#include "platform/flint/FLMemory.h"
#include "platform/flint/FourCharCode.h"
#include "platform/media/KSMovies.h"

namespace {

// Writes the trimmed span of a clip's audio to a new AIFF file, then points the clip at that file
// and renumbers its frames so that it sounds at the same place in the movie. RKTrimAudioClipMedia
// checks whether there is anything to trim, then runs the write and the bind. A MediaRewrite
// object carries the file and the temporary movie objects between the two and cleans up if either
// throws. The clip is not changed until the new file is written. Early exits cancel the current
// undo step.
constexpr OSType kAIFFType = FourCC("AIFF");
constexpr OSType kEditorCreator = FourCC("Qlmk");

// The new media file and what the rewrite made for it; the file is removed
// unless the clip was bound to it.
class MediaRewrite {
public:
    // Runs on success and on a throw alike. Each handle is checked because a throw can come before
    // it was made, and the file is deleted only between its creation and the bind.
    ~MediaRewrite()
    {
        if (mCopy != nullptr)
            RKMediaLayer().KXDisposeMovie(mCopy);
        if (mTargetRef != nullptr)
            DisposeHandle(mTargetRef);
        if (mNewFileMade && !mKeepNewFile)
            FLDeleteObject(&mNewFile);
    }

    Movie mCopy = nullptr;
    Handle mTargetRef = nullptr;
    OSType mTargetRefType = 0;
    FLRef mNewFile{};
    FLSpec mNewSpec{};
    bool mNewFileMade = false;
    bool mKeepNewFile = false;
};

void writeSpanToNewFile(_RKAudioClip* clip, MediaRewrite& rewrite)
{
    RKMediaLayerServices& media = RKMediaLayer();
    LMRef<LMString> name = KXFileNameFromFLRef(&clip->clipFile->fileRef);
    RKThrowIfStepFailed(
        KXCreateProjectMediaFile(name.get(), &rewrite.mNewFile, &rewrite.mNewSpec, kEditorCreator, kAIFFType),
        "KXCreateProjectMediaFile FAILED");
    rewrite.mNewFileMade = true;

    RKMovieFileReader source(&clip->clipFile->fileRef);
    const double rate = media.KXGetVideoFrameRate();
    const double scale = media.movieTimeScale(source.movie());
    // Frames become movie time units by way of seconds, and the cast drops the fraction. At 30
    // frames a second and a scale of 600, a span from 60 to 150 starts at 1200 and lasts 1800.
    const auto start = static_cast<TimeValue>(clip->trimmedStartFrame / rate * scale);
    const auto duration = static_cast<TimeValue>((clip->trimmedEndFrame - clip->trimmedStartFrame) / rate * scale);
    media.setMovieSelection(source.movie(), start, duration);
    rewrite.mCopy = media.copyMovieSelection(source.movie());
    if (rewrite.mCopy == nullptr) {
        // A null copy is a failure even when no error is reported; memFullErr stands in, because
        // noErr would pass the check below and the null movie would be used.
        const OSErr status = media.moviesError();
        RKThrowIfStepFailed(status != noErr ? status : memFullErr, "CopyMovieSelection FAILED");
    }
    Track sound = media.movieIndTrackType(rewrite.mCopy, 1, AudioMediaCharacteristic, movieTrackCharacteristic);
    RKThrowIfStepFailed(
        media.newDataReferenceForFile(&rewrite.mNewFile, &rewrite.mTargetRef, &rewrite.mTargetRefType),
        "KSNewDataReferenceFromFLRef FAILED");
    RKThrowIfStepFailed(media.convertMovieToDataRef(rewrite.mCopy, sound, rewrite.mTargetRef, rewrite.mTargetRefType,
                                                    kAIFFType, kEditorCreator, 0, nullptr),
                        "ConvertMovieToDataRef FAILED");
    media.KXDisposeMovie(rewrite.mCopy);
    // Cleared so that the destructor does not dispose the copy a second time.
    rewrite.mCopy = nullptr;
    source.close("CloseMovieStorage source FAILED");
}

// The clip now plays the new file, whose frame 0 is the old span's start.
void bindToTrimmedFile(_RKAudioClip* clip, MediaRewrite& rewrite)
{
    _RKClipFileRef* old = clip->clipFile;
    const OSType fileType = old->fileType;
    const int32_t spanStart = clip->trimmedStartFrame;
    const int32_t span = clip->trimmedEndFrame - clip->trimmedStartFrame;
    if (old->openCount == 0)
        old->usageMark = 0;
    KXPostWaveformInvalidated(reinterpret_cast<uintptr_t>(clip));
    clip->clipFile = nullptr;
    RKSetAudioClipFile(clip, &rewrite.mNewFile, fileType);
    // From here the clip refers to the new file, so a later throw must not let the destructor
    // delete it.
    rewrite.mKeepNewFile = true;
    clip->clipFile->usageMark = 1;
    clip->durationSeconds = span / RKMediaLayer().KXGetVideoFrameRate();
    RKSetClipFileFrameCount(clip->clipFile, span);
    // The start moves forward by what the offsets lose, so movie positions hold. With startFrame
    // 100, span start 20 and crop ends 30 and 70, the clip gets startFrame 120 and ends 10 and 50,
    // still playing from 130 to 170; the pin shifts alike.
    clip->startFrame += spanStart;
    clip->inPoint -= spanStart;
    clip->outPoint -= spanStart;
    if (RKIsAudioClipLocked(clip))
        clip->pushPins[0].pinFrameInAudio -= spanStart;
    clip->trimmedStartFrame = 0;
    const int64_t frames = RKGetClipFileFrameCount(clip->clipFile);
    if (frames != -1) {
        RKSetAudioClipDurationFromFrames(clip, frames);
        clip->trimmedEndFrame = static_cast<int32_t>(frames);
    }
}

} // namespace

void RKTrimAudioClipMedia(_RKAudioClip* clip)
{
    if (RKIsAudioBusy() || RKAudio().RKIsMicrophoneRecording()) {
        RKCancelUndoStep();
        return;
    }
    if (clip == nullptr || clip->clipFile == nullptr) {
        RKCancelUndoStep();
        RKThrowArgumentFailure();
    }
    const bool wholeFile =
        clip->trimmedStartFrame == 0 && clip->trimmedEndFrame == RKGetAudioClipFileFrameCount(clip);
    if (wholeFile || clip->clipFile->fileType == kRKSoundResourceFileType) {
        RKCancelUndoStep();
        return;
    }
    MediaRewrite rewrite;
    writeSpanToNewFile(clip, rewrite);
    bindToTrimmedFile(clip, rewrite);
}

void RKTrimAllAudioClipMedia(RKTrimProgress* progress)
{
    for (_RKListBaseItem* item = RKGetProject()->audioClips; item != nullptr; item = item->next) {
        if (!RKIsAudioClipItem(item))
            continue;
        auto* clip = static_cast<_RKAudioClip*>(item);
        const int64_t fileFrames = RKGetAudioClipFileFrameCount(clip);
        // A clip with both trimmed ends at 0 is passed over as untrimmed, as is one that covers
        // the whole file.
        if (clip->trimmedStartFrame == 0 && (clip->trimmedEndFrame == 0 || clip->trimmedEndFrame == fileFrames))
            continue;
        // Taken before the trim, which renumbers the ends: a file of 1000 frames with a span of
        // 200 to 500 saves 700.
        const int64_t saved = fileFrames - (static_cast<int64_t>(clip->trimmedEndFrame) - clip->trimmedStartFrame);
        RKTrimAudioClipMedia(clip);
        if (progress != nullptr && progress->total != 0.0) {
            progress->done += static_cast<double>(saved);
            if (progress->done > progress->total)
                progress->done = progress->total;
            RKShell().KXMainProgressSetValue(progress->done / progress->total);
        }
    }
}
