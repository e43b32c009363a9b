// A plug-in for the host's tests, built as a shared object of its own and
// loaded through the real entry point. It answers every message: get
// information from a table its folder may give ("EchoPlugIn.conf" beside the
// shared object: lines "index kind result group..."), begin and end with
// private state from the host's allocator, drive and place-holder frames
// that paint a rectangle, and the custom message. Every call is logged, and
// a test may script the answers through EchoPlugInScript.
#include "effects/tests/plugin/EchoProbe.h"

#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

extern "C" {

// What a test can ask of the plug-in's next calls.
struct EchoScript {
    int32_t results[10];   // the answer per message code (0: success)
    int32_t movePointTo;   // non-zero: drive sets pointX to this value
    uint32_t extraFlags;   // added to the information flags
    int32_t titleFrames;   // written at get information
    EchoProbe* probe;      // called on the custom message when given
    int32_t lengths[3];    // duration, before and after frames at get information
    int32_t lengthsSet;     // non-zero: lengths replace the table's
    int32_t noOverlap;      // non-zero: the neighbours' lengths are not checked
    int32_t handBackFrames; // drives of lower frame offsets hand back both source frames
};

// The messages received, in order, with the frame offsets of drives.
struct EchoLog {
    int32_t count;
    uint8_t messages[64];
    int32_t frameOffsets[64];
    int16_t indexes[64];
};

__attribute__((visibility("default"))) void EchoPlugInScript(const EchoScript* script);
__attribute__((visibility("default"))) const EchoLog* EchoPlugInLog(void);
__attribute__((visibility("default"))) int main(short index, _PluginParams* params);

}

namespace {

EchoScript gScript{};
EchoLog gLog{};

struct Entry {
    int kind = kRKPluginKindTitle;
    int result = 0;
    std::string group;
};

std::map<int, Entry> Table()
{
    std::map<int, Entry> table;
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&EchoPlugInLog), &self) || !self.dli_fname)
        return table;
    std::string path = self.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "EchoPlugIn.conf";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int index = 0;
        Entry entry;
        if (!(fields >> index >> entry.kind >> entry.result))
            continue;
        std::getline(fields >> std::ws, entry.group);
        table[index] = entry;
    }
    return table;
}

void Fill(char* field, std::size_t size, const std::string& text)
{
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = 0;
}

int GetInfo(short index, _PluginParams* p)
{
    const std::map<int, Entry> table = Table();
    const auto it = table.find(index);
    const Entry entry = it != table.end() ? it->second : Entry{};
    if (entry.result)
        return entry.result;
    p->kind = static_cast<uint8_t>(entry.kind);
    p->textMode = 3;
    p->flags = kRKPluginFlagVertical | kRKPluginFlagSpeed | kRKPluginFlagPause | gScript.extraFlags;
    p->duration = 90 + index;
    p->beforeFrames = 11;
    p->afterFrames = 12;
    p->minDuration = 30;
    p->maxDuration = 300;
    p->overlapsNeighbours = gScript.noOverlap ? 0 : 1;
    if (gScript.lengthsSet) {
        p->duration = gScript.lengths[0];
        p->beforeFrames = gScript.lengths[1];
        p->afterFrames = gScript.lengths[2];
    }
    p->placeHolderFrame = 45;
    p->defaultColor = RKPluginColor{59904, 100, 200};
    p->defaultDirection = 3;
    p->spare59 = 2;
    p->spare60 = 7;
    p->spare62 = 48;
    Fill(p->groupName, sizeof p->groupName, entry.group);
    for (int s = 0; s < 3; ++s) {
        Fill(p->sliders[s].label, sizeof p->sliders[s].label, s == 1 ? "" : "Amount " + std::to_string(s));
        Fill(p->sliders[s].minLabel, sizeof p->sliders[s].minLabel, "Less");
        Fill(p->sliders[s].maxLabel, sizeof p->sliders[s].maxLabel, "More");
        p->sliders[s].value = 0.25f * static_cast<float>(s + 1);
    }
    p->minPause = 5;
    p->maxPause = 50;
    p->defaultSpeed = 0.75f;
    p->titleFrames = gScript.titleFrames;
    p->pauseFrames = 20;
    p->spare1420 = 1420;
    p->defaultPointX = 320;
    p->defaultPointY = 240;
    p->spare1440 = 1440;
    Fill(p->customButtonTitle, sizeof p->customButtonTitle, "Shuffle");
    Fill(p->titleSlider.label, sizeof p->titleSlider.label, "Wobble");
    p->titleSlider.value = 0.5f;
    return 0;
}

// Fills the frame's rectangle through the host, a grey that rises with
// the frame offset, so a caller sees which frame was drawn.
void Paint(_PluginParams* p)
{
    if (!p->procs || !p->procs->paintRect)
        return;
    const auto level = static_cast<uint16_t>(0x1000 * (p->frameOffset % 16));
    const RKPluginColor grey{level, level, level};
    p->procs->paintRect(&p->destRect, &grey, 255);
}

