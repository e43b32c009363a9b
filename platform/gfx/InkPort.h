#pragma once
// The current port and device, kept per thread, and what is drawn in the
// current port: colours, rectangles and the clip region.
//
// The current port is shared by every copy of this library in the process
// (the program's and the support library's), so a port made current by one
// is current for the other on the same thread.

#include "platform/gfx/InkTypes.h"

// The calling thread's current port and device; a thread that set none has
// no port and the main device.
void GetGWorld(CGrafPtr* port, GDHandle* gdh);
// Makes the port current. A world brings its own device; the device given
// is used only with a null port.
void SetGWorld(CGrafPtr port, GDHandle gdh);
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
GDHandle GetGDevice();
void SetGDevice(GDHandle gdh);
GDHandle GetMainDevice();

// The status of the calling thread's most recent drawing call: paramErr when
// there was no current port or an argument was unusable, noErr otherwise.
OSErr QDError();

Rect* GetPortBounds(CGrafPtr port, Rect* rect);
PixMapHandle GetPortPixMap(CGrafPtr port);
// The pixel map of the port as CopyBits takes it.
const BitMap* GetPortBitMapForCopyBits(CGrafPtr port);

// Colours of the current port: a new port draws in black on white.
void RGBForeColor(const RGBColor* color);
void RGBBackColor(const RGBColor* color);
void GetForeColor(RGBColor* color);
void GetBackColor(RGBColor* color);

// Fill a rectangle of the current port (inside its clip region) with the
// foreground or background colour, opaque.
void PaintRect(const Rect* r);
void EraseRect(const Rect* r);

// The pen.
void MoveTo(std::int16_t h, std::int16_t v);
void Move(std::int16_t dh, std::int16_t dv);
void GetPen(Point* pt);
