#pragma once
// Importers: movie importers turn a file into tracks of a movie; graphics
// importers describe a picture's data (KSComponents.h lists them).
//
// The sound importer ('eat ' 'AIFF') takes AIFF and AIFF-C files: a sound
// track whose samples refer to the file's bytes, gathered into chunks of
// the importer's chunk size (whole sample frames; two seconds of sound when
// none is set), at the file's sample rate.
// The other movie importers ('WAVE', 'MPG3', 'M4A ' sound files, 'dvc!' raw
// DV, 'mpg4' and 'VfW ' movies) put every track of the file, read through
// libavformat, into the movie.
// The graphics importers ('grip' 'TIFF', 'JPEG', 'PNGf', 'BMPf', 'GIFf')
// describe a picture as an image description of codec 'tiff', 'jpeg',
// 'png ', 'bmp ' or 'gif ' that the decompressors can draw.
#include "platform/media/KSComponents.h"
#include "platform/media/KSMovies.h"

// Flags of GetMovieImporterForDataRef.
inline constexpr long kGetMovieImporterDontConsiderGraphicsImporters = 1L << 2;
// Flags of MovieImportDataRef (outFlags).
inline constexpr long movieImportCreateTrack = 1L << 0;
inline constexpr CodecType kTIFFCodecType = FourCC("tiff");

// The importer for the file a data reference names, chosen by the file's
// type code (or its extension): noMovieFound when none takes it.
OSErr GetMovieImporterForDataRef(OSType dataRefType, Handle dataRef, long flags, Component* importer);
// Bytes of sound per chunk; 0 or less goes back to the importer's choice.
ComponentResult MovieImportSetChunkSize(ComponentInstance importer, long chunkSize);
// Imports the file into the movie at atTime (targetTrack must be NULL: the
// importer makes its own tracks). usedTrack, addedDuration (movie units) and
// outFlags report what was made.
ComponentResult MovieImportDataRef(ComponentInstance importer, Handle dataRef, OSType dataRefType, Movie theMovie,
                                   Track targetTrack, Track* usedTrack, TimeValue atTime, TimeValue* addedDuration,
                                   long inFlags, long* outFlags);

// Whether the framework can open the file as a movie (through its movie
// reader or libavformat) or as a picture (a graphics importer takes its
// file type): noErr when either, else the movie reader's status.
OSErr CanKestrelOpenDataRef(Handle dataRef, OSType dataRefType, Boolean* canOpenWithGraphicsImporter,
                            Boolean* canOpenAsMovie, Boolean* preferGraphicsImporter, std::uint32_t flags);

// Graphics importers: the data to describe (the importer keeps a copy).
ComponentResult GraphicsImportSetDataHandle(ComponentInstance importer, Handle data);
// A new image description for the data (the caller disposes it).
ComponentResult GraphicsImportGetImageDescription(ComponentInstance importer, ImageDescriptionHandle* description);
