/*
 * Wraps one audio clip record as a timeline cell and converts it to and from a property list. The
 * accessors read and write the record itself, so the cell holds no copy of its values. bind enters
 * the cell in the record's disposal watch, and willDisposeOfRKAudioClip or unbind later clears the
 * pointer. Reading goes in a fixed order: make the record, bind, fill in the values, then enter
 * the cell in the repository; a failure before that last step disposes of the new record.
 */
#include "timeline/KXTimelineAudioClipCell.h"

#include "timeline/KXCellRepository.h"
#include "timeline/KXClipRecordValues.h"

#include "core/KXObjectBridge.h"
#include "core/RKClipFileRef.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKProject.h"
#include "core/RKServiceRegistry.h"
#include "platform/loom/foundation/LMException.h"
#include "platform/flint/FLAliases.h"
#include "platform/flint/FLFiles.h"
#include "platform/loom/foundation/LMNumber.h"

#include <algorithm>
#include <cmath>

namespace {

// The host type code of a clip's media file, read on the item a link leads
// to; a file without one is taken for 'AIFF', as the importer does.
OSType mediaFileTypeCode(const FLRef& file)
{
    FLRef target = file;
    Boolean isFolder = false;
    Boolean wasAliased = false;
    // A failed resolve may have changed the target, so it is set back to the file that was given.
    if (FLResolveAliasFile(&target, true, &isFolder, &wasAliased) != noErr)
        target = file;
    FLCatalogInfo info{};
    OSType type = 0;
    if (FLGetCatalogInfo(&target, kFLCatInfoDeskInfo, &info, nullptr, nullptr, nullptr) == noErr)
        type = info.deskInfo.file.fileType;
    return type != 0 ? type : static_cast<OSType>('AIFF');
}

} // namespace

KXTimelineAudioClipCell::~KXTimelineAudioClipCell()
{
    setMovie(nullptr);
}

LMRef<KXTimelineAudioClipCell> KXTimelineAudioClipCell::cellWithAudioClip(_RKAudioClip* clip, LMView* view)
{
    LMRef<KXTimelineAudioClipCell> cell = LMAdopt(new KXTimelineAudioClipCell);
    cell->mView = view;
    cell->bind(clip);
    return cell;
}

void KXTimelineAudioClipCell::bind(_RKAudioClip* clip)
{
    // The record is not owned: this is a plain pointer, which stays valid only because the watch
    // clears it before the record is freed.
    mAudioClip = clip;
    if (!clip)
        return;
    if (!clip->disposalWatchers)
        clip->disposalWatchers = KXNewMutableArray();
    // The identity check keeps a cell bound twice to the same record from being entered twice and
    // so told twice of its disposal.
    if (clip->disposalWatchers->indexOfObjectIdenticalTo(this) == LMNotFound)
        clip->disposalWatchers->addObject(LMRef<LMObject>(this));
}

void KXTimelineAudioClipCell::unbind()
{
    // Only the watch list and the pointer are touched here; a cell that is in the repository stays
    // there.
    if (_RKAudioClip* clip = mAudioClip; clip && clip->disposalWatchers)
        clip->disposalWatchers->removeObjectIdenticalTo(this);
    mAudioClip = nullptr;
}