// Hands back the frame at the drive's offset and the one a duration later,
// each at full level, as a transition between two clips would.
int HandBack(_PluginParams* p)
{
    const int32_t first = p->startFrame + p->frameOffset;
    for (int32_t frame : {first, first + p->frameCount}) {
        void* world = nullptr;
        int16_t level = 0;
        RKPluginFrameRef reference = nullptr;
        const int16_t width = static_cast<int16_t>(p->destRect.right - p->destRect.left);
        const int16_t height = static_cast<int16_t>(p->destRect.bottom - p->destRect.top);
        if (int32_t result = p->procs->getFrame(p->refCon, frame, &world, width, height, 2, &level, &reference))
            return result;
        const int32_t put = p->procs->putFrame(p->refCon, reference, 256);
        p->procs->releaseFrame(p->refCon, reference);
        if (put)
            return put;
    }
    return 0;
}

// Calls the probe's callback with the block's refCon.
int Probe(_PluginParams* p, EchoProbe* probe)
{
    _RKProcs* procs = p->procs;
    void* refCon = p->refCon;
    const bool nulls = probe->nullOuts != 0;
    int16_t* level = nulls ? nullptr : &probe->level;
    switch (probe->slot) {
    case 9:
        probe->result = procs->getFrame(refCon, probe->frame, nulls ? nullptr : &probe->world, probe->width,
                                        probe->height, probe->quality, level, nulls ? nullptr : &probe->frameRef);
        break;
    case 10:
        probe->result = procs->releaseFrame(refCon, probe->frameRef);
        break;
    case 11:
        probe->result = procs->getCompressedFrame(refCon, probe->frame, level, nulls ? nullptr : &probe->frameRef);
        break;
    case 12:
        probe->result = procs->releaseCompressedFrame(refCon, probe->frameRef);
        break;
    case 14:
        probe->result = procs->getClipInfo(refCon, static_cast<int16_t>(probe->frame), nulls ? nullptr : probe->clipInfo);
        break;
    case 15:
        probe->result = procs->setClipInfo(refCon, nulls ? nullptr : probe->clipInfo);
        break;
    case 20:
        probe->result = procs->getTitleInfo(refCon, nulls ? nullptr : reinterpret_cast<_RKPluginTitleInfo**>(&probe->settings));
        break;
    case 21:
        probe->result = procs->releaseTitleInfo(refCon, static_cast<_RKPluginTitleInfo*>(probe->settings));
        break;
    case 22:
        probe->result = procs->getTransitionInfo(refCon, nulls ? nullptr : reinterpret_cast<RKPluginTransitionInfo**>(&probe->settings));
        break;
    case 23:
        probe->result = procs->releaseTransitionInfo(refCon, static_cast<RKPluginTransitionInfo*>(probe->settings));
        break;
    case 24:
        probe->result = procs->putFrame(refCon, probe->frameRef, 256);
        break;
    case 25:
        probe->result = procs->getFilterInfo(refCon, nulls ? nullptr : reinterpret_cast<RKPluginFilterInfo**>(&probe->settings));
        break;
    case 26:
        probe->result = procs->releaseFilterInfo(refCon, static_cast<RKPluginFilterInfo*>(probe->settings));
        break;
    case 30:
        probe->result = procs->canUseOpenGLEffects(&probe->memory[0], &probe->memory[1]);
        break;
    default:
        return kRKPluginResultNoBlock;
    }
    return 0;
}

} // namespace

void EchoPlugInScript(const EchoScript* script)
{
    gScript = script ? *script : EchoScript{};
    gLog = EchoLog{};
}

const EchoLog* EchoPlugInLog(void) { return &gLog; }

int main(short index, _PluginParams* params)
{
    if (!params)
        return kRKPluginResultNoBlock;
    if (params->version < kRKPluginBlockVersion)
        return kRKPluginResultOldBlock;
    const uint8_t message = params->message;
    if (gLog.count < 64) {
        gLog.messages[gLog.count] = message;
        gLog.frameOffsets[gLog.count] = params->frameOffset;
        gLog.indexes[gLog.count] = index;
        ++gLog.count;
    }
    if (message < 10 && gScript.results[message] != 0)
        return gScript.results[message];
    switch (message) {
    case kRKPluginMessageGetInfo:
        return GetInfo(index, params);
    case kRKPluginMessageBegin:
        params->privateData = params->procs ? params->procs->allocateClear(64) : nullptr;
        return params->privateData ? 0 : kRKPluginResultOutOfMemory;
    case kRKPluginMessageDrive:
        if (gScript.movePointTo)
            params->pointX = static_cast<float>(gScript.movePointTo);
        Paint(params);
        if (params->procs && params->frameOffset < gScript.handBackFrames)
            return HandBack(params);
        return 0;
    case kRKPluginMessagePlaceHolder:
        Paint(params);
        return 0;
    case kRKPluginMessageEnd:
        if (params->procs && params->privateData)
            params->procs->dispose(params->privateData);
        params->privateData = nullptr;
        return 0;
    case kRKPluginMessageCustom:
        return gScript.probe && params->procs ? Probe(params, gScript.probe) : 0;
    default:
        return 0;
    }
}
