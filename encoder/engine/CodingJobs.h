#pragma once
// The coding jobs of a picture (VEO_I_RC_Q_VLC, VEO_P_RC_Q_VLC,
// VEO_B_RC_Q_VLC): the picture step that writes the picture headers and
// fixes the picture quantiser, each worker's share of the budget by the
// complexity its band had in the last picture of the type, the band drivers
// (the first band continues the output stream in place, every other one is
// coded into a buffer of its own), the joining of the bands into the output
// in row order, the single-threaded variant of the planned rate control, and
// the picture step after the jobs.

#include <cstddef>
#include <cstdint>

#include "encoder/KernelIds.h"
#include "encoder/bitstream/BitWriter.h"
#include "encoder/engine/Engine.h"

namespace M2X {

// Before the coding jobs of the built-in rate control's pictures.
void beginPictureCoding(Engine& engine);
// A worker's coding job: its parameter block, then the band driver.
void codeBand(Engine& engine, int record, M2V::KernelId kind);
// The coding parameter block of a worker.
M2V::CodingJobRecord codingBlock(Engine& engine, int record);
// After the fork: the complexity history, quantSum, textureBits, and the
// bands joined into the output writer.
void assembleBitstream(Engine& engine);
// Appends a worker's band (bytes whole bytes in buffer, then its pending
// word) to out, starting at the next byte boundary: the result is the bit
// string out held, zero bits to a byte boundary, then the band's bits.
void appendWorkerBits(BitWriter& out, uint32_t bytes, int32_t bitsLeft, uint32_t bitWord, const uint8_t* buffer);
// Mode 5 with VBR: the whole picture on the calling thread, coded again
// until its size is within the accuracy or the quantiser cannot move.
void codePictureSingleThreaded(Engine& engine, M2V::KernelId kind);
// After the coding jobs of the built-in rate control's pictures.
void endPictureCoding(Engine& engine);

// Makes sure the output buffer can take `bytes` more (a picture at its
// worst plus stuffing), growing it and moving the writer with it.
void ensureOutputRoom(EncoderContext& ctx, size_t bytes);
// The most one attempt of the current picture can add to the output.
size_t worstCasePictureBytes(const EncoderContext& ctx);

}  // namespace M2X
