#include "capture/HDVCapturingClip.h"

#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipMedia.h"
#include "core/RKException.h"
#include "core/RKFilePaths.h"
#include "core/RKProject.h"
#include "core/RKShellServices.h"
#include "platform/flint/FLErrors.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/runloop/LMPerform.h"
#include "strandel/movie/KSMovieWriter.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace {

std::atomic<int32_t> sHDVClipsPendingClose{0};
std::mutex sCloseHandlerLock;
HDVCapturingClip::CloseFailureHandler sCloseFailureHandler;

// Lowers the count when the close is over, however it ended.
struct HdvPendingClose {
    ~HdvPendingClose() { --sHDVClipsPendingClose; }
};

} // namespace

std::unique_ptr<HDVCapturingClip> HDVCapturingClip::initWithClip(_RKClip* clip)
{
    if (clip == nullptr || clip->clipFileRef == nullptr)
        return nullptr;
    std::unique_ptr<HDVCapturingClip> made(new HDVCapturingClip());
    made->mClip = clip;
    if (!RKPathOfRef(&clip->clipFileRef->fileRef, &made->mPath) || made->mPath.empty())
        return nullptr;
    // The empty file the session made goes: the movie writer makes it afresh.
    RKCloseClipMedia(clip);
    if (FLDeleteObject(&clip->clipFileRef->fileRef) != noErr)
        return nullptr;
    return made;
}

int32_t HDVCapturingClip::hdvClipsPendingCloseCount() { return sHDVClipsPendingClose.load(); }

void HDVCapturingClip::setCloseFailureHandler(CloseFailureHandler handler)
{
    std::lock_guard lock(sCloseHandlerLock);
    sCloseFailureHandler = std::move(handler);
}

namespace {

// Whether the clip is still one of the project's: a clip that got no
// picture may have gone with its file while its movie was being closed.
bool HdvClipIsInProject(const _RKClip* clip)
{
    _RKProject* project = RKGetProject();
    if (project == nullptr)
        return false;
    for (_RKClip* list : {project->shelfClips, project->timelineClips, project->videoTrashClips})
        for (_RKClip* item = list; item != nullptr; item = static_cast<_RKClip*>(item->next))
            if (item == clip)
                return true;
    return false;
}

// Closes a writer already counted as pending.
int32_t HdvCloseCounted(std::unique_ptr<KSMovieWriter> writer, _RKClip* clip)
{
    int32_t status = noErr;
    if (writer) {
        HdvPendingClose pending;
        try {
            status = writer->close();
        } catch (int thrown) {
            status = thrown != 0 ? thrown : ioErr;
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "HDV clip movie could not be finished: %s\n", failure.what());
            status = ioErr;
        } catch (...) {
            status = ioErr;
        }
        // The count falls as soon as the close is over, before the writer goes.
    }
    writer.reset();
    if (clip != nullptr || status != noErr) {
        LMPerformOnMainThread(
            [clip, status] {
                if (clip != nullptr && HdvClipIsInProject(clip)) {
                    try {
                        RKRefreshGrowingClip(clip);
                        if (clip->thumbnailWorld != nullptr)
                            RKShell().KXSetClipThumbnailFromGWorld(clip);
                    } catch (const RKException&) {
                    }
                }
                if (status != noErr) {
                    HDVCapturingClip::CloseFailureHandler handler;
                    {
                        std::lock_guard lock(sCloseHandlerLock);
                        handler = sCloseFailureHandler;
                    }
                    if (handler)
                        handler(status);
                    else
                        std::fprintf(stderr, "HDV clip movie closed with status %d\n", static_cast<int>(status));
                }
            },
            false);
    }
    return status;
}

} // namespace

int32_t HDVCapturingClip::closeKSMovieWriter(std::unique_ptr<KSMovieWriter> writer, ImageDescription** idh,
                                             _RKClip* clip)
{
    if (writer) {
        ++sHDVClipsPendingClose;
        if (idh != nullptr)
            writer->setImageDesc(idh);
    }
    return HdvCloseCounted(std::move(writer), clip);
}

void HDVCapturingClip::closeKSMovieWriterOnOtherThread(std::unique_ptr<KSMovieWriter> writer,
                                                       ImageDescription** idh, _RKClip* clip)
{
    if (!writer)
        return;
    ++sHDVClipsPendingClose;
    // The writer keeps its own copy of the description, taken here while
    // the compressor's is sure to live.
    if (idh != nullptr)
        writer->setImageDesc(idh);
    std::thread([w = std::move(writer), clip]() mutable { HdvCloseCounted(std::move(w), clip); }).detach();
}
