// The camera-mode byte and the stack of saved port text states that drawing
// code pushes and pops in pairs.
#include "core/RKInterfaceState.h"

#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"

#include <array>

namespace {

uint8_t gRKCameraMode = 0;

struct RKPortTextState {
    GrafPtr port = nullptr;
    std::int16_t font = 0;
    Style face = 0;
    std::int16_t size = 0;
    RGBColor fore{};
    RGBColor back{};
};

// 15 entries; pushes past the top write the top entry again.
std::array<RKPortTextState, 15> gRKTextStates;
int gRKTextStateDepth = 0;

} // namespace

uint8_t RKIsCameraMode() { return gRKCameraMode; }

void RKPushPortTextState()
{
    RKPortTextState& entry = gRKTextStates[static_cast<std::size_t>(gRKTextStateDepth)];
    GetPort(&entry.port);
    entry.font = GetPortTextFont(entry.port);
    entry.face = GetPortTextFace(entry.port);
    entry.size = GetPortTextSize(entry.port);
    GetForeColor(&entry.fore);
    GetBackColor(&entry.back);
    if (gRKTextStateDepth <= 13)
        ++gRKTextStateDepth;
}

void RKPopPortTextState()
{
    if (gRKTextStateDepth > 0)
        --gRKTextStateDepth;
    const RKPortTextState& entry = gRKTextStates[static_cast<std::size_t>(gRKTextStateDepth)];
    GrafPtr port = nullptr;
    GetPort(&port);
    if (!port || entry.port != port)
        return;
    RGBForeColor(&entry.fore);
    RGBBackColor(&entry.back);
    TextFont(entry.font);
    TextFace(entry.face);
    TextSize(entry.size);
}
