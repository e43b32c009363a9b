// A clip's media file: binding clips to file references, opening and
// closing the media, reading one raw frame, and the facts read from the
// media (the recording date, the sample rate of the sound).
#include "core/RKClipMedia.h"

#include "core/RKClip.h"
#include "core/RKClipFileRef.h"
#include "core/RKClipTiming.h"
#include "core/RKDiskFileQueries.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "platform/flint/FLForks.h"
#include "platform/flint/FLMemory.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Connects clips to their media files and reads facts out of them. A clip points at a file
// reference, which may be found in a shared list or newly made, and opening, closing, marking and
// deleting go through that reference. Frame reading turns a clip frame into a byte position, opens
// the media for the length of the read and closes it again. The recording date and sample rate are
// built on that read, with the date kept on the clip once found.
constexpr uint32_t kNoRecordingDate = 1;
constexpr uint32_t kDefaultSampleRate = 48000;
// The lower bound of recording dates: the 1990 epoch of the core's state,
// which stays 0 while the editor runs, so every date above 0 is shown.
constexpr uint32_t kRecordingDateEpoch = 0;


bool isFilteredClip(const _RKClip* clip)
{
    return clip->filteredClips != nullptr;
}

// Keeps the clip's media open while a frame is read, and its read-in-progress
// flag raised; both undone however the read ends.
class FrameRead {
public:
    explicit FrameRead(_RKClip* clip) : mClip(clip) {}
    // Undoes only what this object did. If raiseFlag threw because another read had the flag up,
    // that flag stays up, but the media opened here is still closed.
    ~FrameRead()
    {
        if (mFlagRaised)
            mClip->runtimeState.flags &= ~kRKClipReadingFrame;
        if (mOpened)
            RKCloseClipMedia(mClip);
    }
    FrameRead(const FrameRead&) = delete;
    FrameRead& operator=(const FrameRead&) = delete;

    // mOpened records the open on its own, so the destructor closes the media even when the
    // missing fork makes this return false.
    bool open()
    {
        mOpened = RKOpenClipMedia(mClip, fsRdPerm, false);
        return mOpened && mClip->clipFileRef != nullptr && mClip->clipFileRef->forkRefNum != 0;
    }
    // Throws before setting anything when a read of the same clip is already under way.
    void raiseFlag()
    {
        if (mClip->runtimeState.flags & kRKClipReadingFrame)
            RKThrowFailure(kRKOSStatusFailure, 0, "file is busy when trying to ReadDVFrameFromClip");
        mClip->runtimeState.flags |= kRKClipReadingFrame;
        mFlagRaised = true;
    }

private:
    _RKClip* mClip;
    bool mOpened = false;
    bool mFlagRaised = false;
};

// One frame of the clip read into a buffer of its own (never the frame
// buffer that a capture may be filling).
struct ClipFrame {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size = 0;
};

// The buffer has the size ReadDVFrameFromClip uses as its upper limit for a frame. A size of 0
// means nothing was read, which covers a rendering clip too, since that path leaves the initial 0
// in place. Read failures pass through as exceptions.
ClipFrame readFrame(_RKClip* clip, int32_t clipFrame)
{
    ClipFrame frame;
    const int32_t capacity = RKMediaLayer().KXGetFrameBufferSize();
    frame.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
    RKReadClipFrame(clip, clipFrame, reinterpret_cast<Ptr>(frame.bytes.get()), &frame.size, nullptr);
    return frame;
}

} // namespace

// Returns a pointer into the clip's file reference, not a copy, so it must not outlive that
// reference and writing through it changes the reference.
FLRef* RKGetClipFLRef(_RKClip* clip)
{
    if (clip == nullptr || clip->clipFileRef == nullptr)
        return nullptr;
    return &clip->clipFileRef->fileRef;
}

int64_t RKGetMovieFileFrameCount(const FLRef* file)
{
    return static_cast<int64_t>(RKMediaLayer().movieFileDurationFrames(file));
}

// Tries three ways in order: share the reference already listed for the file, rewrite the clip's
// present reference and list it, or make a new one. Looking in the list first keeps a file from
// getting a second reference.
void RKSetClipFileFromFLRef(_RKClip* clip, const FLRef* file)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    if (_RKClipFileRef* listed = file != nullptr ? RKFindClipFileRefByFLRef(file) : nullptr) {
        clip->clipFileRef = listed;
        return;
    }
    if (clip->clipFileRef != nullptr) {
        // The reference is changed in place, so any other clip pointing at it follows to the new
        // file.
        if (file != nullptr)
            std::memcpy(&clip->clipFileRef->fileRef, file, sizeof(FLRef));
        RKAddClipFileRef(clip->clipFileRef);
        return;
    }
    _RKClipFileRef* ref = RKNewClipFileRef();
    clip->clipFileRef = ref;
    if (file != nullptr)
        std::memcpy(&ref->fileRef, file, sizeof(FLRef));
    // -1 says the length is not known yet; RKValidateClipList skips its length check for such a
    // file.
    RKSetClipMediaFrameCount(clip, -1);
    if (file != nullptr)
        RKSetClipFileType(ref, RKGetFileType(file));
    RKAddClipFileRef(ref);
}

