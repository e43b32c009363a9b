#pragma once
// The queue of coded access units (audio frames or pictures) from which a
// multiplexer carves its packets. Units handed in point into the caller's
// memory for the length of one multiplex call; compact() copies whatever is
// still queued, so nothing is copied that goes out within the call.

#include "hdvexport/mux/MpegSystemsObject.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace torvel::mux {

class AccessUnitStream : public MpegSystemsObject {
public:
    AccessUnitStream() = default;

    // unitTypes holds n + 1 bytes: a picture_coding_type per unit (0 for
    // audio) and a sentinel.
    void append(const uint8_t* const* units, int32_t n, const int32_t* sizes, const uint8_t* unitTypes);
    void compact();
    // A view of the n bytes after consumedBytes, or null when fewer are
    // queued. Valid until the next peekBytes or compact.
    const uint8_t* peekBytes(int32_t n);
    // 2 when the next unit to start inside a packet needs only a PTS, else 3.
    int32_t nextTimestampKind() const;
    // Takes m bytes into packets; returns how many units were completed.
    int32_t advance(int32_t m);
    // Passes over an empty unit at the head of the queue (the audio drain can
    // hand one over); it carries no bytes, so no packet may be made of it.
    bool skipEmptyUnit();

    int32_t remainingBytes() const { return offsets[count] - consumedBytes; }
    int32_t unitSize(int32_t i) const { return offsets[i + 1] - offsets[i]; }
    bool currentUnitPartlyConsumed() const {
        return nextIndex < count && offsets[nextIndex] != consumedBytes;
    }

    int32_t count = 0;
    int32_t nextIndex = 0;
    int32_t consumedBytes = 0;
    std::vector<int32_t> offsets{0};
    std::vector<uint8_t> types{0};
    std::vector<int32_t> reorderDistance;
    std::vector<const uint8_t*> data;
    std::vector<int32_t> owned;

private:
    void rebuildReorderDistances();

    std::vector<std::unique_ptr<uint8_t[]>> ownedBytes;
    std::vector<uint8_t> gatherBuffer;
};

}  // namespace torvel::mux
