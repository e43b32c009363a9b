#pragma once
// The process manager: the running applications of this user's session,
// each with its serial number, name and four-character signature. An
// application process registers itself when it starts (FLRegisterProcess)
// and stays listed while it runs: the registration is a file in the
// session's private runtime folder (FLPrivateRuntimeFolder) locked for the
// life of the process, so a copy that ended, even by a crash, is never
// listed.

#include "platform/flint/FLTypes.h"

#include <string>
#include <vector>

struct ProcessSerialNumber {
    std::uint32_t highLongOfPSN;
    std::uint32_t lowLongOfPSN;
};

// The start of the process list, and the caller itself.
inline constexpr std::uint32_t kNoProcess = 0;
inline constexpr std::uint32_t kCurrentProcess = 2;

inline constexpr OSErr procNotFound = -600;

// What GetProcessInformation fills. processName, when given, receives the
// length-prefixed name (at most 31 bytes); processAppSpec is not filled
// (applications here are not single files).
struct ProcessInfoRec {
    std::uint32_t processInfoLength;
    StringPtr processName;
    ProcessSerialNumber processNumber;
    OSType processType;
    OSType processSignature;
    std::int32_t processPID;
    // When the process started, in ticks (sixtieths of a second) since the
    // machine started; two processes compare by it.
    std::uint32_t processLaunchDate;
    void* processAppSpec;
};

// The session's folder for this user's programs to meet in (the process
// list, the open requests' socket): $XDG_RUNTIME_DIR, followed through
// links, when it is a folder of the user's own closed to everyone else;
// else "torvel-runtime-UID" in $TMPDIR or "/tmp", made so; else, when someone else holds
// that name, "torvel-runtime" in the user's cache folder. Empty when none
// of them is private.
std::string FLPrivateRuntimeFolder();

// Lists the calling process under the signature and name until it ends.
// Registering again changes nothing.
OSErr FLRegisterProcess(OSType signature, const std::string& name);

OSErr GetCurrentProcess(ProcessSerialNumber* psn);
// The next listed process after psn ({0, kNoProcess} for the first);
// procNotFound after the last.
OSErr GetNextProcess(ProcessSerialNumber* psn);
// paramErr for a record shorter than this one; procNotFound for a process
// no longer listed.
OSErr GetProcessInformation(const ProcessSerialNumber* psn, ProcessInfoRec* info);
OSErr SameProcess(const ProcessSerialNumber* a, const ProcessSerialNumber* b, Boolean* result);

// Starts the program with the arguments as they are (an argument vector,
// never a shell) and does not wait for it; fnfErr when the program cannot
// be started. Programs started this way that have ended are reaped at the
// next call.
OSErr FLLaunchProgram(const std::string& program, const std::vector<std::string>& arguments);
// Hands a web address or a file to the desktop's opener ("xdg-open" on the
// PATH), which shows it in the user's browser or the file's application;
// fnfErr when no opener can be started, paramErr for an empty target or
// one the opener would read as an option.
OSErr FLOpenWithDesktop(const std::string& target);
