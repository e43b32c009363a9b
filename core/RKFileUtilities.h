/*
 * Offers free functions for text buffers, file specifications, folders, volumes and the open-file
 * limit, with results handed back through pointers the caller supplies. Several text functions get
 * no capacity, so the buffer size they need is a rule for the caller. Folders travel as a volume
 * reference number with a directory identifier, and unsigned char names carry their length in the
 * first byte. The OSErr functions return noErr on success, and a URLRef stored through a URLRef
 * pointer carries a reference that the caller must release.
 */
#pragma once
// Lines and name tokens of text files, file specifications and references,
// folders, volumes, sizes and escapes, bundles and the open-file limit.
#include "core/RKForeignTypes.h"
#include "platform/flint/FLFiles.h"
#include "platform/flint/FLVolumes.h"

#include <cstdint>
#include <cstdio>

int16_t RKReadLine(char* buffer, int32_t size, FILE* stream);
void RKWriteNameToken(FILE* stream, const char* name);
// name needs 256 bytes: up to 255 characters and the terminator.
int16_t RKDecodeNameToken(const char* text, char* name);
int16_t RKDecodeFLSpecToken(const char* text, FLSpec* spec);
int16_t RKFLSpecsEqual(const FLSpec* a, const FLSpec* b);
int16_t RKFLRefsEqual(const FLRef* a, const FLRef* b);
int16_t RKIsFileInTrash(const FLRef* ref);
// buffer needs 64 bytes, the bound used when number and unit are joined.
void RKFormatByteSize(char* buffer, double bytes);
void RKEscapeControlCharacters(char* text, int32_t capacity);
void RKFourCharCodeToEscapedText(OSType code, char* buffer, int32_t capacity);
void RKStripLeadingDots(unsigned char* name);
void RKStripLeadingDotsFromSpecName(FLSpec* spec);
// buffer needs 14 bytes for the longest result, 4,294,967,295, and its terminator.
void RKFormatWithThousands(char* buffer, uint32_t value);
void RKCopySafeFileName(char* destination, const char* source, int32_t maxLength);
int32_t RKPadWithBlanks(char* text, int32_t width);
int16_t RKCreateFileFromNavReply(FLSpec* spec, NavReplyRecord* reply, bool create, bool isFolder);
OSErr RKGetFolderURL(OSType folderType, const char* subfolderName, URLRef* url);
OSErr RKGetFolderLocation(OSType folderType, const char* subfolderName, int16_t* volume, int32_t* directory);
OSErr RKGetURLVolumeAndDirID(URLRef url, int16_t* volume, int32_t* directory);
OSErr RKGetSubfolderVolumeAndDirID(URLRef url, const char* name, int16_t* volume, int32_t* directory);
OSErr RKGetPathVolumeAndDirID(const char* path, int16_t* volume, int32_t* directory);
OSErr RKNavSetLocation(NavCallbackRecord* callbackParameters, const FLRef* ref);
void RKNavStartAtLocation(int32_t message, NavCallbackRecord* callbackParameters, URLRef* url, OSType folderType,
                          const char* subfolderName);
OSErr RKCreateURLForDirectory(URLRef* url, const FLSpec* location);
// Returns null when the specification yields no path, so test the result before use; otherwise the
// caller owns the reference.
URLRef RKCreateURLFromFLSpec(const FLSpec* spec);
OSErr RKRenameAndMove(FLSpec* spec, const FLSpec* destinationFolder, const unsigned char* newName);
// A volume by name (length-prefixed; NULL or empty: by reference number).
struct RKVolumeParameters {
    FLVolumeRefNum volume;       // the volume's own reference number
    // Room for the length byte and the 255 characters it can count.
    unsigned char name[256];     // its name, length-prefixed
    FLVolumeInfo info;
};
OSErr RKGetVolumeInfo(const unsigned char* volumeName, int16_t volume, RKVolumeParameters* parameters);
OSErr RKGetVolumeRefNum(const unsigned char* volumeName, int16_t volume, int16_t* realVolume);
OSErr RKGetParentID(int16_t volume, int32_t directory, const unsigned char* name, int32_t* parentID);
OSErr RKGetCatalogItemID(int16_t volume, int32_t directory, const unsigned char* name, int32_t* itemID,
                         bool* isFolder);
// With set true the given bits are turned on, with false they are turned off; the other flags keep
// their values.
OSErr RKChangeDeskFlags(int16_t volume, int32_t directory, const unsigned char* name, bool set, uint16_t bits);
OSErr RKSetFolderCustomIconFlag(const FLSpec* spec);
void* RKLoadSystemFrameworkFunction(const char* framework, const char* function, const char* frameworksFolder);
void* RKGetBundleFunction(BundleRef bundle, const char* name);
void RKReleaseAndClear(LMObject** object);
void RKLoadResourceLimitFunctions();
int32_t RKGetOpenFileLimits(int64_t* current, int64_t* maximum);
int32_t RKSetOpenFileLimit(int64_t value);
int32_t RKRaiseOpenFileLimitBy(int64_t delta);
void RKRaiseOpenFileLimit();
OSErr RKOpenDataForkWithRetry(const FLRef* ref, int8_t permission, int16_t* forkRefNum);