// For files that have no listed reference yet; one that is already listed is refused. With
// addToList false the new reference is reachable through the clip alone, and lookups in the list
// won't be given it by this call.
void RKAttachNewClipFile(_RKClip* clip, const FLRef* file, OSType fileType, bool addToList)
{
    if (clip == nullptr || file == nullptr || RKFindClipFileRefByFLRef(file) != nullptr)
        RKThrowArgumentFailure();
    _RKClipFileRef* ref = RKNewClipFileRef();
    std::memcpy(&ref->fileRef, file, sizeof(FLRef));
    RKSetClipFileType(ref, fileType);
    clip->clipFileRef = ref;
    if (addToList)
        RKAddClipFileRef(ref);
}

void RKDeleteClipMediaFile(_RKClip* clip)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    _RKClipFileRef* ref = clip->clipFileRef;
    if (ref == nullptr)
        return;
    // An open file is never deleted.
    if (ref->openCount != 0)
        RKThrowArgumentFailure();
    RKRemoveClipFileRef(ref);
    // Asked again after the removal, because a reference that is still listed keeps its file on
    // disk.
    if (!RKIsClipFileRefListed(ref))
        FLDeleteObject(&ref->fileRef);
}

// True means the forks were opened and the caller owes a matching RKCloseClipMedia. A black clip
// has no file to open, so its frame is prepared instead and the answer is false.
bool RKOpenClipMedia(_RKClip* clip, int8_t permission, bool mark)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    if (clip->kind == kRKBlackClip) {
        RKMediaLayer().prepareBlackDVFrame();
        return false;
    }
    if (clip->clipFileRef == nullptr)
        return false;
    // Rendering normally blocks opening; filtered clips and stills are the exceptions.
    const bool opensWhileRendering = isFilteredClip(clip) || clip->kind == kRKStillClip;
    if ((clip->runtimeState.flags & kRKClipRendering) && !opensWhileRendering)
        return false;
    return RKOpenClipFileForks(clip->clipFileRef, permission, mark);
}

// Does not check whether this clip opened the media, so call it only after RKOpenClipMedia
// returned true, as FrameRead does.
void RKCloseClipMedia(_RKClip* clip)
{
    if (clip != nullptr && clip->clipFileRef != nullptr)
        RKCloseClipFileForks(clip->clipFileRef);
}

// The mark sits on the file reference, so clips that share a reference share the mark.
void RKSetClipFileFlag4(_RKClip* clip, bool set)
{
    if (clip == nullptr || clip->clipFileRef == nullptr)
        return;
    RKSetClipFileInUseMark(clip->clipFileRef, set);
}

bool RKGetClipFileFlag4(_RKClip* clip)
{
    if (clip == nullptr || clip->clipFileRef == nullptr)
        return false;
    return RKGetClipFileInUseMark(clip->clipFileRef);
}

uint64_t RKGetClipFileSize(_RKClip* clip)
{
    if (clip == nullptr)
        RKThrowArgumentFailure();
    if (clip->clipFileRef == nullptr)
        return 0;
    return RKGetFileSize(&clip->clipFileRef->fileRef);
}

// The buffer must hold KXGetFrameBufferSize bytes. False means the clip is rendering and no output
// was written. True can still come with a byte count of 0, when the media could not be opened, so
// callers must look at the count. A failed read throws.
bool ReadDVFrameFromClip(_RKClip* clip, int32_t clipFrame, Ptr buffer, int32_t* byteCount, uint8_t* format,
                         bool noMapping)
{
    if (clip == nullptr || buffer == nullptr)
        RKThrowArgumentFailure();
    if (RKIsRenderingClip(clip))
        return false;
    RKMediaLayerServices& media = RKMediaLayer();
    const int32_t frameSize = media.KXGetFrameBufferSize();
    int64_t position = 0;
    switch (clip->kind) {
    case kRKFileClip:
    case kRKTransitionClip:
    case kRKTitleClip:
    case kRKPanZoomClip: {
        // With noMapping the clip frame is taken as the file's frame number. The product is 64-bit
        // because frames are large: at 120000 bytes each, frame 17896 already starts beyond the
        // 32-bit signed range.
        const int64_t mediaFrame = noMapping ? clipFrame : RKClipFrameToMediaFrameEx(clip, clipFrame, 3);
        position = mediaFrame * frameSize;
        break;
    }
    case kRKStillClip:
        // A still's file holds one frame, shown for every clip frame.
        position = 0;
        break;
    case kRKBlackClip: {
        const RGBColor colour{clip->color.red, clip->color.green, clip->color.blue};
        Ptr made = media.newColorDVFrame(clip->mediaFormat, &colour);
        RKAssertNotNull(made, "core/RKClipMedia.cpp", __LINE__);
        // The smaller size keeps the copy inside both the made frame and the caller's buffer. The
        // made frame belongs to this code and is disposed of after the copy.
        const auto size = std::min(static_cast<int32_t>(GetPtrSize(made)), frameSize);
        std::memcpy(buffer, made, static_cast<size_t>(size));
        RKDisposePtr(made);
        if (byteCount != nullptr)
            *byteCount = size;
        if (format != nullptr)
            *format = clip->mediaFormat;
        return true;
    }
    default:
        RKThrowArgumentFailure();
    }
    // Declared before opening so that each exit below, throws included, lowers the flag and closes
    // the media.
    FrameRead read(clip);
    if (!read.open()) {
        // Nothing could be read: no bytes, never a count left from before.
        if (byteCount != nullptr)
            *byteCount = 0;
        return true;
    }
    read.raiseFlag();
    ByteCount actual = 0;
    // Reads from an absolute position, so the result does not depend on where an earlier read left
    // the fork.
    const OSErr status = FLReadFork(clip->clipFileRef->forkRefNum, fsFromStart, position,
                                    static_cast<ByteCount>(frameSize), buffer, &actual);
    // Set before the status test, so the count is filled in even when the failure below is thrown.
    if (byteCount != nullptr)
        *byteCount = static_cast<int32_t>(actual);
    // A read that runs off the end throws even if some bytes arrived, as a partial frame is of no
    // use. Reading past the end is reported apart from other file errors.
    if (status != noErr || actual == 0)
        RKThrowFailure(status == eofErr || status == posErr ? kRKFrameBeyondFileFailure : kRKFileIOFailure, 0,
                       nullptr);
    if (format != nullptr)
        *format = clip->mediaFormat;
    return true;
}

