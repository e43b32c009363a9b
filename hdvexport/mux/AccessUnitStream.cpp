/*
 * Keeps coded units in a queue addressed by running byte offsets: unit i spans offsets[i] to
 * offsets[i + 1], and types has one extra entry as a sentinel. append adds units that still lie in
 * the caller's memory, peekBytes and advance read and consume bytes across unit borders, and
 * compact drops finished units and copies the rest. consumedBytes and nextIndex move together, so
 * that offsets[nextIndex] does not pass consumedBytes.
 */
#include "hdvexport/mux/AccessUnitStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace torvel::mux {

void AccessUnitStream::append(const uint8_t* const* units, int32_t n, const int32_t* sizes,
                              const uint8_t* unitTypes) {
    if (n <= 0) return;
    for (int32_t i = 0; i < n; ++i) {
        // All sizes are checked before the queue is touched, so a throw here leaves it as it was.
        if (sizes[i] < 0) throw std::invalid_argument("access unit with a negative size");
    }
    types.resize(count);  // the old sentinel goes
    for (int32_t i = 0; i < n; ++i) {
        offsets.push_back(offsets.back() + sizes[i]);
        types.push_back(unitTypes[i]);
        data.push_back(units[i]);
        owned.push_back(0);
        ownedBytes.emplace_back();
    }
    types.push_back(unitTypes[n]);
    count += n;
    // Everything is recomputed because new B pictures at the front of this batch can lengthen the
    // distance of the last unit already queued.
    rebuildReorderDistances();
}

// Gives each picture that is not type 3 the number of type 3 pictures right after it plus one, and
// type 3 pictures 0. Types 1, 2, 3, 3, 2 with sentinel 1 give 1, 3, 0, 0, 1.
void AccessUnitStream::rebuildReorderDistances() {
    reorderDistance.assign(count, 0);
    int32_t run = 0;
    for (int32_t i = 0; i <= count; ++i) {
        if (types[i] == 3) {
            reorderDistance[i] = 0;
            ++run;
            continue;
        }
        if (i > 0) {
            // Type 3 pictures at the head of the queue have no earlier picture to credit, and the
            // index would be negative.
            if (i >= run + 1) reorderDistance[i - run - 1] = run + 1;
            run = 0;
        }
    }
}

void AccessUnitStream::compact() {
    const int32_t k = nextIndex;
    const int32_t b = offsets[k];
    if (k > 0) {
        offsets.erase(offsets.begin(), offsets.begin() + k);
        // Offsets restart at 0: with 0, 100, 150, one finished unit and 120 bytes consumed, they
        // become 0, 50 with 20 consumed.
        for (auto& o : offsets) o -= b;
        types.erase(types.begin(), types.begin() + k);
        reorderDistance.erase(reorderDistance.begin(), reorderDistance.begin() + k);
        data.erase(data.begin(), data.begin() + k);
        owned.erase(owned.begin(), owned.begin() + k);
        ownedBytes.erase(ownedBytes.begin(), ownedBytes.begin() + k);  // frees the consumed units
        count -= k;
        consumedBytes -= b;
        nextIndex = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (owned[i]) continue;
        const int32_t size = unitSize(i);
        // At least one byte is allocated, so an empty unit also gets storage of its own.
        auto copy = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(size, 1)));
        if (size > 0) std::memcpy(copy.get(), data[i], static_cast<size_t>(size));
        data[i] = copy.get();
        ownedBytes[i] = std::move(copy);
        owned[i] = 1;
    }
}

const uint8_t* AccessUnitStream::peekBytes(int32_t n) {
    if (n <= 0 || remainingBytes() < n) return nullptr;
    const int32_t p = consumedBytes + n - 1;
    // offsets rises, so the unit holding byte p is found by bisection.
    const auto it = std::upper_bound(offsets.begin() + nextIndex + 1, offsets.end(), p);
    const int32_t k = static_cast<int32_t>(it - offsets.begin()) - 1;
    // The whole range lies in the current unit, so a pointer into it is returned without copying.
    if (k == nextIndex) return data[k] + (consumedBytes - offsets[k]);
    gatherBuffer.resize(static_cast<size_t>(n));
    uint8_t* at = gatherBuffer.data();
    for (int32_t i = nextIndex; i <= k; ++i) {
        // With offsets 0, 100, 100, 150, 90 bytes consumed and n = 20, unit 0 gives bytes 90 to
        // 99, the empty unit nothing, and unit 2 its first 10.
        const int32_t from = std::max(consumedBytes, offsets[i]) - offsets[i];
        const int32_t to = std::min(consumedBytes + n, offsets[i + 1]) - offsets[i];
        if (to > from) {
            std::memcpy(at, data[i] + from, static_cast<size_t>(to - from));
            at += to - from;
        }
    }
    return gatherBuffer.data();
}

int32_t AccessUnitStream::nextTimestampKind() const {
    if (nextIndex == count) return 3;
    int32_t k = nextIndex;
    // A unit already begun cannot start in the next packet, so the one after it decides.
    if (currentUnitPartlyConsumed()) ++k;
    if (k == count) return 3;
    return reorderDistance[k] == 0 ? 2 : 3;
}

int32_t AccessUnitStream::advance(int32_t m) {
    consumedBytes = std::min(consumedBytes + m, offsets[count]);
    const int32_t old = nextIndex;
    // An empty unit right at the new position is left for skipEmptyUnit, so
    // that the multiplexer can account for its time.
    while (nextIndex < count && offsets[nextIndex + 1] <= consumedBytes &&
           !(unitSize(nextIndex) == 0 && offsets[nextIndex] == consumedBytes)) {
        ++nextIndex;
    }
    return nextIndex - old;
}

bool AccessUnitStream::skipEmptyUnit() {
    if (nextIndex >= count || unitSize(nextIndex) != 0) return false;
    ++nextIndex;
    return true;
}

}  // namespace torvel::mux