LMRef<KXTimelineAudioClipCell> KXTimelineAudioClipCell::cellWithPropertyList(const LMObject* plist,
                                                                             _RKProject* project)
{
    // Both arguments are checked before a record is made, so a refusal here leaves nothing to
    // dispose of.
    auto* record = LMCast<LMDictionary>(plist);
    if (!record || !project)
        LMException::raise(LMGenericException, "plist is not a dictionary, or newProj==nil, can't make RKClip.");
    LMRef<KXTimelineAudioClipCell> cell = LMAdopt(new KXTimelineAudioClipCell);
    // A record made from a clip record takes the record's identifier; the
    // project's counter moves only for a record without one.
    const uint64_t counter = project->lastClipUniqueID;
    _RKAudioClip* clip = RKCreateAudioClip();
    project->lastClipUniqueID = counter;
    // Binding comes before reading because setters such as setInPoint write through mAudioClip
    // without a null check.
    cell->bind(clip);
    try {
        cell->readBasePropertyList(record, project);
        if (auto* fileName = record->objectForKeyOfClass<LMString>("file")) {
            FLRef file{};
            LMRef<LMString> resolved;
            // A name that would lead out of the Media folder is a missing
            // file here: the project opens without the clip, as the user
            // is told.
            if (!KXResolveClipRecordFile(fileName, project, &file, &resolved, KXUnsafeRecordFile::ReportMissing)) {
                // The cell leaves the watch before the record is disposed of, so it keeps no
                // pointer to it. It is not in the repository yet, so nothing has to be removed
                // there.
                cell->unbind();
                DisposeAudioClip(clip);
                return nullptr;
            }
            RKSetAudioClipFile(clip, &file, mediaFileTypeCode(file));
            // The file's name serves only when the record brought no name of its own.
            if (!RKGetAudioClipName(clip))
                RKSetAudioClipName(resolved.get(), clip);
        }
        clip->startFrame = static_cast<int32_t>(KXRecordInteger(record, "startFrame", 0));
        // "duration" holds the clip's length in whole seconds, not the media
        // duration the common reader took it for: that one is derived again
        // from the file's frame count when first asked for.
        clip->durationSeconds = KXAudioRecordSeconds(record->objectForKey("duration"));
        RKSetAudioClipDuration(clip, -1);
        // Only the value 2 means the voice track; 1, a missing key or any other number gives the
        // music track.
        clip->track = KXRecordInteger(record, "track", 0) == 2 ? kRKVoiceTrack : kRKMusicTrack;
        clip->trimmedStartFrame = static_cast<int32_t>(KXRecordInteger(record, "trimmedStartFrame", 0));
        clip->trimmedEndFrame = static_cast<int32_t>(KXRecordInteger(record, "trimmedEndFrame", 0));
        // Only the first entry is read, into pin slot 0; an entry that is not a dictionary is
        // skipped.
        if (auto* pins = record->objectForKeyOfClass<LMArray>("pushPins"); pins && pins->count() > 0) {
            if (auto* pin = LMCast<LMDictionary>(pins->objectAtIndex(0))) {
                _RKAudioPushPin& p = clip->pushPins[0];
                // These three keys are looked up first so that an absent one leaves the new
                // record's own value in place. The two original-clip values below fall back to 0
                // instead.
                if (pin->objectForKey("clipUID"))
                    p.clipUniqueID = static_cast<uint64_t>(KXRecordInteger(pin, "clipUID", 0));
                if (pin->objectForKey("videoFrame"))
                    p.pinFrameInVideo = static_cast<int32_t>(KXRecordInteger(pin, "videoFrame", 0));
                if (pin->objectForKey("audioFrame"))
                    p.pinFrameInAudio = static_cast<int32_t>(KXRecordInteger(pin, "audioFrame", 0));
                p.origClipUniqueID = KXRecordInteger(pin, "originalClipUID", 0);
                p.origPinFrameInVideo = static_cast<int32_t>(KXRecordInteger(pin, "originalClipFrame", 0));
            }
        }
    } catch (...) {
        // Whatever was thrown while reading, the new record is released before the exception goes
        // on to the caller.
        cell->unbind();
        DisposeAudioClip(clip);
        throw;
    }
    // The repository comes last, so it never holds a cell whose reading failed.
    KXCellRepository::sharedRepository()->setCellForClip(cell.get(), clip);
    return cell;
}

_RKListBaseItem* KXTimelineAudioClipCell::legacyClip() const
{
    return mAudioClip;
}

LMRef<LMString> KXTimelineAudioClipCell::name() const
{
    LMString* text = RKGetAudioClipName(mAudioClip);
    // The caller gets a new string made from the record's text, or null for a clip without a name.
    return text ? LMString::string(text->utf8()) : nullptr;
}

void KXTimelineAudioClipCell::setName(const LMString* name)
{
    RKSetAudioClipName(const_cast<LMString*>(name), mAudioClip);
}

int64_t KXTimelineAudioClipCell::uniqueID() const
{
    // The cast keeps the bits, so an identifier above INT64_MAX reads as negative here and
    // setUniqueID turns it back unchanged.
    return static_cast<int64_t>(mAudioClip->uniqueID);
}

void KXTimelineAudioClipCell::setUniqueID(int64_t uniqueID)
{
    mAudioClip->uniqueID = static_cast<uint64_t>(uniqueID);
}

_RKClipFileRef* KXTimelineAudioClipCell::clipFile() const
{
    // This tolerates a cell whose record has gone. Accessors that use mAudioClip without a test
    // need a bound cell.
    return mAudioClip ? mAudioClip->clipFile : nullptr;
}

int64_t KXTimelineAudioClipCell::inPoint() const
{
    return RKGetAudioClipInPoint(mAudioClip);
}

void KXTimelineAudioClipCell::setInPoint(int64_t frame)
{
    mAudioClip->inPoint = frame;
}

int64_t KXTimelineAudioClipCell::outPoint() const
{
    return RKGetAudioClipOutPoint(mAudioClip);
}

void KXTimelineAudioClipCell::setOutPoint(int64_t frame)
{
    mAudioClip->outPoint = frame;
}

int64_t KXTimelineAudioClipCell::getDuration()
{
    return mAudioClip->mediaDuration;
}

void KXTimelineAudioClipCell::setDuration(int64_t duration)
{
    RKSetAudioClipDuration(mAudioClip, duration);
}

int64_t KXTimelineAudioClipCell::getTimeScale() const
{
    return mAudioClip->mediaTimeScale;
}

