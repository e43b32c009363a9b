#pragma once
// Transfers between picture-wide arrays and a job's local buffers (whole
// 16-byte vectors), and the output side of the variable-length coding jobs:
// a bit writer over a small local window that is drained into the picture's
// stream buffer in aligned blocks.

#include <cstddef>
#include <cstdint>

namespace M2V {

// Rows of vectorsPerRow 16-byte vectors from a strided source into a packed
// destination; nothing for rows <= 0.
void GatherRegion(const void* source, int32_t vectorsPerRow, int32_t rows, int32_t sourceStride,
                  void* destination);
// The reverse: from a packed source into strided rows.
void ScatterRegion(const void* source, int32_t vectorsPerRow, int32_t rows,
                   int32_t destinationStride, void* destination);

constexpr size_t kOutputWindowBytes = 2048;
constexpr size_t kOutputWindowHalf = 1024;
constexpr uint32_t kDrainThreshold = 449;
// A job reads back the 16-byte line it starts in, so a stream buffer must
// extend at least this far past the last byte that can be coded into it.
constexpr size_t kStreamBufferSlack = 16;

// Where a coding job's stream continues, and what it hands to the next one.
struct CodingStreamStart {
    uint8_t* outputPos;  // byte address in the picture's stream buffer
    int32_t startFreeBits;
    uint32_t startAccumulator;
};

struct CodingStreamEnd {
    int32_t freeBits;
    uint32_t accumulator;
    uint32_t bytes;  // whole bytes this job appended
};

struct CodingBitWriterBE {
    uint8_t* writePos;
    uint8_t* base;
    uint8_t* spare;
    int32_t flushed;
    int32_t freeBits;
    uint32_t accumulator;
    uint8_t* outputPos;
    uint8_t* jobOutputPos;  // where the job's stream began, for the byte count
};

using CodingBitWriter = CodingBitWriterBE;

struct alignas(16) OutputWindow {
    uint8_t bytes[kOutputWindowBytes];
};

void OpenOutputWindow(OutputWindow& window, CodingBitWriterBE& writer, const CodingStreamStart& job);
void AlignBits(CodingBitWriterBE& writer);
void PutBits(uint32_t value, uint32_t count, CodingBitWriterBE& writer);
// Bits of the job's stream counted from the aligned line where it started.
int32_t BitPosition(const CodingBitWriterBE& writer);
// Writes back whole lines once more than 448 bytes are waiting.
void DrainOutputWindow(CodingBitWriterBE& writer);
void CloseOutputWindow(CodingBitWriterBE& writer, CodingStreamEnd& result);

}  // namespace M2V
