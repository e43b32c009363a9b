#pragma once
// The desktop's applications: desktop entries found by their identifier in
// the XDG data folders, their command lines filled with arguments, the
// default application of a type as xdg-mime answers it, and programs
// started with an argument vector (never through a shell).
#include <optional>
#include <string>
#include <vector>

// The entry file of a desktop identifier ("name.desktop"): the user's data
// folder first, then the system's; none when no readable, shown
// application entry has it (Hidden entries are not applications).
std::optional<std::string> VDDesktopEntryPath(const std::string& desktopID);

// The argument vector of an entry's "Exec" line with the arguments put in
// for its field codes (%f %u: the first, %F %U: all, each its own element;
// %i %c %k dropped; %% a percent sign), or appended when the line has none.
// Empty for a line that cannot be read (an unclosed quote).
std::vector<std::string> VDExecArguments(const std::string& execLine, const std::vector<std::string>& arguments);

// A program's full path: as given when it has a slash, else the first
// executable file of that name on PATH; none when there is none.
std::optional<std::string> VDFindProgram(const std::string& program);

// The standard output of a program run with the arguments, when it ends
// with status 0 within the time-out (seconds; it is killed after that).
std::optional<std::string> VDRunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                                          int timeoutSeconds);

// The desktop identifier of the default application of a MIME type or
// URL scheme handler ("x-scheme-handler/mailto"), as "xdg-mime query
// default" answers; none when it answers nothing.
std::optional<std::string> VDDefaultApplicationForType(const std::string& mimeType);

// Starts a program (VDFindProgram) with the arguments and does not wait;
// false when it cannot be found or started.
bool VDStartProgram(const std::string& program, const std::vector<std::string>& arguments);
// Starts a desktop entry's command with the arguments; false when the
// entry, its command or its program is missing.
bool VDStartDesktopEntry(const std::string& desktopID, const std::vector<std::string>& arguments);
