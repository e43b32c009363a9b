#pragma once
// Runs an outside tool from an argument vector, never through a shell, so
// that paths and arguments reach it unchanged whatever characters they hold.

#include <string>
#include <vector>

namespace torvel::testsupport {

struct ToolOptions {
    // When set, standard output goes to this file (made or truncated)
    // instead of being captured.
    std::string stdoutPath;
    // Standard error joins standard output in order, as 2>&1 would.
    bool errorsToOutput = false;
};

struct ToolResult {
    bool started = false;  // false when the tool could not be run at all
    int status = -1;       // the exit status; -1 when it did not exit normally
    std::string out;       // standard output, unless sent to a file
    std::string err;       // standard error, unless joined to the output
};

// argv[0] is looked up on PATH. Standard input is /dev/null.
ToolResult RunTool(const std::vector<std::string>& argv, const ToolOptions& options = {});

// Whether an executable of this name is on PATH.
bool ToolOnPath(const std::string& name);

// The lines of a tool's output, without their line ends.
std::vector<std::string> Lines(const std::string& text);

} // namespace torvel::testsupport
