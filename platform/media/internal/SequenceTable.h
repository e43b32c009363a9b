#pragma once
// The framework's tables of running image sequences. Sequence identifiers
// are plain numbers in records that other layers keep, so the sequences live
// here; the lock lets a capture thread run its own sequence. Decompression
// sequences count up from 1 and compression sequences down from -1, so that
// one number never names two sequences.
#include "platform/media/KSImageCompression.h"

#include <map>
#include <memory>
#include <mutex>

namespace kscodec {

template <class Sequence>
class SequenceTable {
public:
    explicit SequenceTable(ImageSequence step) : mStep(step) {}

    ImageSequence Add(std::unique_ptr<Sequence> sequence)
    {
        std::lock_guard lock(mMutex);
        mNext += mStep;
        if (mNext == 0 || (mNext > 0) != (mStep > 0))
            mNext = mStep;
        mSequences[mNext] = std::move(sequence);
        return mNext;
    }
    // The sequence stays valid while its caller uses it: a sequence is
    // used by one thread at a time, the one that ends it.
    Sequence* Find(ImageSequence id)
    {
        std::lock_guard lock(mMutex);
        auto it = mSequences.find(id);
        return it == mSequences.end() ? nullptr : it->second.get();
    }
    bool Remove(ImageSequence id)
    {
        std::lock_guard lock(mMutex);
        return mSequences.erase(id) != 0;
    }

private:
    std::mutex mMutex;
    std::map<ImageSequence, std::unique_ptr<Sequence>> mSequences;
    ImageSequence mStep;
    ImageSequence mNext = 0;
};

// Ends a compression sequence (CDSequenceEnd ends both kinds).
OSErr EndCompressionSequence(ImageSequence id);

} // namespace kscodec
