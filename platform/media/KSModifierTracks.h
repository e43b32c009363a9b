#pragma once
// Modifier tracks: tween media, whose samples ramp a value over their
// duration, and the input maps through which such a track drives a
// property of another track (the volume of a sound track).
//
// A link from a sound track S to a tween track T: a track reference of type
// kTrackReferenceModifier from S to T, whose 1-based index names the input,
// and in S's media input map an atom kTrackModifierInput with that index as
// its ID, holding kTrackModifierType (4 bytes, kTrackModifierTypeVolume) and
// kInputMapSubInputID (4 bytes). How playback uses the link is written in
// KSSoundMix.h.
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSMovies.h"

inline constexpr OSType kTrackReferenceModifier = FourCC("ssrc");
inline constexpr OSType kTrackReferenceChapterList = FourCC("chap");

// Input map atoms (two-character codes: the high bytes are zero).
inline constexpr KSAtomType kTrackModifierInput = 0x696E;  // 'in'
inline constexpr KSAtomType kTrackModifierType = 0x7479;   // 'ty'
inline constexpr KSAtomType kInputMapSubInputID = FourCC("subi");
inline constexpr std::int32_t kTrackModifierTypeVolume = 3;

// A tween sample: an atom container with one kTweenEntry atom holding the
// kind (kTweenType, 4 bytes), the start and end values (kTweenData; for
// kTweenTypeShort two 16-bit values), the start offset (kTweenStartOffset)
// and the duration (kTweenDuration), both 4 bytes in the media's time.
inline constexpr KSAtomType kTweenEntry = FourCC("twen");
inline constexpr KSAtomType kTweenType = FourCC("twnt");
inline constexpr KSAtomType kTweenData = FourCC("data");
inline constexpr KSAtomType kTweenStartOffset = FourCC("twst");
inline constexpr KSAtomType kTweenDuration = FourCC("twdu");
inline constexpr std::int32_t kTweenTypeShort = 1;

// A copy of the media's input map for the caller to dispose, or NULL
// (with noErr) when the media has none.
OSErr GetMediaInputMap(Media media, KSAtomContainer* inputMap);
// Keeps a copy of the container as the media's input map; NULL clears it.
// A container that is not well formed answers paramErr.
OSErr SetMediaInputMap(Media media, KSAtomContainer inputMap);

// Removes the index-th (1-based) reference of that type; the later ones
// move down by one.
OSErr DeleteTrackReference(Track track, OSType referenceType, long index);

// The value of a tween track at a movie time, as a modifier applies it:
// inside a tween sample the ramp's value at that point; after the last
// sample (or in a gap between samples) the value the track reached last.
// false before the track's first sample or for a track that is not a
// short-integer tween track.
Boolean KSGetTweenTrackValue(Track tweenTrack, TimeValue movieTime, short* value);
