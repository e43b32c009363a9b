#pragma once
// The host side of a plug-in call: parameter blocks with the shared
// template of the user's choices, one call of a plug-in's entry with the
// drawing port put back, the begin-drive-end sequence for one frame (with
// the place-holder frame of a missing plug-in), the information answer
// turned into the application's record, and the text scale of the call.
#include "effects/RKPluginRecords.h"
#include "platform/gfx/InkTypes.h"

#include <cstdint>

// A zeroed block with version 4, spare60 -1, defaultSpeed 0.5 and the
// user-choice area of the shared template; out of memory throws.
_PluginParams* RKNewPluginParams();
// A null block throws failure mode 6.
void RKDisposePluginParams(_PluginParams* params);
// The process-wide template whose user-choice area every new block takes.
_PluginParams* RKGetPluginParamsTemplate();
// The point picked in a small preview, in the current format's pixels,
// stored into the template in the plug-ins' 640 by 480 space.
void RKSetPickedPoint(float formatX, float formatY);

// 3 for a null record or block; 0 when the record has no entry.
std::int32_t RKCallPlugin(_PluginRec* plugin, void* refCon, _PluginParams* params, std::uint8_t message);
std::int32_t RKSendPluginMessage(RKEffectRecord* effect, std::uint8_t message);
// message 7: begin, drive and end. 7 and 9 are answered; 4 throws the
// allocation failure and any other failure mode 16, after the render
// state's block has been freed.
std::int32_t RKDrivePlugin(RKEffectRecord* effect, GWorldPtr world, const Rect* rect, std::int32_t frameOffset,
                           std::int32_t frameCount, std::uint8_t message);
// 6 for a null record; a null information record throws failure mode 16.
std::int32_t RKGetPluginInfo(_PluginRec* plugin, _RKAppPluginInfo* info);
void RKGetRenderPixelAspect(std::int16_t* numerator, std::int16_t* denominator);
