#pragma once
// Movie files: Torvel's own reader and writer of the movie file format
// (what FFmpeg calls "mov"), and foreign containers read through FFmpeg.
// Files are named by data references of type rAliasType: a handle holding
// the NUL-terminated path (as the toolbox's alias records do).
#include "platform/media/KSMovies.h"

// Creates (or empties) the file and makes a movie whose new media write
// their samples into it. AddMovieToStorage then writes the movie resource.
inline constexpr long createMovieFileDeleteCurFile = 1L << 31;
OSErr CreateMovieStorage(Handle dataRef, OSType dataRefType, OSType creator, ScriptCode script, long createFlags,
                         DataHandler* outDataHandler, Movie* newMovie);
OSErr OpenMovieStorage(Handle dataRef, OSType dataRefType, long flags, DataHandler* outDataHandler);
OSErr CloseMovieStorage(DataHandler dataHandler);
// Writes the movie resource after the media data already in the file.
// Samples that live in memory are first copied into the file.
OSErr AddMovieToStorage(Movie movie, DataHandler dataHandler);
// Replaces the movie resource written before.
OSErr UpdateMovieInStorage(Movie movie, DataHandler dataHandler);

// Writes a reference movie of the movie into the file: its tracks and edits,
// with samples that live in memory (or in the file being replaced) copied
// in, and every other sample left in its own file. The file is written under
// a temporary name in the same folder and renamed over the path once
// complete, so a failure leaves the old file as it was; the movie itself is
// not changed.
OSErr KSWriteReferenceMovieFile(Movie movie, const char* path);

// Reads a movie from a file: our movie files directly, anything else
// (raw DV, MPEG-4, AVI ...) through FFmpeg, its samples referring to the
// file's bytes. newMovieActive in flags makes it active.
OSErr NewMovieFromDataRef(Movie* movie, short flags, short* id, Handle dataRef, OSType dataRefType);

// Writes a self-contained copy of the movie (every sample copied, movie
// resource first so that players can start before the data has arrived)
// and answers the movie read back from it. The progress procedure may
// cancel; the partial file is then removed.
inline constexpr long flattenAddMovieToDataFork = 1L << 0;
inline constexpr long flattenForceMovieResourceBeforeMovieData = 1L << 6;
Movie FlattenMovieData(Movie movie, long flattenFlags, Handle dataRef, OSType dataRefType, OSType creator,
                       ScriptCode script, long createFlags);

// Parses a movie resource from bytes (the fuzzing entry; selfPath names
// the file the bytes came from, for self references).
OSErr KSNewMovieFromMemory(const std::uint8_t* bytes, std::size_t size, const char* selfPath, Movie* movie);

// A data reference handle for a path (the caller disposes it).
Handle KSNewPathDataRef(const char* path);
