#pragma once
// Converting a movie into a file: a self-contained movie file of the
// framework's own format, or another format through an export component
// ('spit' components, subtype the file type they write).
#include "platform/media/KSAtomContainers.h"
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovies.h"

inline constexpr OSType MovieExportType = FourCC("spit");

// Without an exporter the file type must be 'MooV': the movie is written
// self-contained (movie resource first) into the file, replacing it.
// An exporter writes what it makes; one this framework cannot run answers
// badComponentSelector. A progress procedure that cancels ends it with
// userCanceledErr. onlyTrack and flags are not used.
OSErr ConvertMovieToDataRef(Movie movie, Track onlyTrack, Handle dataRef, OSType dataRefType, OSType fileType,
                            OSType creator, long flags, ComponentInstance exporter);

// An exporter's settings, an atom container of the framework's standard
// compression settings ('vide' with 'wdth', 'hegt', 'sptl', 'tprl' and
// 'cdec'; 'soun' with 'ssrt'; the exporter's own atoms). Set takes a copy
// and refuses bytes that are not a well-formed container (paramErr); Get
// answers a new copy (the caller disposes it), an empty container when
// none were set.
OSErr MovieExportSetSettingsFromAtomContainer(ComponentInstance exporter, KSAtomContainer settings);
OSErr MovieExportGetSettingsAsAtomContainer(ComponentInstance exporter, KSAtomContainer* settings);
