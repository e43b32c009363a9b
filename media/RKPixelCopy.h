#pragma once
// Copying a rectangle of pixels from one pixel map into another, with an
// optional constant opacity; 32-bit sources into 32- or 16-bit
// destinations.
#include "platform/gfx/InkTypes.h"

#include <cstdint>

void RKCopyPixelRect(const PixMap* source, const PixMap* destination, Point sourcePoint, const Rect* destinationRect,
                     std::int16_t modeFlag, std::uint8_t opacity);
void RKCopyPixels32(std::int32_t rows, std::int32_t columns, const std::uint8_t* source, std::int32_t sourceRowBytes,
                    std::uint8_t* destination, std::int32_t destinationRowBytes);
void RKBlendPixels32(std::int32_t rows, std::int32_t columns, const std::uint8_t* source, std::int32_t sourceRowBytes,
                     std::uint8_t* destination, std::int32_t destinationRowBytes, std::uint8_t opacity);
void RKBlendPixels32To16(std::int32_t rows, std::int32_t columns, const std::uint8_t* source,
                         std::int32_t sourceRowBytes, std::uint8_t* destination, std::int32_t destinationRowBytes,
                         std::uint8_t opacity);
