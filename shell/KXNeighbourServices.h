#pragma once
// What the shell's utilities ask of the editing core and the media layer.
// The shell sits above both, but its utilities are built and tested before
// they are joined: the application installs one implementation at start-up
// (over the core's and the media layer's entry points), tests install a
// double. Asking while nothing is installed raises LMGenericException.
#include "platform/loom/foundation/LMGeometry.h"
#include "platform/loom/foundation/LMString.h"

#include <cstdint>
#include <string>
#include <string_view>

// The head fields of the current project record's three keyed lists (their
// addresses, not the records they point at); null while no project exists.
struct KXProjectListHeads {
    const void* clipList = nullptr;   // the clip viewer's and timeline's video clips
    const void* shelfList = nullptr;  // the shelf's video clips
    const void* musicTrack = nullptr; // the audio clips of both audio tracks
};

// A byte count as the core writes it: a number text and a unit text.
struct KXByteSizeText {
    std::string number;
    std::string unit;
};

class KXNeighbourServices {
public:
    virtual ~KXNeighbourServices() = default;

    // Editing core.
    virtual KXProjectListHeads currentProjectListHeads() = 0;
    // The core's capture state is not 0, or a DV capture session records.
    virtual bool isCapturing() = 0;
    virtual KXByteSizeText RKFormatByteSize(double bytes) = 0;
    virtual bool KXIsFastMachine() = 0;
    virtual bool RKIsMidSpeedMachine() = 0;
    virtual bool RKIsFastMachine() = 0;

    // Media layer: the current video format and the format table.
    virtual bool KXFieldBlendingSupported() = 0;
    // 0 for a name that no format has.
    virtual int32_t formatIdForXmlName(std::string_view name) = 0;
    // Nil for an id that names no format.
    virtual LMRef<LMString> xmlNameForFormatId(int32_t formatId) = 0;
    // The frame width and height of a format (of format 1 for an id that
    // names none).
    virtual LMSize frameSizeForFormatId(int32_t formatId) = 0;
    // The time code text of the frame count at the current format's rate.
    virtual std::string framesToTimecode(int32_t frames, int32_t flags) = 0;
};

// Keeps the pointer (not owned); null uninstalls.
void KXInstallNeighbourServices(KXNeighbourServices* services);
KXNeighbourServices& KXNeighbours();
