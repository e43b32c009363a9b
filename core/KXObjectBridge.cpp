// The object bridge functions that the records and lists need from the
// start; the others are still open.
#include "core/KXObjectBridge.h"

#include "core/RKClip.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKShellServices.h"
#include "core/RKTimelineServices.h"
#include "platform/loom/LMArray.h"
#include "platform/loom/LMString.h"

#include <cstring>

LMMutableArray* KXNewMutableArray()
{
    return LMMutableArray::array().detach();
}

void KXReleaseObject(LMObject* object)
{
    if (object != nullptr)
        object->release();
}

void KXRemoveAllObjects(LMMutableArray* array)
{
    if (array != nullptr)
        array->removeAllObjects();
}

LMMutableArray* KXDeepCopyArray(LMArray* array)
{
    return RKTimeline().deepCopiedMutableArrayFromArray(array).detach();
}

bool KXArraysAreIdentical(LMArray* a, LMArray* b)
{
    return RKTimeline().isArrayIdenticalToArray(a, b);
}

LMRef<LMString> KXLocalizedString(const char* key)
{
    return RKShell().localizedString(key);
}

LMRef<LMString> KXFileNameFromFLRef(const FLRef* ref)
{
    LMRef<LMString> fullName = RKShell().fullFileNameFromFLRef(ref);
    if (!fullName)
        return nullptr;
    const std::string& path = fullName->utf8();
    const size_t slash = path.rfind('/');
    return LMString::string(slash == std::string::npos ? path : path.substr(slash + 1));
}

void KXAdjustVolumeMarkersForNewInPoint(_RKClip* clip, int64_t oldInPoint)
{
    RKTimeline().adjustVolumeMarkersForNewInPoint(clip, oldInPoint);
}

void KXAdjustVolumeMarkersForNewOutPoint(_RKClip* clip, int64_t oldOutPoint)
{
    RKTimeline().adjustVolumeMarkersForNewOutPoint(clip, oldOutPoint);
}

void KXDeselectMarkers(LMArray* markers)
{
    RKTimeline().deselectMarkersInArray(markers, true);
}

void KXAdjustChapterMarkers(LMArray* markers, LMMutableArray* output, int64_t inPoint, int64_t outPoint,
                            int64_t inAdjust)
{
    RKTimeline().adjustChapterMarkers(markers, output, inPoint, outPoint, inAdjust);
}

void KXNotifyClipWatchers(_RKClip* clip)
{
    if (clip == nullptr || clip->disposalWatchers == nullptr)
        return;
    // A watcher may leave the array while it is told, so walk a copy.
    const LMArray::Storage watchers = clip->disposalWatchers->objects();
    for (const LMRef<LMObject>& watcher : watchers)
        RKTimeline().willDisposeOfRKClip(watcher.get(), clip);
}

void KXDeleteWaveformsInProgress()
{
    RKShell().deleteWaveformsInProgress();
}

bool KXPanZoomRendersInProgress()
{
    return RKMediaLayer().panZoomRendersInProgress();
}

OSErr KXGetDeskInfo(const FLRef* ref, FLDeskInfo* deskInfo, uint8_t* extendedDeskInfo, uint8_t* isFolder)
{
    FLCatalogInfoBitmap wanted = kFLCatInfoNone;
    if (deskInfo != nullptr)
        wanted |= kFLCatInfoDeskInfo;
    if (extendedDeskInfo != nullptr)
        wanted |= kFLCatInfoExtDeskInfo;
    if (isFolder != nullptr)
        wanted |= kFLCatInfoNodeFlags;
    FLCatalogInfo info{};
    const OSErr status = FLGetCatalogInfo(ref, wanted, &info, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    if (deskInfo != nullptr)
        *deskInfo = info.deskInfo;
    if (extendedDeskInfo != nullptr)
        std::memcpy(extendedDeskInfo, info.extDeskInfo, sizeof info.extDeskInfo);
    if (isFolder != nullptr)
        *isFolder = (info.nodeFlags & kFLNodeIsDirectoryMask) ? 1 : 0;
    return noErr;
}
