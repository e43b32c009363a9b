#pragma once
// Whole regular files read, written and copied without following a
// symbolic link at the named path and without waiting on a FIFO or a
// device: what a document keeps inside its package must be plain files
// there, never something a link or a special file leads to.
//
// Writing and copying go to a new file in the destination's folder that
// replaces the destination (or takes its name) only once complete and on
// disk, so at every instant the destination is either whole and old or
// whole and new. A link at the destination is replaced, never followed.
//
// Each call answers noErr or a status code (FLErrnoToOSErr of the reason;
// paramErr for a path that names something other than a regular file) and
// leaves no temporary file behind.
#include "platform/flint/FLErrors.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Whether path itself (not what a link there leads to) is a regular file.
bool FLIsRegularFile(const std::string& path);

// Opens the regular file at path for reading ("rb"); nullptr with *status
// set when it is a link, a FIFO, a device, a folder or cannot be opened.
FILE* FLOpenRegularFileForReading(const std::string& path, OSErr* status);

// Reads the whole regular file; files larger than maxBytes answer
// fsDataTooBigErr unread.
OSErr FLReadRegularFile(const std::string& path, std::uint64_t maxBytes, std::string* bytes);

// Replaces (or makes) the file at path with bytes, mode 0644 or the
// permissions of the regular file it replaces.
OSErr FLWriteRegularFile(const std::string& path, const std::string& bytes);

// Copies the regular file at from to to. replace false: a file already at
// to is kept and answers dupFNErr.
OSErr FLCopyRegularFile(const std::string& from, const std::string& to, bool replace);