bool RKReadClipFrame(_RKClip* clip, int32_t clipFrame, Ptr buffer, int32_t* byteCount, uint8_t* format)
{
    return ReadDVFrameFromClip(clip, clipFrame, buffer, byteCount, format, false);
}

// The clip's recordDate serves as a cache: 0 means not found yet, 1 means there is no date, and
// other values are returned without touching the media, whichever frame is asked for. Text may be
// NULL and starts out empty, so it stays empty when no date is found.
uint32_t RKGetClipRecordingDate(_RKClip* clip, int32_t clipFrame, int16_t dateForm, char* text)
{
    if (text != nullptr)
        text[0] = '\0';
    if (clip == nullptr || RKIsRenderingClip(clip))
        return 0;
    RKMediaLayerServices& media = RKMediaLayer();
    if (clip->recordDate == kNoRecordingDate)
        return kNoRecordingDate;
    if (clip->recordDate != 0) {
        if (text != nullptr)
            media.formatRecordingDate(clip->recordDate, dateForm, text);
        return clip->recordDate;
    }
    try {
        // MPEG-4 clips take their date from the file's creation time instead of a frame. A result
        // of 0 is not stored, so the next call asks again.
        if (media.KXIsMPEG4Clip(clip)) {
            const uint32_t created =
                clip->clipFileRef != nullptr ? media.KXCreationDateSecondsForMPEG4File(&clip->clipFileRef->fileRef) : 0;
            if (created == 0)
                return 0;
            clip->recordDate = created;
            if (text != nullptr)
                media.formatRecordingDate(created, dateForm, text);
            return created;
        }
        // Keeps the request before the out point: with an out point of 100, frame 100 becomes 99.
        const int32_t frameToRead =
            clipFrame >= clip->outPoint ? static_cast<int32_t>(clip->outPoint - 1) : clipFrame;
        const ClipFrame frame = readFrame(clip, frameToRead);
        if (frame.size == 0)
            return 0;
        bool dateFound = false;
        const uint32_t seconds = media.dvFrameRecordingSeconds(frame.bytes.get(), &dateFound);
        if (dateFound && seconds > kRecordingDateEpoch && text != nullptr)
            media.formatRecordingDate(seconds, dateForm, text);
        clip->recordDate = seconds;
        return seconds;
    } catch (const RKException&) {
        // Clears the text once more in case formatting had begun before the throw. A busy or
        // unreadable file thus yields 0 instead of an exception, and a later call can try again.
        if (text != nullptr)
            text[0] = '\0';
        return 0;
    }
}

// Clips that are rendering, filtered, titles or transitions get 48000 without a read. The others
// are judged by their first frame, and 0 means the rate is unknown. Unlike the recording date, a
// read failure here reaches the caller as an exception.
uint32_t RKGetClipAudioSampleRate(_RKClip* clip)
{
    RKAssertNotNull(clip, "core/RKClipMedia.cpp", __LINE__);
    if (RKIsRenderingClip(clip) || clip->kind == kRKTitleClip || clip->kind == kRKTransitionClip || isFilteredClip(clip))
        return kDefaultSampleRate;
    const ClipFrame frame = readFrame(clip, 0);
    if (frame.size == 0)
        return 0;
    const int32_t rate = RKMediaLayer().dvFrameAudioSampleRate(frame.bytes.get());
    // Rates from 10 to 96000 are accepted, so 32000 is returned as it is, while 9 or a negative
    // value becomes 0.
    return rate < 10 || rate > 96000 ? 0 : static_cast<uint32_t>(rate);
}
