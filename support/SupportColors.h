#pragma once
// The library's colours. Titles are drawn in the TV colours, whose full
// components are 0xEA00 rather than 0xFFFF.

#include "platform/gfx/InkTypes.h"
#include "support/TorvelSupportExport.h"

TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBWhite;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBWhiteTV;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBBlack;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBBlackTV;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBDkGray;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBLtGray;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBRedTV;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBGreenTV;
TORVEL_SUPPORT_EXPORT extern const RGBColor gRGBBlueTV;
