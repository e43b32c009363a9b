/*
 * Forwards the shell's questions to free functions of the core and to KXVideoFactory, converting
 * between their C buffers or string objects and the value types the shell uses. No answer is
 * cached, so each call reads the current state.
 */
#include "ShellNeighbours.h"

#include "core/KXObjectBridge.h"
#include "core/RKCoreState.h"
#include "core/RKProject.h"
#include "core/RKTextUtilities.h"
#include "media/KXMovieHelpers.h"
#include "media/KXVideoFactory.h"
#include "media/KXVideoUtils.h"

#include <cstring>

// Hands out the addresses of the heads, not the first clips, so they belong to the project that is
// current at the time of the call.
KXProjectListHeads ShellNeighbours::currentProjectListHeads()
{
    _RKProject* project = RKGetProject();
    return {&project->timelineClips, &project->shelfClips, &project->audioClips};
}

bool ShellNeighbours::isCapturing()
{
    return RKGetCaptureState() != 0;
}

KXByteSizeText ShellNeighbours::RKFormatByteSize(double bytes)
{
    char number[256] = {};
    // The unit comes back with its length in the first byte and no reliance on a closing zero: 2,
    // 'M', 'B' gives "MB". The number is an ordinary zero-ended string.
    unsigned char unit[256] = {};
    ::RKFormatByteSize(bytes, number, unit);
    return {number, std::string(reinterpret_cast<const char*>(unit + 1), unit[0])};
}

// The leading :: is needed here and in the next three methods: without it the name would find the
// member itself and recurse without end.
bool ShellNeighbours::KXIsFastMachine()
{
    return ::KXIsFastMachine();
}

bool ShellNeighbours::RKIsMidSpeedMachine()
{
    return ::RKIsMidSpeedMachine();
}

bool ShellNeighbours::RKIsFastMachine()
{
    return ::RKIsFastMachine();
}

bool ShellNeighbours::KXFieldBlendingSupported()
{
    return ::KXFieldBlendingSupported();
}

int32_t ShellNeighbours::formatIdForXmlName(std::string_view name)
{
    LMRef<LMString> text = LMString::string(name);
    return KXVideoFactory::formatIdForXmlName(text.get());
}

LMRef<LMString> ShellNeighbours::xmlNameForFormatId(int32_t formatId)
{
    return KXVideoFactory::xmlNameForFormatId(formatId);
}

LMSize ShellNeighbours::frameSizeForFormatId(int32_t formatId)
{
    return LMSize{static_cast<float>(KXVideoFactory::widthForFormatId(formatId)),
                  static_cast<float>(KXVideoFactory::heightForFormatId(formatId))};
}

std::string ShellNeighbours::framesToTimecode(int32_t frames, int32_t flags)
{
    // Without a utilities object the answer is an empty string, not a zero time code.
    KXVideoUtils* utils = KXVideoFactory::utils();
    if (!utils)
        return std::string();
    char text[64] = {};
    utils->framesToTimecode(frames, text, flags);
    return text;
}
