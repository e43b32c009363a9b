#pragma once
// Samples added by reference in bulk: each record names bytes already in
// the media's current data reference, at a 64-bit offset.
#include "platform/media/KSMovies.h"

struct SampleReference64Record {
    std::int64_t dataOffset;      // where the record's bytes begin
    std::uint32_t dataSize;       // the bytes of all its samples together
    TimeValue durationPerSample;
    std::uint32_t numberOfSamples;
    short sampleFlags;
};
using SampleReference64Ptr = SampleReference64Record*;

// Adds numberOfSampleReferences records in order. Records of one call that
// continue each other (the next begins where one ends, with samples of the
// same size, duration and flags) become one chunk of the movie file; each
// call starts a chunk of its own. sampleTime, when given, gets the media
// time of the first sample added. Nothing is added when a record is bad
// (paramErr).
OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle description, long numberOfSampleReferences,
                                 SampleReference64Ptr sampleRefs, TimeValue* sampleTime);

// Makes every sample of the media last at most `longest` media units: a
// longer sample is told again, the same bytes, once every `longest` units,
// its last telling keeping what remains, so that a reader stepping frame by
// frame meets a sample at every frame time. The media's times do not move,
// so the track's edits stay as they are; a movie written afterwards keeps
// the shared bytes once. paramErr for a longest below 1.
OSErr SplitMediaSamples(Media media, TimeValue longest);
