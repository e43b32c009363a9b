/*
 * Defines status codes as compile-time constants in two separate numeric ranges, one for movies,
 * tracks, media and their data, the other for image codecs. Being inline, they can be included in
 * many source files without duplicate definitions.
 */
#pragma once
// Status codes of the media framework, by their classic names and values.
#include "platform/flint/FLErrors.h"

// The numbering has gaps, as from -2003 to -2008, so a new code needs an explicit value rather
// than the previous one less 1. Other headers define further statuses next to their calls, such as
// kComponentPropertyNotFound at -2147, so check those for clashes too.
inline constexpr OSErr couldNotResolveDataRef = -2000;
inline constexpr OSErr badImageDescription = -2001;
inline constexpr OSErr badPublicMovieAtom = -2002;
inline constexpr OSErr cantFindHandler = -2003;
inline constexpr OSErr invalidMedia = -2008;
inline constexpr OSErr invalidTrack = -2009;
inline constexpr OSErr invalidMovie = -2010;
inline constexpr OSErr invalidSampleTable = -2011;
inline constexpr OSErr invalidDataRef = -2012;
inline constexpr OSErr invalidDuration = -2014;
inline constexpr OSErr invalidTime = -2015;
inline constexpr OSErr cantPutPublicMovieAtom = -2016;
inline constexpr OSErr badEditList = -2017;
inline constexpr OSErr mediaTypesDontMatch = -2018;
inline constexpr OSErr progressProcAborted = -2019;
inline constexpr OSErr invalidEditState = -2023;
inline constexpr OSErr userDataItemNotFound = -2026;
inline constexpr OSErr maxSizeToGrowTooSmall = -2027;
inline constexpr OSErr badTrackIndex = -2028;
inline constexpr OSErr trackIDNotFound = -2029;
inline constexpr OSErr trackNotInMovie = -2030;
inline constexpr OSErr timeNotInTrack = -2031;
inline constexpr OSErr timeNotInMedia = -2032;
inline constexpr OSErr invalidRect = -2036;
inline constexpr OSErr invalidSampleNum = -2037;
inline constexpr OSErr invalidSampleDescIndex = -2039;
inline constexpr OSErr invalidSampleDescription = -2041;
inline constexpr OSErr dataNotOpenForRead = -2042;
inline constexpr OSErr dataNotOpenForWrite = -2043;
inline constexpr OSErr endOfDataReached = -2046;
inline constexpr OSErr noMovieFound = -2048;
inline constexpr OSErr badDataRefIndex = -2050;
inline constexpr OSErr noDefaultDataRef = -2051;
inline constexpr OSErr featureUnsupported = -2053;

inline constexpr OSErr codecErr = -8960;
// Also the answer of the effect calls in KSEffects.h for an effect that is not installed, so it
// does not always concern a compressor.
inline constexpr OSErr noCodecErr = -8961;
inline constexpr OSErr codecUnimpErr = -8962;
inline constexpr OSErr codecSizeErr = -8963;
inline constexpr OSErr codecBadDataErr = -8969;
inline constexpr OSErr codecNothingToBlitErr = -8976;
