#pragma once
// Status codes of the toolbox, by the classic names and values that the
// editor's code compares against. 0 is success; failures are negative.
// OSErr is the 16-bit status most calls answer; OSStatus the 32-bit one of
// newer calls. Every value that an OSErr carries fits both.

#include <cstdint>

using OSErr = std::int16_t;
using OSStatus = std::int32_t;

inline constexpr OSErr noErr = 0;

// Files and volumes.
inline constexpr OSErr dirFulErr = -33;       // no more names can be made in the folder
inline constexpr OSErr dskFulErr = -34;       // the disk is full
inline constexpr OSErr nsvErr = -35;          // no such volume
inline constexpr OSErr ioErr = -36;           // input/output error
inline constexpr OSErr bdNamErr = -37;        // bad file or volume name
inline constexpr OSErr fnOpnErr = -38;        // the fork is not open
inline constexpr OSErr eofErr = -39;          // end of file
inline constexpr OSErr posErr = -40;          // position before the start of the file
inline constexpr OSErr mFulErr = -41;         // memory full while opening a file
inline constexpr OSErr tmfoErr = -42;         // too many files open
inline constexpr OSErr fnfErr = -43;          // file not found
inline constexpr OSErr wPrErr = -44;          // the volume is write-protected
inline constexpr OSErr fLckdErr = -45;        // the file is locked
inline constexpr OSErr vLckdErr = -46;        // the volume is locked
inline constexpr OSErr fBsyErr = -47;         // the file is busy (open, or a folder that is not empty)
inline constexpr OSErr dupFNErr = -48;        // an item of that name exists
inline constexpr OSErr opWrErr = -49;         // the file is already open for writing
inline constexpr OSErr paramErr = -50;        // bad parameter
inline constexpr OSErr rfNumErr = -51;        // bad fork reference number
inline constexpr OSErr permErr = -54;         // permission denied
inline constexpr OSErr wrPermErr = -61;       // write to a fork not opened for writing
inline constexpr OSErr dirNFErr = -120;       // folder not found
inline constexpr OSErr badMovErr = -122;      // a folder cannot move into itself or another volume

// Memory.
inline constexpr OSErr memFullErr = -108;     // not enough memory
inline constexpr OSErr nilHandleErr = -109;   // a NULL handle or master pointer
inline constexpr OSErr memWZErr = -111;       // the block is not a live block of the toolbox
inline constexpr OSErr memLockedErr = -117;   // the block is locked and cannot move

inline constexpr OSErr userCanceledErr = -128;

// Resources.
inline constexpr OSErr resNotFound = -192;
inline constexpr OSErr resFNotFound = -193;

inline constexpr OSErr notAFileErr = -1302;   // a folder where a file was expected
inline constexpr OSErr fileBoundsErr = -1309; // a size or position is too large for the file system
inline constexpr OSErr fsDataTooBigErr = -1310;

// File references, forks and iteration.
inline constexpr OSErr errFSBadFSRef = -1401;
inline constexpr OSErr errFSBadForkName = -1402;
inline constexpr OSErr errFSBadBuffer = -1403;
inline constexpr OSErr errFSBadForkRef = -1404;
inline constexpr OSErr errFSBadInfoBitmap = -1405;
inline constexpr OSErr errFSNotAFolder = -1407;
inline constexpr OSErr errFSForkNotFound = -1409;
inline constexpr OSErr errFSNameTooLong = -1410;
inline constexpr OSErr errFSMissingName = -1411;
inline constexpr OSErr errFSBadPosMode = -1412;
inline constexpr OSErr errFSBadAllocFlags = -1413;
inline constexpr OSErr errFSNoMoreItems = -1417;
inline constexpr OSErr errFSBadItemCount = -1418;
inline constexpr OSErr errFSRefsDifferent = -1420;
inline constexpr OSErr errFSBadIteratorFlags = -1422;
inline constexpr OSErr errFSIteratorNotFound = -1423;
inline constexpr OSErr errFSOperationNotSupported = -1426; // the file system cannot keep what was asked (no extended attributes)

inline constexpr OSErr pathTooLongErr = -2110; // a path does not fit the buffer given

// Gestalt and host settings.
inline constexpr OSErr gestaltUnknownErr = -5550;
inline constexpr OSErr gestaltUndefSelectorErr = -5551;

inline constexpr OSErr afpAccessDenied = -5000;

// Text conversion.
inline constexpr OSErr kTextUnsupportedEncodingErr = -8738;
inline constexpr OSErr kTextMalformedInputErr = -8739;
inline constexpr OSErr kTextUndefinedElementErr = -8740;
inline constexpr OSErr kTECOutputBufferFullStatus = -8785;


// The URL or name could not be made (status of the string and URL layer).
inline constexpr OSStatus coreFoundationUnknownErr = -4960;

// The status for a POSIX errno value met while working on a file or folder.
OSErr FLErrnoToOSErr(int errnoValue);
