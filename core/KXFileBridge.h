/*
 * Groups three kinds of work: calls on existing files and folders, creation of numbered media
 * files, and movie storage with frames added to it. Results come back through pointers, while an
 * OSErr or bool tells whether they can be used. New file names draw on one process-wide counter,
 * which KXResetMediaFileCounter sets back to 1. KXCreateMovieFromFrames keeps its progress in the
 * caller's movie, track and media variables, so the same ones must be passed for each frame of a
 * movie.
 */
#pragma once
// The plain functions through which the core handles files by reference and
// specification, creates uniquely named media files in the project's
// "Media" folder, opens movie storage and appends single frames to movies.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"

#include <cstdint>

bool KXFLRefExists(const FLRef* ref);
OSErr KXGetFLRefName(const FLRef* ref, FLName* name);
OSErr KXFLRefToFLSpec(const FLRef* ref, FLSpec* spec);
void KXSetFolderDeskWords(const FLRef* ref, uint32_t secondWord, uint32_t firstWord);
OSErr KXCheckFileLocked(const FLRef* ref);
OSErr KXGetForkPosition(int16_t forkRefNum, int64_t* position);
OSErr KXSetForkPosition(int16_t forkRefNum, uint16_t positionMode, int64_t offset);
OSErr KXGetForkSize(int16_t forkRefNum, int64_t* size);
OSErr KXFindUserFolder(OSType folderType, FLRef* folder);
OSErr KXListFolderItems(const FLRef* folder, Handle* items, int32_t* count, uint8_t* changed);
bool KXDeleteFileAtPath(LMString* path, bool moveToTrash);
bool KXDeleteFLSpecFile(const FLSpec* spec, bool moveToTrash);
bool KXReplaceFile(const FLSpec* source, FLSpec* destination, bool copy);
OSErr KXRecreateFileForFLRef(const FLRef* ref, OSType creator, OSType fileType, FLRef* newRef, FLSpec* newSpec);

OSErr KXCreateProjectMediaFile(LMString* name, FLRef* ref, FLSpec* spec, OSType creator, OSType fileType);
// When path is not null it receives a string that the caller must release. It is set just before
// the file is created, so it is there even if the creation fails.
OSErr KXCreateUniqueMediaFile(FLRef* ref, FLSpec* spec, URLRef fileURL, bool unique, bool inMediaFolder,
                              OSType creator, OSType fileType, LMString** path);
void KXResetMediaFileCounter();

OSErr KXCreateMovieStorageForFLRef(const FLRef* ref, OSType creator, int16_t scriptTag, int32_t creationFlags,
                                   DataHandler* dataHandler, Movie* movie, Handle* dataRef, OSType* dataRefType);
OSErr KXCreateMovieStorageForName(const FLRef* parent, const FLName* name, OSType creator, int16_t scriptTag,
                                  int32_t creationFlags, DataHandler* dataHandler, Movie* movie, Handle* dataRef,
                                  OSType* dataRefType);
bool KXCanOpenMovieFile(const FLRef* ref);
OSErr KXCreateMovieFromFrames(_RKClip* clip, Movie* movie, DataHandler* dataHandler, Track* track, Media* media,
                              Ptr frame, ImageDescriptionHandle description);
OSErr KXGetMovieFileTypeAndCreator(OSType* creator, OSType* fileType);
