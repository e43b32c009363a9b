// The host callback table: memory and length-prefixed strings through the
// core's helpers, and the project's format. Slots that need the render
// queue and the frame records answer 6 (the frame or value could not be
// made) until those parts of the host are there.
#include "effects/RKHostProcs.h"

#include "core/RKClipTiming.h"
#include "core/RKCoreState.h"
#include "core/RKException.h"
#include "core/RKMediaLayerServices.h"
#include "core/RKMemory.h"
#include "core/RKProject.h"
#include "core/RKTextUtilities.h"

#include <cstring>

namespace {

// A core failure inside a callback becomes the plug-in's result code.
template <class Body>
std::int32_t RKMapped(Body body)
{
    try {
        return body();
    } catch (const RKException& failure) {
        switch (failure.failureMode) {
        case kRKAllocationFailure:
            return kRKPluginResultOutOfMemory;
        case kRKNotEnoughDiskFailure:
            return kRKPluginResultDiskFull;
        case kRKNoFailureClass:
            return kRKPluginResultSuccess;
        default:
            return kRKPluginResultFailed;
        }
    }
}

void* RKProcAllocate(std::int32_t size)
{
    try {
        return RKNewPtr(size);
    } catch (const RKException&) {
        return nullptr;
    }
}

void* RKProcAllocateClear(std::int32_t size)
{
    try {
        return RKNewPtrClear(size);
    } catch (const RKException&) {
        return nullptr;
    }
}

void RKProcDispose(void* pointer)
{
    try {
        RKDisposePtr(pointer);
    } catch (const RKException&) {
    }
}

void RKProcPToC(unsigned char* text) { RKPStringToCString(text); }

void RKProcCToP(char* text)
{
    if (!text)
        return;
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 255);
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
}

void RKProcCopyPString(unsigned char* destination, const unsigned char* source) { RKCopyPString(destination, source); }
char* RKProcCopyCString(char* destination, const char* source) { return std::strcpy(destination, source); }
std::size_t RKProcCStringLength(const char* text) { return std::strlen(text); }

// No string-list resources here: every lookup answers the empty string.
void RKProcGetIndString(unsigned char* text, std::int16_t, std::int16_t)
{
    if (text)
        text[0] = 0;
}

std::int32_t RKProcGetFormatInfo(std::uint8_t* format, std::int16_t* width, std::int16_t* height, std::int32_t* length)
{
    return RKMapped([&] {
        if (format)
            *format = RKGetProjectVideoFormat();
        if (width)
            *width = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoWidth());
        if (height)
            *height = static_cast<std::int16_t>(RKMediaLayer().KXGetVideoHeight());
        if (length)
            *length = static_cast<std::int32_t>(RKGetClipListDuration(RKGetProject()->timelineClips));
        return 0;
    });
}

template <class... Args>
std::int32_t RKNotYet(Args...)
{
    return kRKPluginResultFailed;
}

float RKNoWidth(const unsigned char*) { return 0.0f; }
float RKNoWidthInFont(const unsigned char*, float) { return 0.0f; }

_RKProcs gRKHostProcs = {
    RKProcAllocate,
    RKProcAllocateClear,
    RKProcDispose,
    RKProcPToC,
    RKProcCToP,
    RKProcCopyPString,
    RKProcCopyCString,
    RKProcCStringLength,
    RKProcGetIndString,
    RKNotYet<void*, std::int32_t, void**, std::int16_t, std::int16_t, std::int16_t, std::int16_t*, RKPluginFrameRef*>,
    RKNotYet<void*, RKPluginFrameRef>,
    RKNotYet<void*, std::int32_t, std::int16_t*, RKPluginFrameRef*>,
    RKNotYet<void*, RKPluginFrameRef>,
    RKProcGetFormatInfo,
    RKNotYet<void*, std::int16_t, _RKPluginClipInfo*>,
    RKNotYet<void*, _RKPluginClipInfo*>,
    RKNotYet<const void*, const void*, const RKPluginRect*, const RKPluginRect*, std::int16_t>,
    RKNotYet<const RKPluginRect*, const RKPluginColor*, std::int16_t>,
    RKNotYet<RKPluginRect*, const unsigned char*, float, float, float, float, float>,
    RKNotYet<const unsigned char*, std::int32_t, const RKPluginColor*, std::int16_t, float, float, float,
             const RKPluginColor*, float, float>,
    RKNotYet<void*, _RKPluginTitleInfo**>,
    RKNotYet<void*, _RKPluginTitleInfo*>,
    RKNotYet<void*, RKPluginTransitionInfo**>,
    RKNotYet<void*, RKPluginTransitionInfo*>,
    RKNotYet<void*, RKPluginFrameRef, std::int16_t>,
    RKNotYet<void*, RKPluginFilterInfo**>,
    RKNotYet<void*, RKPluginFilterInfo*>,
    RKNoWidth,
    RKNotYet<const unsigned char*, std::int32_t, std::int32_t, std::int16_t, const RKPluginColor*, float, float, float,
             const RKPluginColor*, float, float, float, float>,
    RKNoWidthInFont,
    RKNotYet<std::uint32_t*, std::uint32_t*>,
};

} // namespace

_RKProcs* RKGetHostProcs() { return &gRKHostProcs; }
