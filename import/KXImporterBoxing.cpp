// Clips of the project converted to the other display aspect ratio with
// black bars (letterbox, pillarbox), and the widescreen flag of their DV
// files rewritten.
#include "import/KXImporter.h"

#include "core/KXFileBridge.h"
#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipImport.h"
#include "core/RKClipMedia.h"
#include "core/RKClipThumbnails.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKListItem.h"
#include "core/RKProject.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFormat.h"
#include "media/RKDVFrameMetadata.h"
#include "platform/loom/foundation/LMNotificationCenter.h"
#include "platform/loom/foundation/LMNumber.h"
#include "platform/loom/foundation/LMURL.h"
#include "platform/media/KSMovies.h"
#include "shell/FilePath.h"
#include "shell/KXMainProgress.h"
#include "shell/KXNotifications.h"
#include "shell/StringUtil.h"

namespace {

// The shape of the picture as width over height, about 1.333 and 1.778.
constexpr double kFourByThree = 4.0 / 3.0;
constexpr double kSixteenByNine = 16.0 / 9.0;

// Disposes of the movie a conversion read, however it ends.
struct MovieCloser {
    // Null until the open call fills it in, so a failed open leaves nothing to dispose of.
    Movie movie = nullptr;
    ~MovieCloser()
    {
        if (movie)
            DisposeMovie(movie);
    }
};

// Closes the progress panel however the work under it ends.
struct ProgressPanel {
    explicit ProgressPanel(const char* titleKey)
    {
        KXMainProgress::openWithTitle(StringUtil::localizedString(titleKey).get(),
                                      StringUtil::localizedString("PleaseWait").get(), nullptr, true, 100.0, false,
                                      false);
    }
    ~ProgressPanel() { KXMainProgress::close(); }
};

// Only video clips with a media file can be converted or flagged; null entries, stills and clips
// without a file are passed over.
bool convertible(const _RKClip* clip)
{
    return clip && clip->itemType == kRKVideoClipItem && clip->clipFileRef;
}

} // namespace

// Works through the clips one at a time. A failure leaves the loop by exception, and the clips
// handled before it keep their converted replacements.
void KXImporter::changeAspectRatio(const std::vector<_RKClip*>& clips, double oldRatio, double newRatio)
{
    const int32_t count = static_cast<int32_t>(clips.size());
    for (int32_t i = 0; i < count; ++i) {
        _RKClip* old = clips[static_cast<size_t>(i)];
        if (!convertible(old))
            continue;
        // The file gives its name up to the converted one.
        LMRef<LMString> path = FilePath::pathForFLRef(&old->clipFileRef->fileRef);
        if (!path)
            KXRaiseImportFailure("importGenericError");
        // Built from the path read before the rename: for "Clip.mov" the source becomes
        // "xClip.mov" and the conversion is given the old name for its result.
        LMRef<LMURL> url = LMURL::fileURLWithPath(path->utf8());
        const FLRef renamed = prefixFilename(old->clipFileRef->fileRef, "x", old);
        _RKClip* converted = nullptr;
        try {
            // Declared inside the try, so the movie is closed before a handler runs and before the
            // lists are changed.
            MovieCloser movie;
            if (RKOpenMovieFromFLRef(&renamed, &movie.movie) != noErr || !movie.movie)
                KXRaiseImportFailure("importGenericError");
            OSType creator = 0;
            OSType fileType = 0;
            KXGetMovieFileTypeAndCreator(&creator, &fileType);
            // The old clip is passed as the template for the new one's settings; i and count place
            // this file within the whole batch.
            converted = transcodeVideoFile(movie.movie, url.get(), renamed, oldRatio, newRatio, std::string(), i,
                                           count, fileType, old);
        } catch (const RKException& failure) {
            // The user's cancel stays a cancel.
            if (failure.failureMode == kRKUserCancelledFailure)
                throw;
            KXRaiseImportFailure("importGenericError");
        }
        // Without a new clip the old one keeps its place in the list.
        if (!converted)
            continue;
        _RKProject* project = RKGetProject();
        // A clip not found in the shelf is taken to be in the timeline, so callers must pass clips
        // that are in one of the two.
        _RKClip** list = RKGetListItemIndex(project->shelfClips, old) >= 0 ? &project->shelfClips
                                                                           : &project->timelineClips;
        // The new clip goes in first because the old one marks the position; once removed, it
        // could no longer do so.
        RKInsertListItemAfter(list, converted, old);
        RKRemoveListItem(list, old);
        KXNotifications::notifyListChanged(list, converted);
        RKMakeClipThumbnail(converted);
        RKDrawClipThumbnail(converted);
    }
}

// A wide picture in a narrower frame gets bars above and below: in a 640 by 480 frame it fills 640
// by 360, which leaves 120 lines for the bars.
void KXImporter::letterboxVideoClips(const std::vector<_RKClip*>& clips)
{
    ProgressPanel panel("Letterboxing");
    changeAspectRatio(clips, kSixteenByNine, kFourByThree);
}

// The reverse case, with bars at the sides: a 4:3 picture fills three quarters of the width of a
// 16:9 frame.
void KXImporter::pillarboxVideoClips(const std::vector<_RKClip*>& clips)
{
    ProgressPanel panel("Pillarboxing");
    changeAspectRatio(clips, kFourByThree, kSixteenByNine);
}

void KXImporter::updateWidescreenBitForVideoClips(const std::vector<_RKClip*>& clips)
{
    ProgressPanel panel("UpdatingFiles");
    const uint8_t format = RKGetProjectVideoFormat();
    // Decided once from the project's format and applied to every clip, whatever flag its file had
    // before.
    const bool widescreen = format == 5 || format == 6;
    for (_RKClip* clip : clips) {
        if (!convertible(clip))
            continue;
        // The first file that cannot be rewritten stops the loop; files before it keep their new
        // flag.
        if (!RKSetDVFileWidescreen(&clip->clipFileRef->fileRef, widescreen))
            KXRaiseImportFailure("importGenericError");
    }
}
