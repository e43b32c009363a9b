#include "core/RKDiskFileQueries.h"

#include "core/KXObjectBridge.h"
#include "core/RKException.h"
#include "platform/flint/FLForks.h"

uint64_t RKGetFileSize(const FLRef* file)
{
    FLCatalogInfo info{};
    const OSErr status = FLGetCatalogInfo(file, kFLCatInfoNodeFlags | kFLCatInfoDataSizes | kFLCatInfoRsrcSizes,
                                          &info, nullptr, nullptr, nullptr);
    if (status != noErr || (info.nodeFlags & kFLNodeIsDirectoryMask))
        return 0;
    return info.dataLogicalSize + info.rsrcLogicalSize;
}

OSType RKGetFileType(const FLRef* file)
{
    FLDeskInfo deskInfo{};
    if (KXGetDeskInfo(file, &deskInfo, nullptr, nullptr) != noErr)
        return kUnknownType;
    return deskInfo.file.fileType;
}

void RKCloseAsync(int16_t forkRefNum, bool wait)
{
    if (forkRefNum == 0)
        RKThrowArgumentFailure();
    // Both forms close synchronously: the asynchronous form would have to
    // keep its parameter block alive until the close completed, and nothing
    // needs the close to run in the background.
    (void)wait;
    const OSErr status = FLCloseFork(forkRefNum);
    if (status != noErr)
        RKThrowFailure(kRKBadArgumentFailure, status, "Couldn't RKCloseAsync file");
}

void RKCloseForkSync(int16_t forkRefNum)
{
    RKCloseAsync(forkRefNum, true);
}

void RKCloseForkAsync(int16_t forkRefNum)
{
    RKCloseAsync(forkRefNum, false);
}
