// Switching the current port around offscreen drawing.
#include "effects/RKGraphics.h"

#include "platform/gfx/InkPort.h"

void RKSwitchGWorld(GWorldPtr port, GDHandle device)
{
    CGrafPtr currentPort = nullptr;
    GDHandle currentDevice = nullptr;
    GetGWorld(&currentPort, &currentDevice);
    if (currentPort == port || (device && currentDevice == device))
        return;
    SetGWorld(port, device);
}

void RKRestoreGWorld(GWorldPtr port, GDHandle device)
{
    SetPort(port);
    SetGDevice(device);
}