void KXTimelineAudioClipCell::setTimeScale(int64_t timeScale)
{
    RKSetAudioClipTimeScale(mAudioClip, timeScale);
}

LMMutableArray* KXTimelineAudioClipCell::volumeMarkers() const
{
    return mAudioClip->volumeMarkers;
}

LMMutableArray* KXTimelineAudioClipCell::chapterMarkers() const
{
    return mAudioClip->chapterMarkers;
}

int32_t KXTimelineAudioClipCell::audioStartFrame() const
{
    // An in point of 130 with a trimmed start of 100 gives an audio start of 30; audioEndFrame
    // shifts the out point by the same amount.
    return static_cast<int32_t>(mAudioClip->inPoint - mAudioClip->trimmedStartFrame);
}

int32_t KXTimelineAudioClipCell::audioEndFrame() const
{
    return static_cast<int32_t>(mAudioClip->outPoint - mAudioClip->trimmedStartFrame);
}

float KXTimelineAudioClipCell::volume() const
{
    // The record counts volume in 256ths: 256 reads as 1.0 and 128 as 0.5.
    return static_cast<float>(mAudioClip->volume) / 256.0f;
}

void KXTimelineAudioClipCell::setVolume(float volume)
{
    mAudioClip->volume = KXClipVolumeUnits(volume);
}

LMObject* KXTimelineAudioClipCell::movie()
{
    if (!mAudioClip)
        return nullptr;
    // The movie is kept once made. A failure leaves mMovie null, so the next call tries again.
    if (!mMovie) {
        try {
            if (mAudioClip->clipFile)
                mMovie = RKMediaLayer().movieObjectForFile(&mAudioClip->clipFile->fileRef);
        } catch (const LMException&) {
            mMovie = nullptr;
        } catch (const RKException&) {
            mMovie = nullptr;
        }
    }
    return mMovie.get();
}

LMRef<LMMutableDictionary> KXTimelineAudioClipCell::objectAsPropertyList()
{
    LMRef<LMMutableDictionary> record = KXClipCell::objectAsPropertyList();
    _RKAudioClip* clip = mAudioClip;
    record->setObject(LMNumber::numberWithInt(clip->startFrame), "startFrame");
    // The length in whole seconds replaces the common "duration"; a list read
    // back keeps the order it was written in.
    const double seconds = std::isfinite(clip->durationSeconds) && clip->durationSeconds > 0.0
                               ? std::trunc(std::min(clip->durationSeconds, kKXAudioRecordMaxSeconds))
                               : 0.0;
    // A length of 12.9 seconds is written as 12, and a negative, infinite or NaN length as 0,
    // which also keeps the unsigned cast defined.
    record->setObject(LMNumber::numberWithUnsignedInteger(static_cast<uint64_t>(seconds)), "duration");
    record->setObject(LMNumber::numberWithInt(clip->track == kRKVoiceTrack ? 2 : 1), "track");
    // The two trim frames are written as a pair when either is not 0; when both are left out, the
    // reader's default of 0 restores them.
    if (clip->trimmedStartFrame != 0 || clip->trimmedEndFrame != 0) {
        record->setObject(LMNumber::numberWithInt(clip->trimmedStartFrame), "trimmedStartFrame");
        record->setObject(LMNumber::numberWithInt(clip->trimmedEndFrame), "trimmedEndFrame");
    }
    const _RKAudioPushPin& pin = clip->pushPins[0];
    // A clip identifier of 0 marks an unused pin, and then no "pushPins" key is written.
    if (pin.clipUniqueID != 0) {
        auto pinRecord = LMMutableDictionary::dictionary();
        pinRecord->setObject(LMNumber::numberWithUnsignedInteger(pin.clipUniqueID), "clipUID");
        pinRecord->setObject(LMNumber::numberWithInt(pin.pinFrameInVideo), "videoFrame");
        pinRecord->setObject(LMNumber::numberWithInt(pin.pinFrameInAudio), "audioFrame");
        pinRecord->setObject(LMNumber::numberWithInteger(pin.origClipUniqueID), "originalClipUID");
        pinRecord->setObject(LMNumber::numberWithInt(pin.origPinFrameInVideo), "originalClipFrame");
        record->setObject(LMArray::arrayWithObjects({pinRecord}), "pushPins");
    }
    return record;
}

void KXTimelineAudioClipCell::willDisposeOfRKAudioClip(_RKAudioClip* clip)
{
    // A call for a record other than the bound one is ignored, so a late notice cannot unbind a
    // cell that has moved on.
    if (!clip || clip != mAudioClip)
        return;
    // Leaving the repository may drop the last other reference, yet mAudioClip is still written
    // below, so the cell holds itself until the end.
    LMRef<KXTimelineAudioClipCell> keep(this);
    setMovie(nullptr);
    KXCellRepository::sharedRepository()->removeCellForClip(clip);
    mAudioClip = nullptr;
}
