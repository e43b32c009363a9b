#pragma once
// Draw ports: an offscreen world of the frame size that becomes the current
// port, compressed into a frame of the current format; solid-colour DV
// frames with silent sound; the cached black frame.
#include "platform/gfx/InkTypes.h"
#include "platform/media/KSSampleDescriptions.h"

#include <cstdint>

struct RKDVDrawPort {
    std::uint8_t formatId;
    ImageDescriptionHandle imageDescription;
    GWorldPtr world;
    std::int32_t reserved[2];
    CGrafPtr savedPort;
    GDHandle savedDevice;
};

RKDVDrawPort* RKBeginDVDrawPort(std::uint8_t formatId, std::int16_t width, std::int16_t height);
void RKCompressDVDrawPort(RKDVDrawPort** port, std::uint8_t* frameBuffer, CodecType codec);
void RKEndDVDrawPort(RKDVDrawPort** port, std::uint8_t* frameBuffer, CodecType codec);
// A new frame buffer (RKNewPtrClear; the caller frees it with RKDisposePtr).
std::uint8_t* RKNewColorDVFrame(std::uint8_t formatByte, const RGBColor* colour);
void RKPrepareBlackDVFrame();
const std::uint8_t* RKGetBlackDVFrame();
void RKDisposeBlackDVFrame();
std::int32_t RKMeasureFrameBufferSize();
