// A small stack that saves the current port's text and colour state around
// drawing code and puts it back.
#include "core/RKInterfaceState.h"

#include "platform/gfx/InkPort.h"
#include "platform/gfx/InkText.h"

namespace {

struct PortTextState {
    RGBColor foreColor;
    RGBColor backColor;
    int16_t textFont;
    int16_t textFace;
    int16_t textSize;
    int16_t textMode;
    GrafPtr port;
};

PortTextState gSaved[kRKPortTextStateDepth];
int16_t gDepth;

} // namespace

void RKPushPortTextState()
{
    GrafPtr port = nullptr;
    GetPort(&port);
    PortTextState& entry = gSaved[gDepth];
    GetForeColor(&entry.foreColor);
    GetBackColor(&entry.backColor);
    entry.textFont = GetPortTextFont(port);
    entry.textFace = GetPortTextFace(port);
    entry.textSize = GetPortTextSize(port);
    entry.textMode = GetPortTextMode(port);
    entry.port = port;
    // The top entry is written again by every push beyond the stack's depth.
    if (gDepth <= kRKPortTextStateDepth - 2)
        ++gDepth;
}

void RKPopPortTextState()
{
    if (gDepth > 0)
        --gDepth;
    const PortTextState& entry = gSaved[gDepth];
    GrafPtr port = nullptr;
    GetPort(&port);
    if (port == nullptr || entry.port != port)
        return;
    RGBForeColor(&entry.foreColor);
    RGBBackColor(&entry.backColor);
    TextFont(entry.textFont);
    TextFace(static_cast<Style>(entry.textFace));
    TextSize(entry.textSize);
    TextMode(entry.textMode);
}
